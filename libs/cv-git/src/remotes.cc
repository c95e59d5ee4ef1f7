#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cv/git/fetch_within.h"
#include "cv/git/in_progress.h"
#include "cv/git/push_reason.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "fetch_time.h"
#include "ops_support.h"
#include "progress_lines.h"
#include "sequencer_run.h"
#include "token_exchange.h"

namespace cv::git {

namespace {

GitResult<void> refuse_each(std::initializer_list<std::pair<std::string_view, std::string_view>>
                                texts) {
  for (const auto& [what, value] : texts) CV_TRY(refuse_option_like(what, value));
  return cv::Ok{};
}

GitResult<std::string> quiet(const Repo& repo, ops::Args args, std::string_view remote,
                             const std::vector<std::string>& refspecs,
                             std::optional<std::string_view> header, bool push) {
  CV_TRY(refuse_option_like("a remote", remote));
  for (const auto& r : refspecs) CV_TRY(refuse_option_like("a refspec", r));
  if (header) return token_exchange::exchange(repo, std::move(args), remote, refspecs, *header, push);
  args.emplace_back(kEndOfOptions);
  args.emplace_back(remote);
  args.insert(args.end(), refspecs.begin(), refspecs.end());
  std::string first = args.front();
  CV_TRY_ASSIGN(auto r, ops::capture(repo, std::move(args)));
  std::string text(trim(lossy(r.out) + lossy(r.err)));
  if (r.success()) return text;
  return cv::err(GitError(GitError::Failed{std::move(first), std::move(text), r.code}));
}

std::atomic<std::int64_t> quiet_ms{std::chrono::milliseconds(kQuietSeconds).count()};

// git's `name` exchange with `remote` (`args` after the command's name),
// ended once nothing came for a while over http or git wrote nothing for the
// quiet limit, and in any case after the whole limit: its combined output
// without its progress, or Failed (naming `failed_as`, or `name` when it is
// empty), or TimedOut naming `stalled_as` (or `name`).
GitResult<std::string> exchange_within(const Repo& repo, std::string name, std::string_view remote,
                                       std::vector<std::string> args, std::string failed_as = {},
                                       std::string stalled_as = {}) {
  const std::string stall = fmt::format("http.lowSpeedTime={}", token_exchange::kStallSeconds.count());
  std::vector<std::string> all{"-c", "http.lowSpeedLimit=1", "-c", stall, name};
  // git's rebase and ls-remote have no progress to turn on.
  if (name != "rebase" && name != "ls-remote") all.emplace_back("--progress");
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  const std::chrono::milliseconds quiet = quiet_limit();
  CV_TRY_ASSIGN(Captured r,
                capture_within(command(repo.root, std::move(all)), token_exchange::kWholeSeconds, quiet));
  std::string text(trim(progress::without_progress(lossy(r.out) + lossy(r.err))));
  if (r.success()) return text;
  if (r.stalled)
    return cv::err(GitError(GitError::TimedOut{stalled_as.empty() ? std::move(name) : std::move(stalled_as),
                                               (quiet.count() + 999) / 1000, true, std::string(remote)}));
  return cv::err(token_exchange::failure(failed_as.empty() ? std::move(name) : std::move(failed_as), r,
                                         std::move(text)));
}

// A fetch or pull a person or the landing waits on, run within the limits
// of a push; a failure names the command as git was given it.
GitResult<std::string> exchange_as_given(const Repo& repo, std::string_view remote, std::vector<std::string> args) {
  std::string name = std::move(args.front());
  args.erase(args.begin());
  std::string given = fmt::format("{} {}", name, fmt::join(args, " "));
  return exchange_within(repo, std::move(name), remote, std::move(args), std::move(given));
}

}  // namespace

GitResult<std::string> Repo::fetch_all() const {
  if (UsersOwnGit::active()) {
    FetchTime time(*this);
    // Which of several remotes said nothing git does not tell; a lone one is named.
    auto names = remotes();
    const std::string remote = names && names->size() == 1 ? names->front() : std::string();
    return time.kept(exchange_as_given(*this, remote, {"fetch", "--all", "--prune"}));
  }
  // The fetches that "--all" starts for each remote are given no upload-pack
  // of the runner's choosing, so they would run what the repository's config
  // names: the program's own fetches one remote at a time instead, skipping
  // what "--all" skips and going on past a failed remote as it does.
  CV_TRY_ASSIGN(std::vector<std::string> names, remotes());
  CV_TRY_ASSIGN(Captured skips, capture(command(root, {"config", "--bool", "-z", "--get-regexp",
                                                       "^remote\\..*\\.(skipdefaultupdate|skipfetchall)$"})));
  // "key LF value NUL" in the order git reads them: the last one read counts.
  std::set<std::string> skipped;
  for (std::string_view rest = skips.out; !rest.empty();) {
    const size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t nl = entry.find('\n');
    const std::string_view key = entry.substr(0, nl);
    const size_t dot = key.rfind('.');
    if (nl == std::string_view::npos || dot == std::string_view::npos || dot < 7) continue;
    std::string name(key.substr(7, dot - 7));
    if (entry.substr(nl + 1) == "true") skipped.insert(std::move(name));
    else skipped.erase(name);
  }
  std::vector<std::string> texts;
  std::optional<std::optional<int32_t>> failed_code;
  for (const std::string& name : names) {
    if (skipped.count(name)) continue;
    auto fetched = fetch_prune(name);
    if (fetched) {
      if (!fetched->empty()) texts.push_back(std::move(fetched).value());
      continue;
    }
    const auto* why = fetched.error().as<GitError::Failed>();
    if (!why) return cv::err(std::move(fetched).error());
    texts.push_back(why->stderr_text);
    failed_code = why->code;
  }
  std::string text = fmt::format("{}", fmt::join(texts, "\n"));
  if (!failed_code) return text;
  return cv::err(GitError(GitError::Failed{"fetch --all --prune", std::move(text), *failed_code}));
}

GitResult<std::string> Repo::fetch_prune(std::string_view remote) const {
  CV_TRY(refuse_option_like("a remote", remote));
  FetchTime time(*this);
  const std::string name(remote);
  if (UsersOwnGit::active())
    return time.kept(exchange_as_given(*this, remote, {"fetch", "--prune", std::string(kEndOfOptions), name}));
  // The submodule fetches git starts on its own read each submodule's config,
  // which the runner does not confine: the program's own fetch leaves them,
  // and the landing fetches each submodule it needs as a repository of its own.
  return time.kept(
      exchange_as_given(*this, remote, {"fetch", "--prune", "--no-recurse-submodules", std::string(kEndOfOptions), name}));
}

void set_quiet_limit(std::chrono::milliseconds limit) { quiet_ms.store(limit.count()); }
std::chrono::milliseconds quiet_limit() { return std::chrono::milliseconds(quiet_ms.load()); }

GitResult<std::string> fetch_within(const Repo& repo, std::string_view remote) {
  CV_TRY(refuse_option_like("a remote", remote));
  FetchTime time(repo);
  return time.kept(
      exchange_within(repo, "fetch", remote, {"--prune", "--no-recurse-submodules", std::string(kEndOfOptions), std::string(remote)}));
}

GitResult<std::string> Repo::merge_ff_only(std::string_view revision) const {
  CV_TRY(refuse_option_like("a revision", revision));
  return run_combined(root, {"merge", "--ff-only", kEndOfOptions, revision});
}

namespace {

// The remote of an upstream "<remote>/<branch>" and the branch on it.
std::optional<std::pair<std::string, std::string>> upstream_parts(const Repo& repo, std::string_view upstream) {
  auto remotes = repo.remotes();
  if (!remotes) return std::nullopt;
  return ops::upstream_parts(*remotes, upstream);
}

// A config value of the checkout, empty when unset.
std::string config_value(const Repo& repo, const std::string& key) {
  auto c = capture(command(repo.root, {"config", "--get", key}));
  if (!c || !c->success()) return {};
  std::string value = c->out;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// git's push.default, empty when unset. Set to anything but "simple", a
// push goes where the user chose ("upstream": to an upstream of another
// name), and the branch's upstream is theirs to keep.
std::string push_default(const Repo& repo) { return config_value(repo, "push.default"); }
bool pushes_to_upstream(const Repo& repo) {
  const std::string d = push_default(repo);
  return d == "upstream" || d == "tracking";
}

// The remote a pull of the current branch asks: that of its upstream, or
// git's own "origin".
std::string pulled_from(const Repo& repo) {
  auto upstream = run(repo.root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  if (!upstream) return "origin";
  auto parts = upstream_parts(repo, *upstream);
  return parts ? parts->first : "the remote";
}

// When FETCH_HEAD was last written with what a fetch brought, none when it
// is not there or empty: git empties it as a fetch starts and fills it once
// the transfer is done.
std::optional<std::pair<std::int64_t, std::int64_t>> fetch_head_written(const Repo& repo) {
  auto file = repo.git_path("FETCH_HEAD");
  struct stat st {};
  if (!file || ::stat(file->c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// A pull's step that stalled once its transfer was done (`fetched`), or that
// left a rebase or merge under way, hung in a hook of this checkout, not on a
// silent remote: the error says so, and what is left to finish. Where nothing
// is left and the branch already stands at `theirs`, the sentence says the
// pull is done but for the hook. Any other result comes back as it was.
GitResult<std::string> stalled_in_local_hook(const Repo& repo, GitResult<std::string> step, bool fetched,
                                             const std::optional<Oid>& theirs = std::nullopt) {
  const auto* stall = step ? nullptr : step.error().as<GitError::TimedOut>();
  if (!stall || !stall->stalled || stall->remote.empty()) return step;
  GitError::TimedOut told = *stall;
  // A rebase pull whose rebase went through and whose post-rewrite hook hung
  // leaves git's rebase folder, which an abort would read as a rebase to undo.
  CV_TRY_ASSIGN(auto rebased,
                rebase_done_but_hook_hung(repo, fmt::format("pulled from {} and rebased", told.remote), told.seconds));
  if (rebased) return cv::err(GitError::other(std::move(*rebased)));
  if (auto left = repo.in_progress(); left && *left) told.left = std::string(in_progress_text(**left));
  told.local_hook = fetched || !told.left.empty();
  if (!told.local_hook) return step;
  if (told.left.empty() && theirs) {
    auto now = repo.head_oid();
    auto branch = run(repo.root, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (now && *now && **now == *theirs && branch)
      return cv::err(GitError::other(
          fmt::format("pulled from {}: {} is at {}, but a hook of this checkout did not end within {} seconds",
                      told.remote, *branch, theirs->str().substr(0, 7), told.seconds)));
  }
  return cv::err(GitError(std::move(told)));
}

// git's own pull, whose stall after FETCH_HEAD was filled is its hook's.
GitResult<std::string> pull_within(const Repo& repo, std::string mode) {
  const std::string remote = pulled_from(repo);
  const auto before = fetch_head_written(repo);
  FetchTime time(repo);
  auto pulled = time.kept(exchange_as_given(repo, remote, {"pull", std::move(mode)}));
  const auto after = fetch_head_written(repo);
  return stalled_in_local_hook(repo, std::move(pulled), after && after != before);
}

// Where the Git tab pushes the checked-out branch: always that one branch,
// named by its own ref (so that git's report names it, not HEAD), so that a
// push.default of "matching" never takes other local branches along.
struct PushTarget {
  std::string remote;
  std::string dest;  // refs/heads/<name> on the remote
};

// The remote git itself would push `branch` to, and the name there: its own
// name, or under push.default upstream/tracking the upstream's branch.
GitResult<PushTarget> push_target(const Repo& repo, const std::string& branch) {
  const std::string tracked = config_value(repo, "branch." + branch + ".remote");
  std::string remote = config_value(repo, "branch." + branch + ".pushRemote");
  if (remote.empty()) remote = config_value(repo, "remote.pushDefault");
  if (remote.empty()) remote = tracked.empty() ? std::string("origin") : tracked;
  std::string dest = "refs/heads/" + branch;
  const std::string merge = config_value(repo, "branch." + branch + ".merge");
  // "." is this repository: such a push lands on a local branch (or on the
  // branch itself, which git reports as up to date), never on a remote.
  if (remote == ".") {
    const std::string followed = merge.starts_with("refs/heads/") ? merge.substr(11) : merge;
    return cv::err(GitError::other(fmt::format(
        "{} follows the local branch {}, not a branch of a remote, so nothing was pushed; to publish it, drop "
        "that upstream (git branch --unset-upstream {}) and Push again, which sends it to origin",
        branch, followed, branch)));
  }
  if (pushes_to_upstream(repo) && remote == tracked && merge.starts_with("refs/heads/")) dest = merge;
  return PushTarget{std::move(remote), std::move(dest)};
}

// "<remote>/<branch>" where Push sends `branch`, when that remote is one of
// the checkout's own (a remote given by its address has no branches here).
GitResult<std::optional<std::string>> pushed_name(const Repo& repo, const std::string& branch) {
  auto target = push_target(repo, branch);
  if (!target) return std::optional<std::string>{};
  CV_TRY_ASSIGN(std::vector<std::string> names, repo.remotes());
  if (std::find(names.begin(), names.end(), target->remote) == names.end()) return std::optional<std::string>{};
  return std::optional<std::string>{target->remote + "/" + target->dest.substr(11)};
}

}  // namespace

// The branch's upstream fetched from its remote, for a pull that checks what
// it would bring before anything moves; a local branch it follows is taken as
// it stands, with nothing to fetch. None where the branch follows nothing or
// has no commit yet, or the upstream is not there.
struct UpstreamFetched {
  std::string said;  // what the fetch wrote
  Oid head, theirs;
  std::string ref;  // the upstream's full ref name
};
// The merge queue's candidate branches come and go on the remote, and a
// pull's fetch, as git's own, keeps the remote-tracking refs of those gone:
// where this checkout has any, they alone are pruned, with a fetch of
// nothing else. What it says and whether it goes through are the pull's
// business no more than a fetch of the user's would be.
constexpr std::string_view kQueueRefs = "corvane/queue";
void prune_queue_refs(const Repo& repo, const std::string& remote) {
  const std::string tracked = fmt::format("refs/remotes/{}/{}", remote, kQueueRefs);
  auto held = run(repo.root, {"for-each-ref", "--count=1", "--format=%(refname)", tracked});
  if (!held || trim(*held).empty()) return;
  (void)exchange_within(repo, "fetch", remote,
                        {"--prune", "--no-tags", "--no-recurse-submodules", "--no-write-fetch-head",
                         std::string(kEndOfOptions), remote, fmt::format("+refs/heads/{}/*:{}/*", kQueueRefs, tracked)});
}

GitResult<std::optional<UpstreamFetched>> fetch_upstream(const Repo& repo, const std::string& given) {
  auto upstream = run(repo.root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  auto head = repo.head_oid();
  if (!head || !*head) return std::optional<UpstreamFetched>{};
  // Pushed without an upstream, the branch reads against where Push sends
  // it, and a pull takes from there too.
  if (!upstream) {
    auto branch = repo.current_branch();
    if (!branch || !*branch) return std::optional<UpstreamFetched>{};
    CV_TRY_ASSIGN(auto there, pushed_name(repo, **branch));
    if (!there) return std::optional<UpstreamFetched>{};
    upstream = std::move(*there);
  }
  auto parts = upstream_parts(repo, *upstream);
  std::string said, ref = "refs/remotes/" + *upstream;
  if (parts) {
    FetchTime time(repo);
    CV_TRY_ASSIGN(said, time.kept(exchange_within(repo, "fetch", parts->first,
                                                  {std::string(kEndOfOptions), parts->first}, given, "pull")));
    prune_queue_refs(repo, parts->first);
  } else {
    auto full = run(repo.root, {"rev-parse", "--symbolic-full-name", "@{upstream}"});
    if (!full || !full->starts_with("refs/heads/")) return std::optional<UpstreamFetched>{};
    ref = *full;
  }
  CV_TRY_ASSIGN(auto theirs, repo.rev_parse_verify(ref));
  if (!theirs) return std::optional<UpstreamFetched>{};
  return std::optional<UpstreamFetched>{UpstreamFetched{std::move(said), **head, *theirs, std::move(ref)}};
}

std::string after_fetch(const std::string& fetched, std::string step) {
  if (fetched.empty()) return step;
  return step.empty() ? fetched : fetched + "\n" + step;
}

// As with the fast-forward pull: the upstream is fetched once and the files
// its checkout would write over are named before anything moves; the rebase
// then goes onto that very commit, where git's own pull would fetch again.
// Which of the branch's commits are replayed is as git's pull picks them.
GitResult<std::string> Repo::pull_rebase() const {
  const std::string given = "pull --rebase";
  CV_TRY_ASSIGN(auto up, fetch_upstream(*this, given));
  if (!up) return pull_within(*this, "--rebase");
  // The commits replayed are those after the fork point, where git finds one.
  CV_TRY_ASSIGN(auto fork, capture(command(root, {"merge-base", "--fork-point", up->ref, "HEAD"})));
  const std::string forked = fork.success() ? std::string(trim(lossy(fork.out))) : up->theirs.str();
  CV_TRY(refuse_rebase_in_the_way(up->theirs.str(), "pulling", forked));
  auto rebasing = exchange_within(*this, "rebase", pulled_from(*this),
                                  {std::string(ops::kRebaseMerge), "--fork-point", "--onto", up->theirs.str(),
                                   std::string(kEndOfOptions), up->ref},
                                  given, "pull");
  CV_TRY_ASSIGN(std::string rebased, stalled_in_local_hook(*this, std::move(rebasing), true));
  return after_fetch(up->said, std::move(rebased));
}

// git's pull writes over an ignored file that the commits it brings add, and
// takes no --no-overwrite-ignore: where the branch follows a remote branch,
// the pull is its fetch and then a fast-forward that keeps such files, named
// before anything moves. Otherwise (no upstream, an unborn branch) git's own
// pull says what it says. Stalls and failures read as the pull's.
GitResult<std::string> Repo::pull_ff_only() const {
  const std::string remote = pulled_from(*this);
  const std::string given = "pull --ff-only";
  CV_TRY_ASSIGN(auto up, fetch_upstream(*this, given));
  if (!up) return pull_within(*this, "--ff-only");
  const std::string fetched = std::move(up->said);
  const std::optional<Oid> theirs = up->theirs;
  CV_TRY_ASSIGN(bool forward, is_ancestor(up->head.str(), theirs->str()));
  if (forward && up->head != *theirs) {
    CV_TRY(ops::refuse_in_the_way(*this, theirs->str(), "pulling"));
  }
  auto merging = exchange_within(*this, "merge", remote,
                                 {"--ff-only", "--no-overwrite-ignore", std::string(kEndOfOptions), theirs->str()},
                                 given, "pull");
  // The fetch is done: a merge step that stalls hung in a hook of this checkout.
  CV_TRY_ASSIGN(std::string merged, stalled_in_local_hook(*this, std::move(merging), true, theirs));
  return after_fetch(fetched, std::move(merged));
}

namespace {

// An address as git would reach it, for telling whether two name one
// repository: no user part, a file URL as its path, a local path absolute
// (from the checkout), and no trailing slash or ".git".
std::string address_key(const Repo& repo, std::string url) {
  url = without_user_info(url);
  if (url.starts_with("file://")) url = url.substr(7);
  const size_t scheme = url.find("://");
  const size_t colon = url.find(':');
  const bool scp = scheme == std::string::npos && colon != std::string::npos && url.find('/') > colon;
  if (scheme == std::string::npos && !scp) {
    std::error_code ec;
    auto path = std::filesystem::weakly_canonical(repo.root / url, ec);
    url = ec ? (repo.root / url).lexically_normal().string() : path.string();
  } else if (scheme != std::string::npos) {
    for (size_t i = 0; i < scheme; ++i) url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// The addresses a remote named `remote` is reached at (`push`: pushed to),
// or `remote` itself where it is an address and no remote's name.
std::set<std::string> addresses_of(const Repo& repo, const std::string& remote, bool push) {
  std::set<std::string> out;
  std::vector<std::string> args{"remote", "get-url", "--all"};
  if (push) args.emplace_back("--push");
  args.insert(args.end(), {std::string(kEndOfOptions), remote});
  auto urls = capture(command(repo.root, args));
  if (!urls || !urls->success()) {
    out.insert(address_key(repo, remote));
    return out;
  }
  std::string_view rest = urls->out;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.insert(address_key(repo, std::move(line)));
  }
  return out;
}

// A branch that follows the remote branch where work lands, under another
// name, is never pushed there: that would skip review (a push.default of
// upstream sends it so). Where it goes is the remote's address and the
// branch there, however the branch names that remote (the landing remote's
// URL, or a second remote at its address).
GitResult<void> refuse_onto_landing(const Repo& repo, std::string_view button) {
  auto head = repo.current_branch();
  if (!head || !*head) return cv::Ok{};
  const std::string& branch = **head;
  // A target with no remote is refused by the push itself, in its words.
  auto target = push_target(repo, branch);
  if (!target) return cv::Ok{};
  const PushTarget& to = *target;
  if (to.dest == "refs/heads/" + branch) return cv::Ok{};
  auto landing = repo.default_branch();
  if (!landing || !*landing) return cv::Ok{};
  auto parts = upstream_parts(repo, **landing);
  if (!parts || to.dest.substr(11) != parts->second) return cv::Ok{};
  if (to.remote != parts->first) {
    // An option-like remote is refused by the push itself.
    if (!refuse_option_like("a remote", to.remote)) return cv::Ok{};
    const auto there = addresses_of(repo, to.remote, true);
    auto landing_at = addresses_of(repo, parts->first, true);
    landing_at.merge(addresses_of(repo, parts->first, false));
    if (std::none_of(there.begin(), there.end(), [&](const std::string& a) { return landing_at.contains(a); }))
      return cv::Ok{};
  }
  return cv::err(GitError::other(fmt::format(
      "{} follows {}, where work lands after review: {} would put it there unreviewed. Land it with the land "
      "dialog, or give it an upstream of its own",
      branch, **landing, button)));
}

// git refused the push because the remote's branch has commits this one
// lacks ("non-fast-forward", or "fetch first" for commits not fetched yet).
bool refused_as_behind(const GitError& e) {
  const auto* failed = e.as<GitError::Failed>();
  if (!failed || failed->stderr_text.find("[rejected]") == std::string::npos) return false;
  return failed->stderr_text.find("(non-fast-forward)") != std::string::npos ||
         failed->stderr_text.find("(fetch first)") != std::string::npos;
}

// A push a person waits on, to `branch` on `remote`. A git ended past the
// quiet limit while it wrote this checkout's record of that branch leaves
// the record's lock, and every fetch after fails on it: a lock that came
// with this push, whose git is gone now, is taken off. One that was there
// before is another git's, and stays; so does one that came while the push
// had not reached the remote, for git takes it only once the remote took
// the push. `args` end with the pushed "source:destination".
GitResult<std::string> push_within(const Repo& repo, std::string_view remote, std::string_view branch,
                                   std::vector<std::string> args) {
  const auto lock = repo.git_path(fmt::format("refs/remotes/{}/{}.lock", remote, branch));
  std::error_code ec;
  const bool locked_before = lock && std::filesystem::exists(*lock, ec);
  const std::string spec = args.empty() ? std::string() : args.back();
  auto pushed = exchange_within(repo, "push", remote, std::move(args));
  if (!pushed && pushed.error().as<GitError::TimedOut>() && lock && !locked_before &&
      std::filesystem::exists(*lock, ec)) {
    const auto source = repo.rev_parse_verify(spec.substr(0, spec.rfind(':')));
    const auto there = repo.remote_tip(remote, branch);
    if (source && *source && there && *there && **there == **source) std::filesystem::remove(*lock, ec);
  }
  return pushed;
}

GitResult<std::string> not_on_a_branch() {
  return cv::err(GitError::other("no branch is checked out, so there is nothing to push"));
}

}  // namespace

// The branch's pushed state is where both buttons push it: its own name on
// the upstream's remote, or on the fork that pushRemote or pushDefault
// names, unless git's push.default sends it to the upstream itself.
// A branch with no upstream that was pushed there all the same (from a
// terminal, without -u) reads against that branch, as Push would push to it.
GitResult<void> Repo::own_upstream(GitStatus& st) const {
  if (!st.head) return cv::Ok{};
  if (st.upstream && !upstream_parts(*this, *st.upstream)) return cv::Ok{};
  CV_TRY_ASSIGN(auto pushed, pushed_name(*this, *st.head));
  if (!pushed) return cv::Ok{};
  const std::string& own = *pushed;
  if (own == st.upstream) return cv::Ok{};
  CV_TRY_ASSIGN(auto there, rev_parse_verify("refs/remotes/" + own));
  // Without an upstream a branch of the same name there is this one's only
  // where this checkout pushed to it: a teammate's branch that happens to
  // share the name is not its to replace.
  if (!there || !st.oid || (!st.upstream && !pushed_here(own))) {
    st.upstream.reset();
    st.ahead = st.behind = 0;
    return cv::Ok{};
  }
  CV_TRY_ASSIGN(auto ab, ahead_behind("HEAD", own));
  st.upstream = own;
  st.ahead = ab.ahead;
  st.behind = ab.behind;
  return cv::Ok{};
}

// A person waits on these pushes, so a remote that stalls or a hook that
// hangs ends them as a fetch ends.
GitResult<std::string> Repo::push_current() const {
  CV_TRY(refuse_onto_landing(*this, "Push"));
  CV_TRY_ASSIGN(auto st, status());
  if (!st.head) return exchange_within(*this, "push", "origin", {"-u", std::string(kEndOfOptions), "origin", "HEAD"});
  CV_TRY_ASSIGN(PushTarget to, push_target(*this, *st.head));
  CV_TRY(refuse_each({{"a remote", to.remote}, {"a branch name", to.dest}}));
  std::vector<std::string> args{std::string(kEndOfOptions), to.remote,
                                fmt::format("refs/heads/{}:{}", *st.head, to.dest)};
  auto parts = st.upstream ? upstream_parts(*this, *st.upstream) : std::nullopt;
  // git's push.default=simple refuses an upstream of another name: the
  // branch is published under its own name, and follows it from then on
  // where it goes to the upstream's remote. Any other setting the user
  // made is theirs to follow.
  const std::string chosen = push_default(*this);
  const bool publish = !st.upstream || (parts && parts->second != *st.head && (chosen.empty() || chosen == "simple"));
  if (publish && (!parts || to.remote == parts->first)) args.insert(args.begin(), "-u");
  auto pushed = push_within(*this, to.remote, to.dest.substr(11), args);
  if (pushed || !refused_as_behind(pushed.error())) return pushed;
  // git's hint says to pull, which would bring back what was dropped or
  // rewritten here: say what the Git tab offers instead. git's own report
  // follows after a blank line, for the record of what git said.
  return cv::err(GitError::other(fmt::format(
      "{}/{} has commits {} lacks, so nothing was pushed. Fetch, and the next step offers to take them in "
      "or, where you dropped or rewrote them here, to push the rewritten branch in their place\n\n{}",
      to.remote, to.dest.substr(11), *st.head, push_report(pushed.error()))));
}

GitResult<std::string> Repo::push_force_with_lease() const {
  CV_TRY(refuse_onto_landing(*this, "Force push"));
  CV_TRY_ASSIGN(auto st, status());
  if (!st.head) return not_on_a_branch();
  CV_TRY_ASSIGN(PushTarget to, push_target(*this, *st.head));
  CV_TRY(refuse_each({{"a remote", to.remote}, {"a branch name", to.dest}}));
  // The lease is what this checkout last saw there: a teammate's push since
  // is not overwritten. None seen means the branch must not be there yet.
  // (Replacing commits the page showed is this button's job, so the branch
  // need not hold them.)
  CV_TRY_ASSIGN(auto seen, rev_parse_verify("refs/remotes/" + to.remote + "/" + to.dest.substr(11)));
  std::vector<std::string> lease{fmt::format("--force-with-lease={}:{}", to.dest, seen ? seen->str() : std::string())};
  lease.insert(lease.end(), {std::string(kEndOfOptions), to.remote, fmt::format("refs/heads/{}:{}", *st.head, to.dest)});
  return push_within(*this, to.remote, to.dest.substr(11), std::move(lease));
}

GitResult<std::string> Repo::push_with_lease(std::string_view remote, std::string_view commit,
                                             std::string_view branch,
                                             std::string_view expected) const {
  CV_TRY(refuse_each({{"a remote", remote}, {"a commit", commit}, {"a branch name", branch}}));
  // The landing's push: a person waits on it as on the Git tab's.
  return push_within(*this, remote, branch,
                     {"--porcelain", fmt::format("--force-with-lease=refs/heads/{}:{}", branch, expected),
                      std::string(kEndOfOptions), std::string(remote), fmt::format("{}:refs/heads/{}", commit, branch)});
}

GitResult<std::optional<Oid>> Repo::remote_tip(std::string_view remote, std::string_view branch) const {
  CV_TRY(refuse_each({{"a remote", remote}, {"a branch name", branch}}));
  const std::string ref = fmt::format("refs/heads/{}", branch);
  CV_TRY_ASSIGN(std::string said,
                exchange_within(*this, "ls-remote", remote, {std::string(kEndOfOptions), std::string(remote), ref}));
  // "<id> TAB <ref>" lines; the pattern also matches refs that end in it.
  std::string_view rest = said;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(tab + 1) != ref) continue;
    auto id = Oid::parse(line.substr(0, tab));
    if (!id) return cv::err(GitError(GitError::Unexpected{"ls-remote"}));
    return std::optional<Oid>(*id);
  }
  return std::optional<Oid>{};
}

GitResult<void> Repo::push_force(std::string_view remote, std::string_view commit,
                                 std::string_view branch) const {
  CV_TRY(refuse_each({{"a remote", remote}, {"a commit", commit}, {"a branch name", branch}}));
  CV_TRY(output(command(root, {"push", "--porcelain", "--force", kEndOfOptions, remote,
                               fmt::format("{}:refs/heads/{}", commit, branch)})));
  return cv::Ok{};
}

GitResult<void> Repo::delete_remote_branch(std::string_view remote,
                                           std::string_view branch) const {
  CV_TRY(refuse_each({{"a remote", remote}, {"a branch name", branch}}));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"push", "--porcelain", kEndOfOptions, remote,
                                               fmt::format(":refs/heads/{}", branch)})));
  if (r.success()) return cv::Ok{};
  if (lossy(r.err).find("remote ref does not exist") != std::string::npos) return cv::Ok{};
  return cv::err(ops::failed_as("push --delete", r));
}

GitResult<std::string> Repo::push_quiet(std::string_view remote,
                                        const std::vector<std::string>& refspecs,
                                        std::optional<std::string_view> header) const {
  return quiet(*this, {"push", "--quiet"}, remote, refspecs, header, true);
}

GitResult<std::string> Repo::fetch_quiet(std::string_view remote,
                                         const std::vector<std::string>& refspecs,
                                         std::optional<std::string_view> header) const {
  // Submodule fetches would be further requests of this one command. The
  // team's snapshots are no fetch of the checkout's remote: FETCH_HEAD, whose
  // time the pages give as the last fetch, is left as it was.
  return quiet(*this, {"fetch", "--quiet", "--no-tags", "--no-recurse-submodules", "--no-write-fetch-head"}, remote,
               refspecs, header, false);
}

}  // namespace cv::git
