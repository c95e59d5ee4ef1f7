#include "cv/core/landing/land.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include "../engine/decode_held.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/landing/refusals.h"
#include "cv/git/changes.h"
#include "cv/git/push_reason.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/tracking/branch_actions.h"
#include "cv/core/tracking/change_actions.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/checkout_work.h"
#include "cv/core/tracking/landed_branch.h"
#include "cv/core/tracking/push_refusals.h"
#include "cv/core/tracking/submodule_replay.h"
#include "cv/git/runner.h"
#include "cv/git/temp_folder.h"
#include "cv/git/worktrees.h"
#include "cv/log/id.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::land {
namespace {

CoreError git_error(const cv::git::GitError& e) { return CoreError::git(e.message()); }

template <class T>
Result<T, CoreError> or_git(cv::git::GitResult<T> r) {
  if (!r) return err(git_error(r.error()));
  if constexpr (std::is_void_v<T>) return Ok{};
  else return std::move(r).value();
}

// Where the target lives: (remote, branch on it), or none for a local target.
std::optional<std::pair<std::string, std::string>> split_remote(std::string_view target,
                                                                const std::vector<std::string>& remotes) {
  const auto slash = target.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string remote(target.substr(0, slash));
  if (std::find(remotes.begin(), remotes.end(), remote) == remotes.end()) return std::nullopt;
  return std::pair{remote, std::string(target.substr(slash + 1))};
}

Result<void, CoreError> watch_pass(Engine& engine, agent::NamedMutex& lock, const LandCheckout& c) {
  CV_TRY(track::watch_checkout(engine, lock, c.repo.root.string(), agent::now_ms()));
  return Ok{};
}

// A branch or target name from the stream's events, as git takes it for a
// branch and as a ref name of its own: "@" and "@{-1}" pass the first test
// but git would read them as revisions, "HEAD" passes the second.
cv::git::GitResult<void> check_name(const std::filesystem::path& root, std::string_view name) {
  CV_TRY(cv::git::check_branch_name(root, name));
  CV_TRY_ASSIGN(auto c, cv::git::capture(cv::git::command(root, {"check-ref-format", "--allow-onelevel", name})));
  if (!c.success()) return err(cv::git::GitError::other(fmt::format("{} is not a valid branch name", name)));
  return Ok{};
}

std::string not_ready(const LandPlan& plan) {
  return fmt::format("not ready to land: {}", fmt::join(plan.blockers, " "));
}


// What the remote's target holds after a push with a lease on `old` failed:
// still `old` (a refusal of its own, or a push that stalled before it took
// anything), `head` already (someone landed it, or the push went through
// before its git failed), or other work that came meanwhile.
enum class AfterPush { Refused, HasHead, Moved };

AfterPush after_push(const cv::git::Repo& repo, const LandPlan& plan, std::string_view head,
                     const std::optional<cv::git::Oid>& old, std::string* tip) {
  // The remote itself is asked: this checkout's record of it is what a
  // failed push may have left unwritten, and a fetch may fail on its lock.
  std::optional<cv::git::Oid> now;
  if (auto asked = repo.remote_tip(plan.remote, plan.target_branch)) {
    now = *asked;
  } else {
    (void)repo.fetch_prune(plan.remote);
    auto recorded = repo.rev_parse_verify(plan.target);
    if (recorded) now = *recorded;
  }
  if (!now) return old ? AfterPush::Refused : AfterPush::Moved;
  *tip = now->str();
  if (old && *now == *old) return AfterPush::Refused;
  if (now->str() == head) return AfterPush::HasHead;
  auto has = repo.is_ancestor(head, now->str());
  return has && *has ? AfterPush::HasHead : AfterPush::Moved;
}

// A push the remote refused, or that stalled with nothing landed;
// `taken_back` says what was put right since.
std::string push_refused(const LandPlan& plan, const cv::git::GitError& e, AfterPush after,
                         std::string_view taken_back = {}) {
  if (after != AfterPush::Refused)
    return fmt::format("{}'s {} moved meanwhile, so nothing landed; try again.{}", plan.remote, plan.target_branch,
                       taken_back);
  if (e.as<cv::git::GitError::TimedOut>())
    return fmt::format("{}; {}'s {} is as it was when asked again, so nothing landed. Try again once {} answers.{}",
                       e.message(), plan.remote, plan.target_branch, plan.remote, taken_back);
  return fmt::format(
      "{} refused the push, so nothing landed. Its {} may be protected against direct pushes; then land through your "
      "git server.{} What it said: {}",
      plan.remote, plan.target_branch, taken_back, cv::git::push_reason(e));
}

// A push the remote took whose target, asked again, lacks what was pushed
// (`tip`, empty when the branch is gone): something there put it back or
// moved it, and nothing landed. `taken_back` says what was put right since.
std::string not_kept(const LandPlan& plan, AfterPush after, std::string_view tip, std::string_view taken_back = {}) {
  if (tip.empty())
    return fmt::format("{0} took the push, but its {1} was gone when asked again, so nothing landed: something on {0} "
                       "took it off.{2}",
                       plan.remote, plan.target_branch, taken_back);
  if (after == AfterPush::Refused)
    return fmt::format("{0} took the push, but its {1} was back on {2}, where it stood before, when asked again, so "
                       "nothing landed: something on {0} put it back (a hook of its own, for one).{3}",
                       plan.remote, plan.target_branch, tip.substr(0, 7), taken_back);
  return fmt::format("{0} took the push, but its {1} stood on {2} when asked again, which does not have what was "
                     "pushed, so nothing landed: something on {0}, or another push, moved it.{3}",
                     plan.remote, plan.target_branch, tip.substr(0, 7), taken_back);
}

// The checkout's record of the remote's target, which the push wrote as
// `pushed`, brought back to what the remote holds (`tip`): by a fetch, or
// written where the fetch fails, so that nothing reads it as landed.
void record_remote(const cv::git::Repo& repo, const LandPlan& plan, std::string_view pushed, std::string_view tip) {
  if (repo.fetch_prune(plan.remote)) return;
  const std::string ref = fmt::format("refs/remotes/{}/{}", plan.remote, plan.target_branch);
  auto was = cv::git::Oid::parse(pushed);
  if (!was) return;
  if (auto id = cv::git::Oid::parse(tip)) (void)repo.update_ref(ref, *id, *was);
  else (void)cv::git::run(repo.root, {"update-ref", "-d", ref, std::string(pushed)});
}

// A refusal of the remote's own is kept for the bars and the land dialog; a
// stall or a target that moved meanwhile is only for trying again.
void keep_if_refused(Engine& engine, agent::NamedMutex& lock, std::string_view stream, const LandPlan& plan,
                     const cv::git::GitError& e, AfterPush after) {
  if (after != AfterPush::Refused || e.as<cv::git::GitError::TimedOut>()) return;
  auto held = agent::lock_named(lock);
  if (auto s = engine.stream(stream))
    keep_refusal(engine.store, **s,
                 {plan.head, push_refused(plan, e, after),
                  fmt::format("{} refused it: {}", plan.remote, cv::git::push_reason(e))});
}

void forget_refused(Engine& engine, agent::NamedMutex& lock, std::string_view stream) {
  auto held = agent::lock_named(lock);
  if (auto s = engine.stream(stream)) forget_refusal(engine.store, **s);
}

// This checkout's records of remote branches that a landing put there and
// that could not be written yet (a lock of another git in the way), by
// checkout: the watch writes each once it can, so the stream reads landed
// without waiting for a later fetch.
struct Unwritten {
  std::string ref;
  cv::git::Oid tip;
  std::optional<cv::git::Oid> was;
};
platform::NamedMutex unwritten_lock("landed records lock");
std::map<std::string, std::vector<Unwritten>> unwritten;

// Writes `tip`, where the remote's target stands after a landing, into this
// checkout's record of it when the fetch could not; none when it is there,
// else the sentence that says what stands in the way.
std::optional<std::string> record_landing(const cv::git::Repo& repo, const LandPlan& plan, std::string_view tip) {
  auto fetched = repo.fetch_prune(plan.remote);
  auto id = cv::git::Oid::parse(tip);
  if (fetched || !id) return std::nullopt;
  const std::string ref = fmt::format("refs/remotes/{}/{}", plan.remote, plan.target_branch);
  auto was = repo.rev_parse_verify(ref);
  if (!was) return std::nullopt;
  if (*was) {
    auto past = repo.is_ancestor(tip, (*was)->str());
    if (past && *past) return std::nullopt;
  }
  if (repo.update_ref(ref, *id, *was)) return std::nullopt;
  // Only a lock stands in the way of a commit this checkout has: another
  // reason would stand at every try.
  if (repo.commit_exists(tip)) {
    platform::NamedMutex::Guard held(unwritten_lock);
    auto& list = unwritten[repo.root.string()];
    std::erase_if(list, [&](const Unwritten& u) { return u.ref == ref; });
    list.push_back(Unwritten{ref, *id, *was});
  }
  const auto lock = repo.git_path(ref + ".lock");
  std::error_code ec;
  if (lock && std::filesystem::exists(*lock, ec))
    return fmt::format(
        "This checkout's record of {} could not be written, for {} is there: another git left it or is writing now. "
        "Once no git runs in this checkout, remove it; the stream then reads landed.",
        plan.target, lock->string());
  return fmt::format("This checkout's record of {} could not be written: {}", plan.target, fetched.error().message());
}

// Whether the checkout is on `branch` now, read from git: what a landing
// says of the checkout is what it finds there once done.
bool is_on(const cv::git::Repo& repo, std::string_view branch) {
  auto on = repo.current_branch();
  return on && *on && **on == branch;
}

// One of the program's landings or rebases at a time in a checkout, told to
// every page while it runs.
Result<track::CheckoutWork::Hold, CoreError> hold_checkout(Engine& engine, agent::NamedMutex& lock,
                                                           const cv::git::Repo& repo, std::string_view stream,
                                                           std::string what) {
  return track::checkout_work(engine, lock).begin(repo.root.string(), {std::string(stream), std::move(what)});
}

// Whether the checkout stood on `branch` before, as its HEAD's moves say: a
// worktree made on the stream's branch never did. Without those moves, no.
bool stood_on(const cv::git::Repo& repo, std::string_view branch) {
  auto moves = cv::git::run(repo.root, {"log", "-g", "--format=%gs", "HEAD", "--"});
  if (!moves) return false;
  constexpr std::string_view kMove = "checkout: moving from ";
  std::string_view rest = *moves;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kMove)) continue;
    line.remove_prefix(kMove.size());
    const auto to = line.find(" to ");
    if (to == std::string_view::npos) continue;
    if (line.substr(0, to) == branch || line.substr(to + 4) == branch) return true;
  }
  return false;
}

// A merge or rebase of the user's own under way where the target is held:
// the landing neither joins nor aborts it. A rebase leaves HEAD detached
// there, so only this check keeps a fast-forward off it.
Result<void, CoreError> no_operation_there(const LandPlan& plan, const cv::git::Repo& there) {
  CV_TRY_ASSIGN(auto op, or_git(there.in_progress()));
  if (op)
    return err(CoreError::refused(fmt::format(
        "{} is checked out in {}, where a {} is under way, so nothing landed; finish it or abort it there first",
        plan.target_branch, there.root.string(), cv::git::in_progress_text(*op))));
  return Ok{};
}

// What moving the worktree `there`, on the local target, forward to `head`
// would write over: files with uncommitted changes there that the landing
// changes, and untracked or ignored ones it adds. git refuses the
// fast-forward for either, so the plan says it before; not for a file
// whose staged copy is already the landing's, which it keeps as it is.
Result<std::vector<std::string>, CoreError> held_files_in_way(const cv::git::Repo& there, const std::string& head) {
  CV_TRY_ASSIGN(auto status, or_git(there.status()));
  CV_TRY_ASSIGN(auto changed, or_git(cv::git::changes::diff_tree_raw(there, "HEAD", head)));
  CV_TRY_ASSIGN(auto apart, or_git(cv::git::changes::index_apart_from(there, head)));
  std::set<std::string> touched;
  for (const auto& ch : changed) {
    touched.insert(ch.path);
    if (ch.from) touched.insert(*ch.from);
  }
  const std::set<std::string> staged_other(apart.begin(), apart.end());
  const auto meets = [&](const std::string& path) { return touched.contains(path) && staged_other.contains(path); };
  std::set<std::string> in_way;
  for (const auto& e : status.entries) {
    if (e.y == '?') continue;
    if (meets(e.path) || (e.orig_path && meets(*e.orig_path))) in_way.insert(e.path);
  }
  CV_TRY_ASSIGN(auto added, or_git(there.merge_in_the_way(head)));
  in_way.insert(added.begin(), added.end());
  return std::vector<std::string>(in_way.begin(), in_way.end());
}

// Whether the run of the program with process id `pid` has ended: not this
// one, and no process has that id.
bool run_ended(long pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether `folder` is the worktree a landing beside the checkout made
// ("<temp>/corvane-<pid>-<n>-XXXXXX/land") in a run of the program that has
// ended (quit or crashed mid-landing): it would hold the target for good.
bool leftover_landing(const std::filesystem::path& folder) {
  if (folder.filename() != "land") return false;
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const auto real = std::filesystem::weakly_canonical(base, ec);
  const auto parent = folder.parent_path();
  if (parent.parent_path() != (ec ? base : real) && parent.parent_path() != base) return false;
  const std::string name = parent.filename().string();
  constexpr std::string_view kPrefix = "corvane-";
  if (!name.starts_with(kPrefix)) return false;
  const auto dash = name.find('-', kPrefix.size());
  if (dash == std::string::npos || dash == kPrefix.size()) return false;
  long pid = 0;
  for (char ch : std::string_view(name).substr(kPrefix.size(), dash - kPrefix.size())) {
    if (ch < '0' || ch > '9' || pid > 1'000'000'000) return false;
    pid = pid * 10 + (ch - '0');
  }
  return run_ended(pid);
}

// Takes the landing worktree in `folder` off the repository, and the folder.
void remove_landing_worktree(const std::filesystem::path& root, const std::filesystem::path& folder) {
  (void)cv::git::run(root, {"worktree", "remove", "--force", (folder / "land").string()});
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  (void)cv::git::run(root, {"worktree", "prune"});
}

// What a landing beside the checkout notes in its folder before it merges,
// so that a start after a run that ended midway can take back a merge that
// never reached the remote: the target branch, its remote, the commit the
// merge starts from, the commit it merges and, once made, the merge itself;
// and what its own git steps (hooks and all) left in its worktree by then.
// A folder of an earlier run may have no note: nothing is taken back then.
constexpr std::string_view kLandingNote = "landing.json";

// Paths in a landing's worktree that git status names, each with its file's
// blob id, or "" where the file is gone.
using LeftFiles = std::map<std::string, std::string>;

struct LandingNote {
  std::string branch, remote, found, head;
  std::optional<std::string> merge;
  LeftFiles left;
  // A landing in the checkout itself: the branch it goes back to, or the
  // commit it stood on detached, and the run's process id.
  std::optional<std::string> back, back_at;
  long pid = 0;
  // The stream landed, whose timeline tells what became of a run cut short.
  std::string stream;
};

// What git status names in `worktree`, ignored files too and each untracked
// file by itself, as paths from there; none when git cannot read it.
std::optional<std::vector<std::string>> status_paths(const std::filesystem::path& worktree) {
  auto out = cv::git::output(
      cv::git::command(worktree, {"status", "--porcelain", "-z", "--ignored", "--untracked-files=all"}));
  if (!out) return std::nullopt;
  std::vector<std::string> paths;
  std::string_view rest = *out;
  bool renamed_from = false;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A staged rename or copy names where it came from in the entry after.
    if (std::exchange(renamed_from, false)) continue;
    if (entry.size() < 4) continue;
    renamed_from = entry[0] == 'R' || entry[0] == 'C';
    paths.emplace_back(entry.substr(3));
  }
  return paths;
}

// The blob id of each of `paths` in `worktree` that is a plain file, and ""
// for each that is gone; others (folders, links, names git cannot take one
// a line) have none, and so never read as left by the landing.
LeftFiles blob_ids(const std::filesystem::path& worktree, const std::vector<std::string>& paths) {
  LeftFiles ids;
  std::vector<const std::string*> files;
  std::string input;
  for (const auto& p : paths) {
    if (p.find('\n') != std::string::npos) continue;
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(worktree / p, ec);
    if (st.type() == std::filesystem::file_type::not_found) {
      ids[p] = "";
    } else if (st.type() == std::filesystem::file_type::regular) {
      files.push_back(&p);
      input += p + "\n";
    }
  }
  if (files.empty()) return ids;
  auto out = cv::git::run_with_input(cv::git::command(worktree, {"hash-object", "--no-filters", "--stdin-paths"}), input);
  if (!out) return ids;
  std::string_view rest = *out;
  for (const std::string* p : files) {
    const auto end = rest.find('\n');
    const std::string_view id = rest.substr(0, end);
    if (!cv::git::Oid::parse(id)) break;
    ids[*p] = std::string(id);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return ids;
}

// What the landing's own steps left in its worktree so far.
LeftFiles left_by_landing(const std::filesystem::path& worktree) {
  const auto paths = status_paths(worktree);
  return paths ? blob_ids(worktree, *paths) : LeftFiles{};
}

void write_note(const std::filesystem::path& note, const LandingNote& n) {
  nlohmann::json j{{"branch", n.branch}, {"remote", n.remote}, {"found", n.found}, {"head", n.head}};
  if (n.merge) j["merge"] = *n.merge;
  if (n.back) j["back"] = *n.back;
  if (n.back_at) j["backAt"] = *n.back_at;
  if (n.pid > 0) j["pid"] = n.pid;
  if (!n.stream.empty()) j["stream"] = n.stream;
  // A name that is no UTF-8 is left out, and reads as the user's.
  nlohmann::json left = nlohmann::json::object();
  for (const auto& [path, id] : n.left)
    if (cv::git::lossy(path) == path) left[path] = id;
  if (!left.empty()) j["left"] = std::move(left);
  // Whole or not at all: a run may end while it writes.
  auto part = note;
  part += ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << j.dump();
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(part, note, ec);
}

// A note, when it is there and reads whole: commit ids as git writes them,
// the branch a name git takes, the remote one of the repository's.
std::optional<LandingNote> read_note(const cv::git::Repo& repo, const std::filesystem::path& note) {
  std::ifstream in(note);
  if (!in) return std::nullopt;
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto text = [&](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  LandingNote n;
  n.branch = text("branch");
  n.remote = text("remote");
  n.found = text("found");
  n.head = text("head");
  if (j.contains("merge")) n.merge = text("merge");
  if (j.contains("back")) n.back = text("back");
  if (j.contains("backAt")) n.back_at = text("backAt");
  for (const std::string* id : {&n.found, &n.head, n.merge ? &*n.merge : &n.found, n.back_at ? &*n.back_at : &n.found})
    if (!cv::git::Oid::parse(*id)) return std::nullopt;
  if (!check_name(repo.root, n.branch) || (n.back && !check_name(repo.root, *n.back))) return std::nullopt;
  if (const auto it = j.find("pid"); it != j.end() && it->is_number_integer()) n.pid = it->get<long>();
  n.stream = text("stream");
  const auto remotes = repo.remotes();
  if (!remotes || std::find(remotes->begin(), remotes->end(), n.remote) == remotes->end()) return std::nullopt;
  if (const auto it = j.find("left"); it != j.end() && it->is_object())
    for (const auto& [path, id] : it->items())
      if (id.is_string()) n.left[path] = id.get<std::string>();
  return n;
}

// Notes of leftovers kept for the user's work, in the repository's own git
// folder, one for each landing folder by its name: the user deletes the
// folder, note and all, and its merge is still to be taken back, after a
// restart too.
constexpr std::string_view kKeptNotes = "corvane-kept-landings";

std::optional<std::filesystem::path> kept_note(const cv::git::Repo& repo, const std::filesystem::path& landing) {
  auto dir = repo.git_path(kKeptNotes);
  if (!dir) return std::nullopt;
  return *dir / (landing.filename().string() + ".json");
}

// Whether `commit` is what merging `head` onto `found` made: `head` itself
// (a fast-forward) or a commit on exactly those two. For a run that ended
// before it noted its merge.
bool merged_onto(const cv::git::Repo& repo, std::string_view commit, std::string_view found, std::string_view head) {
  if (commit == head) return true;
  auto line = cv::git::run(repo.root, {"rev-list", "--parents", "-n", "1", std::string(commit), "--"});
  return line && cv::git::trim(*line) == fmt::format("{} {} {}", commit, found, head);
}

// Puts the target back on the commit a landing cut short started from,
// where it still stands on the merge that run made and the remote, asked
// again, does not have it: nothing landed. Otherwise the merge stays, for it
// may have landed or have work on it; nothing of it is lost. Whether that
// is settled: false while it stays only for what may change (a checkout on
// it, a remote that cannot be asked), so that its note is kept for later.
bool take_back_leftover_merge(const cv::git::Repo& repo, const LandingNote& n) {
  const std::string ref = "refs/heads/" + n.branch;
  auto now = repo.rev_parse_verify(ref);
  if (!now || !*now || (*now)->str() == n.found) return true;
  const std::string at = (*now)->str();
  const bool made = n.merge ? at == *n.merge : merged_onto(repo, at, n.found, n.head);
  const auto stays = [&](std::string_view why, bool settled) {
    std::fprintf(stderr, "landing: %s in %s keeps a merge a landing cut short made, %s; nothing of it is lost\n",
                 n.branch.c_str(), repo.root.string().c_str(), std::string(why).c_str());
    return settled;
  };
  if (!made) {
    if (n.merge) {
      auto past = repo.is_ancestor(*n.merge, at);
      if (past && *past) return stays("for it moved on from there", true);
    }
    return true;
  }
  auto holder = repo.checkout_of(n.branch);
  if (!holder || *holder) return stays("for a checkout stands on it", false);
  if (!repo.fetch_prune(n.remote))
    return stays(fmt::format("for {} cannot be reached to tell whether it landed", n.remote), false);
  auto pushed = repo.is_ancestor(at, fmt::format("refs/remotes/{}/{}", n.remote, n.branch));
  if (!pushed) return stays("for what the remote holds cannot be read", false);
  if (*pushed) return true;  // it landed: the fetch lets the watch read it so
  auto found = cv::git::Oid::parse(n.found);
  auto expected = cv::git::Oid::parse(at);
  if (!found || !expected || !repo.update_ref(ref, *found, *expected))
    return stays("for it could not be moved back", false);
  return true;
}

// What of the user's such a leftover holds, as paths from its folder: what
// git status names in its worktree (ignored files too, for the folder goes
// whole) but what the landing's own steps left there as they left it
// (`left`), and anything beside the worktree but the landing's note. Empty
// when it is as the landing left it.
std::vector<std::string> yours_in_leftover(const std::filesystem::path& folder, const LeftFiles& left) {
  std::vector<std::string> yours;
  const std::string land = folder.filename().string();
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) {
    const auto paths = status_paths(folder);
    if (!paths) {
      yours.push_back(fmt::format("{} (git cannot read it)", land));
    } else {
      const LeftFiles now = left.empty() ? LeftFiles{} : blob_ids(folder, *paths);
      for (const auto& p : *paths) {
        const auto was = left.find(p), is = now.find(p);
        if (was != left.end() && is != now.end() && was->second == is->second) continue;
        yours.push_back(fmt::format("{}/{}", land, cv::git::lossy(p)));
      }
    }
  }
  const std::string note(kLandingNote), part = note + ".part";
  for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name != land && name != note && name != part) yours.push_back(name);
  }
  return yours;
}

// Why the target stays held by a leftover the user has worked in.
std::string left_with_yours(const std::filesystem::path& folder, const std::vector<std::string>& yours) {
  constexpr std::size_t kNamed = 5;
  std::string named = fmt::format("{}", fmt::join(yours.begin(), yours.begin() + static_cast<std::ptrdiff_t>(std::min(yours.size(), kNamed)), ", "));
  if (yours.size() > kNamed) named += fmt::format(" and {} more", yours.size() - kNamed);
  return fmt::format(
      "a landing cut short left {}, which has changes of yours: {}; keep what you need from it and delete that folder, "
      "and landing can go on",
      folder.parent_path().string(), named);
}

// Takes such a leftover off the repository, and the merge its run made
// where nothing landed; whether it went. One the user has worked in stays,
// and `kept` says why; its note is kept beside the repository's own files.
bool drop_leftover_landing(const cv::git::Repo& repo, const std::filesystem::path& folder,
                           std::optional<std::string>* kept = nullptr) {
  if (!leftover_landing(folder)) return false;
  const auto landing = folder.parent_path();
  const auto kept_file = kept_note(repo, landing);
  const auto in_folder = read_note(repo, landing / kLandingNote);
  auto note = in_folder ? in_folder : kept_file ? read_note(repo, *kept_file) : std::nullopt;
  if (const auto yours = yours_in_leftover(folder, note ? note->left : LeftFiles{}); !yours.empty()) {
    const std::string why = left_with_yours(folder, yours);
    std::fprintf(stderr, "landing: %s\n", why.c_str());
    if (kept) *kept = why;
    if (in_folder && kept_file) {
      std::error_code ec;
      std::filesystem::create_directories(kept_file->parent_path(), ec);
      if (!ec) write_note(*kept_file, *in_folder);
    }
    return false;
  }
  remove_landing_worktree(repo.root, landing);
  std::error_code ec;
  if (!note || take_back_leftover_merge(repo, *note)) {
    if (kept_file) std::filesystem::remove(*kept_file, ec);
  } else if (in_folder && kept_file) {
    // The folder went, its merge not yet: the note stays for the next try.
    std::filesystem::create_directories(kept_file->parent_path(), ec);
    if (!ec) write_note(*kept_file, *in_folder);
  }
  return true;
}

// The kept notes of leftovers that are no worktree of the repository any
// more (the user removed or pruned it): their merges are taken back where
// nothing landed, and the notes go. `listed`: the repository's worktrees,
// read here when not given.
void settle_kept_notes(const cv::git::Repo& repo, const std::vector<std::string>* listed = nullptr) {
  auto dir = repo.git_path(kKeptNotes);
  std::error_code ec;
  if (!dir || std::filesystem::is_empty(*dir, ec) || ec) return;
  std::vector<std::string> folders;
  if (listed) {
    folders = *listed;
  } else if (auto read = cv::git::worktree_folders(repo)) {
    folders = std::move(*read);
  } else {
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
    const auto& file = entry.path();
    if (file.extension() != ".json") continue;
    const std::string landing = file.stem().string();
    if (std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
          return std::filesystem::path(f).parent_path().filename() == landing;
        }))
      continue;
    auto note = read_note(repo, file);
    if (note && !take_back_leftover_merge(repo, *note)) continue;  // tried again later
    std::error_code gone;
    std::filesystem::remove(file, gone);
  }
}

// Sends a checkout that a landing switched to `target` back to where it
// stood: the branch `from`, else the commit `from_head`, detached. Where it
// stands then, as a phrase for after "the merge is taken back, and".
std::string switch_back(const cv::git::Repo& repo, const std::string& target, const std::optional<std::string>& from,
                        const std::string& from_head) {
  if (from && *from == target) return fmt::format("the checkout is on {} as before", target);
  const std::string was = from ? *from : from_head.substr(0, 7);
  std::optional<std::string> failed;
  if (from) {
    if (auto back = git::sync_submodules(repo.root.string(), git::GitAction{"switch", *from, {}}); !back)
      failed = back.error().message();
  } else if (auto back = repo.checkout_detach(from_head); !back) {
    failed = back.error().message();
  }
  if (!failed) return fmt::format("the checkout is back on {}", was);
  return fmt::format("the checkout stays on {}, for going back to {} failed: {}", target, was, *failed);
}

// A landing in the user's own checkout (it switches there) notes the same as
// one beside it, in that checkout's git folder, with where the checkout goes
// back to and the run's process id: a run that ended midway leaves the
// checkout on the target, perhaps on a merge the remote never got.
constexpr std::string_view kCheckoutNote = "corvane-landing.json";

platform::NamedMutex checkout_landings_lock("checkout landings lock");
// Checkouts with a landing of this run under way, by root: their notes are
// no leftovers, whatever process id an earlier run wrote.
std::map<std::string, int> landing_in;
// What was taken back in each checkout in this run, told in its plans until
// its next landing.
std::map<std::string, std::string> taken_back_in;
// What a settling found, by stream, for the watch to put in its timeline.
std::vector<CutShortTold> untold;
// One settling at a time: the watch's first pass and a plan read may meet.
platform::NamedMutex settle_lock("checkout landing settle lock");

// What became of a checkout's note: whether it goes, and what to tell.
struct Settled {
  bool done = true;
  std::optional<std::string> said;
};

// Where the target still stands on `found`: a run cut short before its
// merge was made left the checkout on the target, perhaps in the middle of
// that merge, the stream's files staged as if they were the user's. Where
// that is all there is, the merge is taken off and the checkout goes back;
// anything else of the user's leaves it all as it is, and what to do is told.
Settled settle_before_merge(const cv::git::Repo& repo, const LandingNote& n) {
  if (!n.back && !n.back_at) return {};
  auto holder = repo.checkout_of(n.branch);
  if (!holder) return {false, {}};
  std::error_code ec;
  if (!*holder || !std::filesystem::equivalent(**holder, repo.root, ec)) return {};  // it went elsewhere since
  const std::string lead = fmt::format("A landing cut short left this checkout on {}", n.branch);
  const auto back = [&] { return switch_back(repo, n.branch, n.back, n.back_at.value_or(std::string())); };
  auto op = repo.in_progress();
  auto dirty = repo.has_tracked_changes();
  auto staged = repo.has_staged_changes();
  if (!op || !dirty || !staged) return {false, {}};
  // Nothing of the merge's where it started on the target itself.
  if (!*op && (!*dirty || !*staged) && n.back && *n.back == n.branch) return {};
  if (!*op && !*dirty) {
    const cv::git::UsersOwnGit own;
    return {true, fmt::format("{}: {}.", lead, back())};
  }
  // Changes that are all the user's: nothing of the merge is there to take.
  if (!*op && !*staged) return {true, fmt::format("{}; it stays there, for it has uncommitted changes.", lead)};
  const auto merge_head = repo.read_git_file("MERGE_HEAD");
  const bool merging = *op == cv::git::InProgress::Merge && merge_head && cv::git::trim(*merge_head) == n.head;
  if (*op && !merging)
    return {false, fmt::format("{}; it stays, for a {} is under way in this checkout. Finish it or abort it first.",
                               lead, cv::git::in_progress_text(**op))};
  auto only = repo.stands_as_merged(n.found, n.head);
  if (!only) return {false, {}};
  if (*only) {
    const cv::git::UsersOwnGit own;
    if (auto undone = repo.reset_merge(n.found); !undone)
      return {false, fmt::format("{} in the middle of its merge; it stays, for taking the merge back failed: {}", lead,
                                 undone.error().message())};
    return {true, fmt::format("{} in the middle of its merge: the merge is taken back, and {}.", lead, back())};
  }
  const std::string at = n.found.substr(0, 7);
  // git reset --merge keeps unstaged changes it does not touch but takes
  // staged ones off with the merge: the advice says so, never leads there
  // blind.
  const std::string take_off = fmt::format(
      "Keep a copy of what is yours first, for git reset --merge {} takes off what is staged with the merge and keeps "
      "only unstaged changes it does not touch; then the checkout goes back to {}. Until then, committing on {} may "
      "commit the stream's work with yours.",
      at, n.back ? *n.back : n.back_at->substr(0, 7), n.branch);
  // No merge under way: what is staged may be the merge's, the user's, or both.
  if (!*op)
    return {false, fmt::format("{} with changes staged, which may hold the stream's merged work as well as changes of "
                               "yours; all of it stays. {}",
                               lead, take_off)};
  return {false, fmt::format("{} in the middle of its merge, and this checkout has changes of its own beside it; all of "
                             "it stays. {}",
                             lead, take_off)};
}

// Puts the checkout back as a refused landing does (the target on `found`,
// the checkout where it was) where the target stands on the merge a run cut
// short made there, the remote, asked again, lacks it, and the checkout
// stands on it as the landing left it: nothing of the user's is in the way.
// Otherwise all stays and what to do is told; a merge the remote has, or a
// target moved elsewhere, is done with.
Settled settle_in_checkout(const cv::git::Repo& repo, const LandingNote& n) {
  const std::string ref = "refs/heads/" + n.branch;
  auto now = repo.rev_parse_verify(ref);
  if (!now) return {false, {}};
  if (!*now) return {};
  if ((*now)->str() == n.found) return settle_before_merge(repo, n);
  const std::string at = (*now)->str();
  const bool made = n.merge ? at == *n.merge : merged_onto(repo, at, n.found, n.head);
  const std::optional<std::string> merge = made ? std::optional(at) : n.merge;
  if (!merge) return {};
  if (!made) {
    auto past = repo.is_ancestor(*merge, at);
    if (!past || !*past) return {};
  }
  if (!repo.fetch_prune(n.remote)) return {false, {}};
  auto pushed = repo.is_ancestor(*merge, fmt::format("refs/remotes/{}/{}", n.remote, n.branch));
  if (!pushed) return {false, {}};
  if (*pushed) return {};  // it landed: the fetch lets the watch read it so

  const std::string lead = fmt::format("A landing cut short left {} at {}, which {} does not have", n.branch,
                                       merge->substr(0, 7), n.remote);
  const std::string until = fmt::format("; until then, pushing {} pushes the merge.", n.branch);
  if (!made)
    return {false, fmt::format("{}; it stays, for {} has commits after it since. Take it off {} before pushing {}: move "
                               "those commits onto {} (git rebase --onto {} {} {}), or push {} to land it with them.",
                               lead, n.branch, n.branch, n.branch, n.found.substr(0, 7), n.found.substr(0, 7),
                               merge->substr(0, 7), n.branch, n.branch)};
  auto holder = repo.checkout_of(n.branch);
  auto found = cv::git::Oid::parse(n.found);
  auto expected = cv::git::Oid::parse(at);
  if (!holder || !found || !expected) return {false, {}};
  if (!*holder) {
    if (!repo.update_ref(ref, *found, *expected)) return {false, {}};
    return {true, fmt::format("{}: the merge is taken back.", lead)};
  }
  std::error_code ec;
  if (!std::filesystem::equivalent(**holder, repo.root, ec))
    return {false, fmt::format("{}; it stays, for {} is checked out in {}. Switch that checkout to another branch, and "
                               "the merge is taken back{}",
                               lead, n.branch, **holder, until)};
  auto op = repo.in_progress();
  if (!op) return {false, {}};
  if (*op)
    return {false, fmt::format("{}; it stays, for a {} is under way in this checkout. Finish it or abort it, and the "
                               "merge is taken back{}",
                               lead, cv::git::in_progress_text(**op), until)};
  auto dirty = repo.has_tracked_changes();
  if (!dirty) return {false, {}};
  if (*dirty)
    return {false, fmt::format("{}; it stays, for this checkout has uncommitted changes on {}. Put them aside, and "
                               "the merge is taken back{}",
                               lead, n.branch, until)};
  // A commit made since the look above stays where it is.
  auto head = repo.head_oid();
  if (!head || !*head || **head != *expected) return {false, {}};
  const cv::git::UsersOwnGit own;
  if (auto undone = repo.reset_keep(n.found); !undone)
    return {false, fmt::format("{}; it stays, for taking it back failed: {}", lead, undone.error().message())};
  return {true, fmt::format("{}: the merge is taken back, and {}.", lead,
                            switch_back(repo, n.branch, n.back, n.back_at.value_or(std::string())))};
}

// Settles the checkout's note of its own landing where a run that ended
// left one; what its plans tell of it: what stays and what to do, or what
// was taken back in this run. None when there is nothing to tell.
std::optional<std::string> settle_checkout_landing(const cv::git::Repo& repo) {
  const std::string root = repo.root.string();
  const auto told = [&]() -> std::optional<std::string> {
    platform::NamedMutex::Guard held(checkout_landings_lock);
    const auto it = taken_back_in.find(root);
    return it == taken_back_in.end() ? std::nullopt : std::optional(it->second);
  };
  const auto file = repo.git_path(kCheckoutNote);
  std::error_code ec;
  if (!file || !std::filesystem::exists(*file, ec)) return told();
  platform::NamedMutex::Guard settling(settle_lock);
  if (!std::filesystem::exists(*file, ec)) return told();
  const auto note = read_note(repo, *file);
  if (note && note->pid > 0) {
    platform::NamedMutex::Guard held(checkout_landings_lock);
    const bool ours = note->pid == ::getpid();
    if (ours ? landing_in.contains(root) : !run_ended(note->pid)) return std::nullopt;
  }
  const Settled settled = note ? settle_in_checkout(repo, *note) : Settled{};
  if (settled.said && !note->stream.empty()) {
    platform::NamedMutex::Guard held(checkout_landings_lock);
    untold.push_back({note->stream, "cut-short:" + note->found, *settled.said});
  }
  if (!settled.done) return settled.said ? settled.said : told();
  std::filesystem::remove(*file, ec);
  if (settled.said) {
    platform::NamedMutex::Guard held(checkout_landings_lock);
    taken_back_in[root] = *settled.said;
  }
  return told();
}

// This run's note of its landing in the checkout itself, which goes however
// the landing ends; only the end of the run leaves it.
class CheckoutNote {
 public:
  CheckoutNote(const cv::git::Repo& repo, std::string_view stream) : root_(repo.root.string()), stream_(stream) {
    if (auto file = repo.git_path(kCheckoutNote)) file_ = std::move(*file);
    platform::NamedMutex::Guard held(checkout_landings_lock);
    ++landing_in[root_];
    taken_back_in.erase(root_);
  }
  CheckoutNote(const CheckoutNote&) = delete;
  CheckoutNote& operator=(const CheckoutNote&) = delete;
  ~CheckoutNote() {
    std::error_code ec;
    if (written_) std::filesystem::remove(file_, ec);
    platform::NamedMutex::Guard held(checkout_landings_lock);
    if (--landing_in[root_] <= 0) landing_in.erase(root_);
  }
  void note(LandingNote n, const std::optional<std::string>& back, const std::string& back_at) {
    if (file_.empty()) return;
    n.back = back;
    if (!back && !back_at.empty()) n.back_at = back_at;
    n.pid = ::getpid();
    n.stream = stream_;
    write_note(file_, n);
    written_ = true;
  }

 private:
  std::string root_;
  std::string stream_;
  std::filesystem::path file_;
  bool written_ = false;
};

const submodules::LandItem* first_rebase(const LandPlan& plan) {
  for (const auto& row : plan.submodules)
    if (row.state == "rebase") return &row;
  return nullptr;
}

// A step refused for files in the way: what was not done and why, what to
// do about it, and what was done meanwhile.
struct InTheWay {
  std::string what, then, done;
};

InTheWay in_the_way(std::string what, const std::vector<std::string>& in_way, std::string done = {}) {
  const bool one = in_way.size() == 1;
  return {fmt::format("{}, for that would overwrite {}, which {} not committed there", what, fmt::join(in_way, ", "),
                      one ? "is" : "are"),
          fmt::format("Move {} aside there first.", one ? "it" : "them"), std::move(done)};
}

// What the checkout's switch to `target` would write over: files it has
// untracked or ignored that the branch the switch goes to tracks.
Result<std::vector<std::string>, CoreError> switch_in_the_way(const cv::git::Repo& repo, const std::string& target) {
  CV_TRY_ASSIGN(auto to, or_git(git::switch_target(repo, target)));
  if (!to) return std::vector<std::string>{};
  return or_git(repo.checkout_in_the_way(*to));
}

}  // namespace

void write_landed_records(const std::string& folder) {
  {
    platform::NamedMutex::Guard held(unwritten_lock);
    if (unwritten.empty()) return;
  }
  auto opened = cv::git::Repo::open(folder);
  if (!opened) return;
  const cv::git::Repo& repo = *opened;
  std::vector<Unwritten> list;
  {
    platform::NamedMutex::Guard held(unwritten_lock);
    auto it = unwritten.find(repo.root.string());
    if (it == unwritten.end()) return;
    list = std::move(it->second);
    unwritten.erase(it);
  }
  // Written, or moved on by a fetch meanwhile: either way done with.
  std::erase_if(list, [&](const Unwritten& u) {
    if (repo.update_ref(u.ref, u.tip, u.was)) return true;
    auto now = repo.rev_parse_verify(u.ref);
    return now && *now != u.was;
  });
  if (list.empty()) return;
  platform::NamedMutex::Guard held(unwritten_lock);
  auto& back = unwritten[repo.root.string()];
  // A landing since may have noted the same record anew: its note stands.
  for (auto& u : list)
    if (std::none_of(back.begin(), back.end(), [&](const Unwritten& b) { return b.ref == u.ref; }))
      back.push_back(std::move(u));
}

std::vector<std::string> tell_cut_short(Engine& engine, agent::NamedMutex& lock) {
  std::vector<CutShortTold> list;
  {
    platform::NamedMutex::Guard held(checkout_landings_lock);
    list.swap(untold);
  }
  std::vector<std::string> told;
  if (list.empty()) return told;
  auto held = agent::lock_named(lock);
  for (const auto& t : list) {
    auto s = engine.stream(t.stream);
    if (!s) continue;
    // Once in the timeline: a settling that finds the same again (the plan's
    // and the watch's, or a later start while it stays) adds nothing.
    bool said = false;
    for (const auto& e : (*s)->of_kind(model::KnownKind::Annotation)) {
      auto a = lib::decode_held<model::Annotation>(**s, e);
      if (a && a->target == t.target && a->text == t.text) said = true;
    }
    if (said) continue;
    if (engine.seal(t.stream, model::Annotation{t.target, t.text, std::nullopt}, id::new_txn(), agent::now_ms()))
      told.push_back(t.stream);
  }
  return told;
}

void take_off_leftover_landings(const cv::git::Repo& repo) {
  (void)settle_checkout_landing(repo);
  auto folders = cv::git::worktree_folders(repo);
  if (!folders) return;
  for (const auto& folder : *folders) (void)drop_leftover_landing(repo, folder);
  settle_kept_notes(repo, &*folders);
}

Result<LandCheckout, CoreError> stream_checkout(Engine& engine, agent::NamedMutex& lock, std::string_view stream) {
  std::string folder, branch, target;
  {
    auto held = agent::lock_named(lock);
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    if (!lib::authored_by(*s, engine.store, engine.account)) return err(lib::not_author(*s, engine.store, engine.account));
    CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
    if (!repo) return err(CoreError::refused("the stream has no checkout"));
    folder = *repo;
    CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
    if (!meta.branch) return err(CoreError::refused("the stream has no branch yet"));
    if (!meta.target) return err(CoreError::refused("the stream has no target branch"));
    branch = *meta.branch;
    target = *meta.target;
  }
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(folder)));
  // Names from the stream's events reach git as arguments: only names git
  // itself takes for branches.
  CV_TRY(or_git(check_name(repo.root, branch)));
  CV_TRY(or_git(check_name(repo.root, target)));
  return LandCheckout{std::move(repo), std::move(branch), std::move(target)};
}

Result<LandPlan, CoreError> land_plan(Engine& engine, agent::NamedMutex& lock, std::string_view stream) {
  CV_TRY_ASSIGN(LandCheckout c, stream_checkout(engine, lock, stream));
  LandPlan plan;
  plan.branch = c.branch;
  plan.target = c.target;
  plan.target_branch = c.target;
  CV_TRY_ASSIGN(auto remotes, or_git(c.repo.remotes()));
  if (auto on = split_remote(c.target, remotes)) {
    plan.remote = on->first;
    plan.target_branch = on->second;
    plan.local = false;
    if (auto fetched = c.repo.fetch_prune(plan.remote); !fetched)
      return err(CoreError::refused(fmt::format("cannot reach {}: {}", plan.remote, fetched.error().message())));
  }
  settle_kept_notes(c.repo);
  plan.cut_short = settle_checkout_landing(c.repo);
  CV_TRY_ASSIGN(auto head, or_git(c.repo.rev_parse_verify("refs/heads/" + c.branch)));
  if (!head) return err(CoreError::refused(fmt::format("the branch {} is not in the checkout", c.branch)));
  plan.head = head->str();
  if (!plan.local) {
    std::optional<std::string> push_said;
    std::optional<KeptRefusal> kept;
    {
      auto held = agent::lock_named(lock);
      CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
      push_said = git::push_refused(engine.store, c.repo.root, c.branch, plan.head);
      kept = kept_refusal(engine.store, *s);
    }
    // A refused push stands until the head moves on or the remote has it,
    // however it got there.
    if (push_said) {
      auto has = c.repo.is_ancestor(plan.head, fmt::format("refs/remotes/{}/{}", plan.remote, c.branch));
      if (has && *has) {
        auto held = agent::lock_named(lock);
        git::note_pushed(engine.store, c.repo.root, c.branch);
      } else {
        plan.refused_push = std::move(*push_said);
      }
    }
    // A refused landing stands until the head moves on or the target has it,
    // however it got there.
    if (kept) {
      auto has = c.repo.is_ancestor(plan.head, c.target);
      if (kept->head != plan.head || (has && *has)) forget_refused(engine, lock, stream);
      else plan.land_refused = std::move(kept->said);
    }
  }
  // A commit the target holds as a copy (the queue lands a rebased one) is
  // not the branch's to land again.
  CV_TRY_ASSIGN(plan.commits, or_git(c.repo.count_new_changes(c.target, plan.head)));
  CV_TRY_ASSIGN(plan.behind, or_git(c.repo.count_commits(plan.head, c.target)));
  CV_TRY_ASSIGN(auto on, or_git(c.repo.current_branch()));
  plan.on_branch = on && *on == c.branch;
  if (on) {
    plan.checkout_on = *on;
  } else {
    CV_TRY_ASSIGN(auto at, or_git(c.repo.head_oid()));
    if (at) plan.checkout_on = at->str().substr(0, 7);
  }
  if (!(on && *on == plan.target_branch)) {
    CV_TRY_ASSIGN(plan.target_held, or_git(git::held_elsewhere(c.repo, plan.target_branch)));
    if (plan.target_held) {
      CV_TRY_ASSIGN(plan.held_in, or_git(c.repo.checkout_of(plan.target_branch)));
      std::optional<std::string> kept;
      if (plan.held_in && drop_leftover_landing(c.repo, *plan.held_in, &kept)) {
        CV_TRY_ASSIGN(plan.target_held, or_git(git::held_elsewhere(c.repo, plan.target_branch)));
        CV_TRY_ASSIGN(plan.held_in, or_git(c.repo.checkout_of(plan.target_branch)));
      } else if (kept) {
        // Not a checkout to land in: the folder is the program's own.
        plan.target_held = std::move(kept);
        plan.held_in.reset();
      }
    }
    if (plan.target_held) {
      if (plan.held_in) {
        CV_TRY_ASSIGN(auto there, or_git(cv::git::Repo::open(*plan.held_in)));
        CV_TRY_ASSIGN(plan.held_dirty, or_git(there.has_tracked_changes()));
        if (plan.local) {
          CV_TRY_ASSIGN(plan.held_in_way, held_files_in_way(there, plan.head));
          if (!plan.held_in_way.empty()) plan.held_in_way_said = held_in_way_text(plan, false);
        }
      }
    }
  }
  if (plan.on_branch) {
    CV_TRY_ASSIGN(auto status, or_git(c.repo.status()));
    plan.dirty = !status.entries.empty();
  }

  review::ReviewStatus st;
  std::optional<StoppedRebase> stopped;
  {
    auto held = agent::lock_named(lock);
    CV_TRY_ASSIGN(st, review::review_status(engine, stream, agent::now_ms()));
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    stopped = stopped_rebase(engine.store, *s);
  }
  // Told while the branch and the target stand where it met them; the watch
  // pass takes the note back once either moved on (drop_moved_rebase).
  if (stopped && stopped->head == plan.head) {
    CV_TRY_ASSIGN(auto onto, or_git(c.repo.rev_parse_verify(c.target)));
    if (onto && onto->str() == stopped->onto) plan.rebase_stopped = std::move(stopped->files);
  }
  for (auto& gate : open_gates(st)) plan.blockers.push_back(std::move(gate));
  if (st.head && st.head->head != plan.head) plan.blockers.emplace_back(kUnseenCommits);
  if (plan.commits == 0)
    plan.blockers.push_back(fmt::format("{} has nothing that {} does not have.", c.branch, c.target));

  CV_TRY_ASSIGN(plan.submodules, or_git(submodules::land_submodules(c.repo, c.target, plan.head, true)));
  if (!st.lands_by_agent) {
    for (const auto& row : plan.submodules)
      if (row.state != "rebase")
        if (auto why = submodules::land_blocker(row)) plan.blockers.push_back(std::move(*why));
    // Without a recorded branch head, or with a policy that fails to
    // validate, no policy was read: its approvals are unknown, not none.
    if (st.head && !st.policy_error && st.approvals_needed == 0 && !plan.local) {
      plan.blockers.emplace_back(kNoApprovals);
      plan.unreviewed = true;
    }
  }
  plan.ready = plan.blockers.empty();
  plan.by_agent = st.lands_by_agent;
  plan.skill = st.land_skill;
  plan.landing = st.landing;
  return plan;
}

bool drop_moved_rebase(Engine& engine, agent::NamedMutex& lock, const cv::git::Repo& repo, std::string_view stream) {
  std::optional<StoppedRebase> stopped;
  std::string branch, target;
  {
    auto held = agent::lock_named(lock);
    auto s = engine.stream(stream);
    if (!s) return false;
    stopped = stopped_rebase(engine.store, **s);
    auto meta = engine.stream_meta(stream);
    if (!stopped || !meta || !meta->branch || !meta->target) return false;
    branch = *meta->branch;
    target = *meta->target;
  }
  if (!check_name(repo.root, branch) || !check_name(repo.root, target)) return false;
  auto head = repo.rev_parse_verify("refs/heads/" + branch);
  auto onto = repo.rev_parse_verify(target);
  // A git that fails says nothing of where they stand: the note stays.
  if (!head || !onto) return false;
  if (*head && (*head)->str() == stopped->head && *onto && (*onto)->str() == stopped->onto) return false;
  auto held = agent::lock_named(lock);
  auto s = engine.stream(stream);
  if (!s) return false;
  // Unless a rebase since kept a new one.
  auto now = stopped_rebase(engine.store, **s);
  if (!now || now->head != stopped->head || now->onto != stopped->onto) return false;
  forget_stopped_rebase(engine.store, **s);
  return true;
}

std::string held_in_way_text(const LandPlan& plan, bool refused) {
  const bool one = plan.held_in_way.size() == 1;
  return fmt::format(
      "{} is checked out in {}, where landing would overwrite {}, which {} not committed there, so {}. "
      "Commit {} or put {} aside there first, or switch that checkout to another branch.",
      plan.target_branch, plan.held_in.value_or(""), fmt::join(plan.held_in_way, ", "), one ? "is" : "are",
      refused ? "nothing landed" : "it cannot land yet", one ? "it" : "them", one ? "it" : "them");
}

std::vector<std::string> open_gates(const review::ReviewStatus& st) {
  std::vector<std::string> open;
  for (const auto& g : st.gates)
    if (g.state != "pass") open.push_back(g.detail ? fmt::format("{}: {}", g.label, *g.detail) : g.label);
  return open;
}

Result<LandOutcome, CoreError> land_stream(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                           bool switch_after) {
  CV_TRY_ASSIGN(LandPlan plan, land_plan(engine, lock, stream));
  if (!plan.ready) return err(CoreError::refused(not_ready(plan)));
  if (plan.by_agent)
    return err(CoreError::refused("the project lands through its landing skill; the stream's agent does it"));
  if (plan.behind != 0)
    return err(CoreError::refused(
        fmt::format("{} moved since {} left it; rebase onto it first", plan.target, plan.branch)));
  if (const auto* row = first_rebase(plan))
    return err(CoreError::refused(fmt::format("{} moved since the branch left it; rebase first", row->target)));

  CV_TRY_ASSIGN(LandCheckout c, stream_checkout(engine, lock, stream));
  CV_TRY_ASSIGN(auto held, hold_checkout(engine, lock, c.repo, stream, fmt::format("the landing of {}", plan.branch)));
  CV_TRY_ASSIGN(auto old, or_git(c.repo.rev_parse_verify(plan.target)));
  if (auto moved = submodules::land_fast_forwards(c.repo, plan.submodules); !moved)
    return err(CoreError::refused(moved.error()));

  std::optional<std::string> unrecorded;
  if (!plan.local) {
    auto pushed = c.repo.push_with_lease(plan.remote, plan.head, plan.target_branch, old ? old->str() : "");
    std::string tip;
    // Asked again either way: another computer of the author may have pushed
    // the same commits, and a remote that took the push may have put its
    // branch back since.
    const AfterPush after = after_push(c.repo, plan, plan.head, old, &tip);
    if (after != AfterPush::HasHead) {
      if (pushed) {
        record_remote(c.repo, plan, plan.head, tip);
        return err(CoreError::refused(not_kept(plan, after, tip)));
      }
      keep_if_refused(engine, lock, stream, plan, pushed.error(), after);
      return err(CoreError::refused(push_refused(plan, pushed.error(), after)));
    }
    forget_refused(engine, lock, stream);
    unrecorded = record_landing(c.repo, plan, tip);
  } else {
    CV_TRY_ASSIGN(auto on, or_git(c.repo.current_branch()));
    CV_TRY_ASSIGN(auto holder, or_git(c.repo.checkout_of(plan.target_branch)));
    if (on && *on == plan.target_branch) {
      CV_TRY(or_git(c.repo.merge_ff_only(plan.head)));
    } else if (holder) {
      // Another worktree stands on the target: its files move with it, as a
      // fast-forward there does, or it would show the landing undone as its
      // own staged changes.
      std::optional<cv::git::GitError> failed;
      auto there = cv::git::Repo::open(*holder);
      if (there) {
        CV_TRY(no_operation_there(plan, *there));
        if (!plan.held_in_way.empty()) return err(CoreError::refused(held_in_way_text(plan, true)));
      }
      if (!there) failed = there.error();
      else if (auto moved = there->merge_ff_only_quiet(plan.head); !moved) failed = moved.error();
      if (failed) {
        const auto* run = failed->as<cv::git::GitError::Failed>();
        return err(CoreError::refused(fmt::format(
            "{} is checked out in {}, whose files could not move with it, so nothing landed. What git said: {}",
            plan.target_branch, *holder, run && !run->stderr_text.empty() ? run->stderr_text : failed->message())));
      }
    } else {
      CV_TRY_ASSIGN(auto new_id, or_git(cv::git::Oid::parse(plan.head)));
      if (auto moved = c.repo.update_ref("refs/heads/" + plan.target_branch, new_id, old); !moved)
        return err(CoreError::refused(
            fmt::format("{} moved while landing, so nothing landed: {}", plan.target_branch, moved.error().message())));
    }
  }
  CV_TRY(watch_pass(engine, lock, c));

  LandOutcome out{plan.head, plan.target, false};
  if (switch_after && plan.on_branch && !plan.dirty) {
    // Another worktree on the target keeps this one off it; git would refuse
    // the switch in the same words.
    out.again = stood_on(c.repo, plan.target_branch);
    if (plan.target_held) {
      out.stays = fmt::format("This checkout stays on {}: {}.", plan.branch, *plan.target_held);
    } else if (auto in_way = switch_in_the_way(c.repo, plan.target); in_way && !in_way->empty()) {
      const auto told = in_the_way(
          fmt::format("This checkout stays on {} and was not switched to {}", plan.branch, plan.target_branch),
          *in_way);
      out.stays = fmt::format("{}. {}", told.what, told.then);
    } else if (auto moved = c.repo.switch_branch(plan.target); !moved) {
      out.stays = fmt::format("This checkout stays on {}: switching to {} failed: {}", plan.branch,
                              plan.target_branch, moved.error().message());
    } else {
      const bool current = plan.local || c.repo.pull_ff_only().ok();
      if (current) {
        CV_TRY(watch_pass(engine, lock, c));
        out.switched = is_on(c.repo, plan.target_branch);
      }
    }
  }
  if (unrecorded) out.stays = out.stays ? fmt::format("{} {}", *out.stays, *unrecorded) : *unrecorded;
  return out;
}

namespace {

// Landing by hand moves the checkout off the stream's branch first; a step
// that fails sends it back there, and its sentence says where it stands.
// Where another worktree holds the target, the steps run in that worktree
// (`at`), nothing switches and nothing needs to go back. A checkout that
// stays where it is without another worktree on the target gets one of its
// own for the landing (`beside`), named to nobody, for it is gone after.
class HandRoad {
 public:
  HandRoad(const LandCheckout& c, const LandPlan& plan, const cv::git::Repo& at, bool beside = false)
      : c_(c), plan_(plan), at_(at), beside_(beside) {}

  bool elsewhere() const { return &at_ != &c_.repo; }
  const cv::git::Repo& at() const { return at_; }
  // " in {folder}" after a step's name when it runs in the other worktree.
  std::string in() const {
    return elsewhere() && !beside_ ? fmt::format(" in {}", at_.root.string()) : std::string();
  }
  // The branch (or commit) the checkout was on.
  std::string was() const { return from_ ? *from_ : from_head_.substr(0, 7); }

  // Where the checkout is now and which branch it goes back to.
  Result<void, CoreError> remember() {
    CV_TRY_ASSIGN(from_, or_git(c_.repo.current_branch()));
    CV_TRY_ASSIGN(auto head, or_git(c_.repo.head_oid()));
    if (head) from_head_ = head->str();
    return Ok{};
  }

  cv::git::GitResult<std::string> step(const char* kind, std::string branch = {}) const {
    return git::sync_submodules(at_.root.string(), git::GitAction{kind, std::move(branch), {}});
  }

  // `what` failed: the checkout goes back, and the sentence says so, after
  // what was `done` meanwhile and with `then` after it.
  CoreError stop(std::string_view what, std::string_view then = {}, std::string_view done = {}) const {
    std::string where = go_back();
    if (!done.empty()) where = fmt::format("{}, and {}", done, where);
    return CoreError::refused(then.empty() ? fmt::format("{}, so nothing landed; {}", what, where)
                                           : fmt::format("{}, so nothing landed; {}. {}", what, where, then));
  }

  static std::string said(const cv::git::GitError& e) { return "What git said: " + e.message(); }

  CoreError stop(const InTheWay& w) const { return stop(w.what, w.then, w.done); }

  std::string go_back() const {
    const std::string& target = plan_.target_branch;
    if (beside_) return fmt::format("the checkout stays on {}", was());
    if (elsewhere()) return fmt::format("{} stays on {}", at_.root.string(), target);
    return switch_back(c_.repo, target, from_, from_head_);
  }
  // Where the checkout goes back to: its branch, else the commit it was on.
  const std::optional<std::string>& from() const { return from_; }
  const std::string& from_head() const { return from_head_; }

 private:
  const LandCheckout& c_;
  const LandPlan& plan_;
  const cv::git::Repo& at_;
  bool beside_;
  std::optional<std::string> from_;
  std::string from_head_;
};

// The message git gives a merge of the branch by its name, or of the planned
// commit by its id once the branch has gone past it: the branch did not land.
std::string merge_message(const LandPlan& plan, bool at_tip) {
  const bool plain = plan.target_branch == "main" || plan.target_branch == "master";
  const std::string what =
      at_tip ? fmt::format("branch '{}'", plan.branch) : fmt::format("commit '{}'", plan.head);
  return plain ? fmt::format("Merge {}", what) : fmt::format("Merge {} into {}", what, plan.target_branch);
}

// What of the branch the landing left on it, as a sentence; empty when all of
// it landed.
std::string left_on_branch(const cv::git::Repo& at, const LandPlan& plan, std::string_view landed) {
  auto later = at.count_commits(landed, "refs/heads/" + plan.branch);
  if (!later || *later == 0) return {};
  const bool one = *later == 1;
  return fmt::format("{} later commit{} of {} did not land and stay{} on it.", *later, one ? "" : "s", plan.branch,
                     one ? "s" : "");
}

// Whether `commit`, where the target stands after the landing's merge, is
// that merge itself: the reviewed `head` where it is a fast-forward from
// `found`, or a commit on exactly those two with the merge's `tree`. A hook
// git runs with the merge (post-merge) may have made it anything, the same
// parents on another tree too, and only the merge itself is pushed.
bool is_the_merge(const cv::git::Repo& at, std::string_view commit, std::string_view found, std::string_view head,
                  const cv::git::Oid& tree) {
  if (!merged_onto(at, commit, found, head)) return false;
  if (commit == head) {
    auto forward = at.is_ancestor(found, head);
    return forward && *forward;
  }
  auto made = at.tree_of(commit);
  return made && *made == tree;
}

// Puts the target back on `old` after the landing's merge: reset --keep
// where the checkout stands on it, else its ref alone. git's text where
// that failed.
std::optional<std::string> undo_merge(const cv::git::Repo& at, const std::string& target, const cv::git::Oid& old) {
  auto on = at.current_branch();
  if (!on) return on.error().message();
  if (*on && **on == target) {
    auto undone = at.reset_keep(old.str());
    return undone ? std::nullopt : std::optional(undone.error().message());
  }
  const std::string ref = "refs/heads/" + target;
  auto now = at.rev_parse_verify(ref);
  if (!now) return now.error().message();
  auto undone = at.update_ref(ref, old, *now);
  return undone ? std::nullopt : std::optional(undone.error().message());
}

// What the hooks git runs with the push (pre-push) did to the target in
// `at` (`where` names it after the branch): moved back along the merge's
// history with the files and the index still the merge's, it is put back on
// the merge that landed, else left as they made it; told either way. None
// where it stands on that merge.
std::optional<std::string> after_push_hooks(const cv::git::Repo& at, const LandPlan& plan, std::string_view landed,
                                            std::string_view found, std::string_view where) {
  const std::string& target = plan.target_branch;
  const std::string ref = "refs/heads/" + target;
  auto now = at.rev_parse_verify(ref);
  auto on = at.current_branch();
  if (!now || !on) return std::nullopt;
  const bool on_target = *on && **on == target;
  if (on_target && *now && (*now)->str() == landed) return std::nullopt;
  const std::string left =
      fmt::format("it is left as the hook made it; {}'s {} is on {}, which landed", plan.remote, target, landed.substr(0, 7));
  if (!on_target)
    return fmt::format("A hook took {} off {} while it was pushed; {}.",
                       where.empty() ? std::string("the checkout") : std::string(where.substr(4)), target, left);
  if (!*now) return fmt::format("A hook deleted {}{} while it was pushed; {}.", target, where, left);
  const std::string moved = (*now)->str();
  auto back = at.is_ancestor(moved, landed);
  auto as_merged = at.stands_as_merged(found, plan.head);
  auto id = cv::git::Oid::parse(landed);
  if (back && *back && as_merged && *as_merged && id && at.update_ref(ref, *id, *now))
    return fmt::format("A hook moved {}{} back to {} while it was pushed; it is on {}, which landed, again.", target,
                       where, moved.substr(0, 7), landed.substr(0, 7));
  return fmt::format("A hook moved {}{} to {} while it was pushed; {}.", target, where, moved.substr(0, 7), left);
}

// Only the policy that names no way to land may stand in the way: the hand
// road takes nothing else upon itself.
Result<void, CoreError> by_hand_refusals(const LandPlan& plan) {
  if (plan.by_agent)
    return err(CoreError::refused("the project lands through its landing skill; the stream's agent does it"));
  if (plan.local)
    return err(CoreError::refused(
        fmt::format("{} is on no remote, so there is nothing to push; Land on {} lands it", plan.target, plan.target)));
  std::vector<std::string> left;
  for (const auto& b : plan.blockers)
    if (b != kNoApprovals) left.push_back(b);
  if (!left.empty()) return err(CoreError::refused(fmt::format("not ready to land: {}", fmt::join(left, " "))));
  std::vector<std::string> subs;
  for (const auto& row : plan.submodules)
    if (row.state != "landed") subs.push_back(row.path);
  if (!subs.empty())
    return err(CoreError::refused(fmt::format(
        "the branch records commits of {} that their own targets lack; land those first, for landing by hand "
        "merges and pushes this repository alone",
        fmt::join(subs, ", "))));
  return Ok{};
}

// The worktree that holds the target takes the merge only as it stands
// clean: its own changes would go into the merge commit, and taking back a
// failed merge would abort an operation of its own.
Result<void, CoreError> holder_refusals(const LandPlan& plan, const cv::git::Repo& there) {
  const std::string folder = there.root.string();
  CV_TRY(no_operation_there(plan, there));
  CV_TRY_ASSIGN(bool dirty, or_git(there.has_tracked_changes()));
  if (dirty)
    return err(CoreError::refused(fmt::format(
        "{} is checked out in {}, which has uncommitted changes, so nothing landed; commit them or put them aside "
        "there first, or switch that checkout to another branch",
        plan.target_branch, folder)));
  return Ok{};
}

// A worktree of the checkout's repository on the target branch, in a
// private folder, for a landing that leaves the checkout where it is;
// removed with the folder when it goes.
class BesideWorktree {
 public:
  static Result<BesideWorktree, CoreError> add(const cv::git::Repo& repo, const std::string& branch) {
    CV_TRY_ASSIGN(auto folder, or_git(cv::git::temp_folder()));
    BesideWorktree made(repo.root, folder);
    // The local branch, or one made from the remote's of that name.
    if (auto added = cv::git::run(repo.root, {"worktree", "add", "--quiet", (folder / "land").string(), branch});
        !added)
      return err(CoreError::refused(fmt::format("{} could not be checked out beside this checkout, so nothing landed. "
                                                "What git said: {}",
                                                branch, added.error().message())));
    CV_TRY_ASSIGN(auto opened, or_git(cv::git::Repo::open(folder / "land")));
    made.repo_ = std::move(opened);
    return made;
  }
  BesideWorktree(BesideWorktree&& o) noexcept
      : root_(std::move(o.root_)), folder_(std::exchange(o.folder_, {})), repo_(std::move(o.repo_)) {}
  BesideWorktree& operator=(BesideWorktree&&) = delete;
  ~BesideWorktree() {
    if (!folder_.empty()) remove_landing_worktree(root_, folder_);
  }
  const cv::git::Repo& repo() const { return *repo_; }
  // Noted with what the landing's steps left in its worktree so far.
  void note(LandingNote n) const {
    n.left = left_by_landing(folder_ / "land");
    write_note(folder_ / kLandingNote, n);
  }

 private:
  BesideWorktree(std::filesystem::path root, std::filesystem::path folder)
      : root_(std::move(root)), folder_(std::move(folder)) {}
  std::filesystem::path root_, folder_;
  std::optional<cv::git::Repo> repo_;
};

}  // namespace

Result<LandOutcome, CoreError> land_by_hand(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                            bool switch_after,
                                            const std::function<void(std::string_view)>& progress) {
  CV_TRY_ASSIGN(LandPlan plan, land_plan(engine, lock, stream));
  CV_TRY(by_hand_refusals(plan));
  // Held where no landing can be made: neither a switch nor a worktree
  // beside this checkout can stand on the target then.
  if (plan.target_held && !plan.held_in)
    return err(CoreError::refused(
        fmt::format("{} is held, so nothing landed: {}", plan.target_branch, *plan.target_held)));
  CV_TRY_ASSIGN(LandCheckout c, stream_checkout(engine, lock, stream));
  std::optional<cv::git::Repo> there;
  std::optional<BesideWorktree> beside;
  if (plan.held_in) {
    CV_TRY_ASSIGN(auto opened, or_git(cv::git::Repo::open(*plan.held_in)));
    there = std::move(opened);
    CV_TRY(holder_refusals(plan, *there));
  } else if (switch_after) {
    CV_TRY_ASSIGN(bool dirty, or_git(c.repo.has_tracked_changes()));
    if (dirty) return err(CoreError::refused("commit or put aside the uncommitted changes first"));
  } else {
    CV_TRY_ASSIGN(auto made, BesideWorktree::add(c.repo, plan.target_branch));
    beside.emplace(std::move(made));
  }
  HandRoad road(c, plan, there ? *there : beside ? beside->repo() : c.repo, beside.has_value());
  const cv::git::Repo& at = road.at();
  CV_TRY_ASSIGN(auto held, hold_checkout(engine, lock, at, stream, fmt::format("the landing of {}", plan.branch)));
  CV_TRY(road.remember());
  std::optional<CheckoutNote> in_checkout;
  if (!road.elsewhere()) in_checkout.emplace(c.repo, stream);
  const bool again = stood_on(c.repo, plan.target_branch);
  const std::string& target = plan.target_branch;
  std::string landed, remote_at, found;
  {
    // The steps a user takes in the Git tab, with the repository's hooks.
    const cv::git::UsersOwnGit own;
    if (!road.elsewhere()) {
      CV_TRY_ASSIGN(auto in_way, switch_in_the_way(c.repo, plan.target));
      if (!in_way.empty()) {
        const auto told = in_the_way(fmt::format("the checkout was not switched to {}", target), in_way);
        return err(CoreError::refused(
            fmt::format("{}, so nothing landed; the checkout stays on {}. {}", told.what, road.was(), told.then)));
      }
      // Noted before the switch: a run cut short from here on leaves the
      // checkout on the target, to be sent back.
      if (auto found = c.repo.rev_parse_verify(plan.target); found && *found) {
        LandingNote first;
        first.branch = target;
        first.remote = plan.remote;
        first.found = (*found)->str();
        first.head = plan.head;
        in_checkout->note(first, road.from(), road.from_head());
      }
      progress(fmt::format("Switching to {}\u2026", target));
      // A hook that hung after git moved the checkout leaves it on the
      // target, as the switch's answer says.
      if (auto r = road.step("switch", plan.target); !r)
        return err(CoreError::refused(
            fmt::format("switching to {} failed, so nothing landed. {}", target, HandRoad::said(r.error()))));
    }

    const auto unpulled = at.rev_parse_verify("refs/heads/" + target);
    // The pull's fast-forward may not write over a file that origin's commits
    // add where the checkout has one untracked or ignored: named here, as the
    // merge's are, before anything moves (the pull keeps them all the same).
    if (auto forward = at.is_ancestor("HEAD", plan.target); forward && *forward) {
      CV_TRY_ASSIGN(auto in_way, or_git(at.merge_in_the_way(plan.target)));
      if (!in_way.empty()) return err(road.stop(in_the_way(fmt::format("{}{} was not pulled from {}", target,
                                                                         road.in(), plan.remote), in_way)));
    }
    progress(fmt::format("Pulling {} from {}\u2026", target, plan.remote));
    if (auto r = road.step("pull"); !r)
      return err(road.stop(fmt::format("pulling {} from {}{} failed", target, plan.remote, road.in()),
                           HandRoad::said(r.error())));
    // The lease and the merge start from the remote's commit: a local target
    // with commits of its own, or following another upstream, would push
    // more than the stream.
    auto old = at.rev_parse_verify(plan.target);
    auto here = at.head_oid();
    if (!old || !*old) return err(road.stop(fmt::format("{} cannot be read", plan.target)));
    found = (*old)->str();
    if (!here || !*here || **here != **old) {
      auto own_commits = at.count_commits(plan.target, "HEAD");
      if (own_commits && *own_commits > 0) {
        const bool one = *own_commits == 1;
        return err(road.stop(
            fmt::format("{}{} has {} that {} does not have", target, road.elsewhere() ? road.in() : " in the checkout",
                        one ? std::string("1 commit") : fmt::format("{} commits", *own_commits), plan.target),
            fmt::format("Push {0} or take {0} off first, so that only the stream's work lands.", one ? "it" : "them")));
      }
      return err(road.stop(fmt::format("pulling did not bring {} up to {}", target, plan.target),
                           fmt::format("Let {} follow {} first.", target, plan.target)));
    }

    progress(fmt::format("Merging {} into {}\u2026", plan.branch, target));
    LandingNote noted;
    noted.branch = target;
    noted.remote = plan.remote;
    noted.found = (*old)->str();
    noted.head = plan.head;
    const auto note = [&] {
      if (beside) beside->note(noted);
      if (in_checkout) in_checkout->note(noted, road.from(), road.from_head());
    };
    note();
    const auto before = submodules::recorded(at);
    // The commit the plan (and any approval) was for, not whatever the branch
    // points at by now: a commit made meanwhile stays on the branch.
    CV_TRY_ASSIGN(auto in_way, or_git(at.merge_in_the_way(plan.head)));
    if (!in_way.empty()) {
      const bool pulled = unpulled && *unpulled && **unpulled != **old;
      return err(road.stop(in_the_way(fmt::format("{} was not merged into {}{}", plan.branch, target, road.in()), in_way,
                                      pulled ? fmt::format("the pull brought {} up to {}", target, plan.target)
                                             : std::string())));
    }
    // What the merge writes, read before git's hooks for it run.
    auto merge_tree = at.merged_tree((*old)->str(), plan.head);
    if (!merge_tree)
      return err(road.stop(fmt::format("merging {} into {}{} failed", plan.branch, target, road.in()),
                           HandRoad::said(merge_tree.error())));
    const auto tip = at.rev_parse_verify("refs/heads/" + plan.branch);
    const bool at_tip = !tip || !*tip || (*tip)->str() == plan.head;
    auto merged = at.merge_as(plan.head, merge_message(plan, at_tip));
    if (!merged || !merged->empty()) {
      const bool begun = [&] {
        auto op = at.in_progress();
        return op && *op && at.abort_op().ok();
      }();
      const std::string_view taken_back = begun ? "the merge is taken back" : "";
      if (!merged)
        return err(road.stop(fmt::format("merging {} into {}{} failed", plan.branch, target, road.in()),
                             HandRoad::said(merged.error()), taken_back));
      return err(road.stop(
          fmt::format("merging {} into {}{} conflicts in {}", plan.branch, target, road.in(), fmt::join(*merged, ", ")),
          fmt::format("Rebase {} onto {} first, or merge it by hand.", plan.branch, plan.target), taken_back));
    }
    submodules::move_along(at, before);
    auto head = at.head_oid();
    if (!head || !*head) return err(road.stop(fmt::format("{} cannot be read after the merge", target)));
    landed = (*head)->str();
    const auto made = at.rev_parse_verify("refs/heads/" + target);
    const auto on = at.current_branch();
    const bool on_target = on && *on && **on == target;
    if (!on_target || !made || !*made || (*made)->str() != landed ||
        !is_the_merge(at, landed, (*old)->str(), plan.head, merge_tree->tree)) {
      const std::string stood =
          !on_target ? fmt::format("the checkout{} was no longer on {} after it", road.in(), target)
                     : fmt::format("{} stood on {} after it, which is not that merge alone", target, landed.substr(0, 7));
      const auto failed = undo_merge(at, target, **old);
      return err(road.stop(
          fmt::format("a hook changed the merge of {} into {}{}: {}", plan.branch, target, road.in(), stood),
          "Only the merge itself is pushed: see what the repository's hooks do when git merges (post-merge, for "
          "one), then land again.",
          failed ? fmt::format("the merge stays on {}{}, for taking it back failed: {}", target,
                               road.elsewhere() ? road.in() : " in the checkout", *failed)
                 : std::string("the merge is taken back")));
    }
    noted.merge = landed;
    note();

    progress(fmt::format("Pushing {} to {}\u2026", target, plan.remote));
    auto pushed = at.push_with_lease(plan.remote, landed, target, (*old)->str());
    remote_at.clear();
    // The remote is asked again either way: a push that failed after the
    // remote took it (a hook or a stall while git wrote its own refs) has
    // landed, the merge staying as the remote has it; one it took and then
    // put back (a hook of its own) has not.
    const AfterPush after = after_push(at, plan, landed, *old, &remote_at);
    if (after != AfterPush::HasHead) {
      // The record the push wrote goes first: while it names the merge, the
      // watch reads the stream's commits as landed for good.
      if (pushed) record_remote(c.repo, plan, landed, remote_at);
      const auto failed = undo_merge(at, target, **old);
      const std::string where = road.go_back();
      const std::string taken_back =
          !failed ? fmt::format(" The merge is taken back, and {}.", where)
                  : fmt::format(" The merge stays on {}{}, for taking it back failed: {}; {}.", target,
                                road.elsewhere() ? road.in() : " in the checkout", *failed, where);
      if (pushed) return err(CoreError::refused(not_kept(plan, after, remote_at, taken_back)));
      keep_if_refused(engine, lock, stream, plan, pushed.error(), after);
      return err(CoreError::refused(push_refused(plan, pushed.error(), after, taken_back)));
    }
    forget_refused(engine, lock, stream);
  }
  // The program's own git from here: the hooks have had their turn.
  const auto hooked = after_push_hooks(at, plan, landed, found,
                                       road.elsewhere() ? road.in() : std::string(" in the checkout"));
  const auto unrecorded = record_landing(c.repo, plan, remote_at);
  CV_TRY(watch_pass(engine, lock, c));
  std::string left = left_on_branch(at, plan, landed);
  for (const auto& more : {hooked, unrecorded})
    if (more) left = left.empty() ? *more : fmt::format("{} {}", left, *more);
  if (!road.elsewhere())
    return LandOutcome{landed, plan.target, is_on(c.repo, target), left.empty() ? std::nullopt : std::optional(left),
                       again};
  LandOutcome out{landed, plan.target, false};
  out.stays = beside ? fmt::format("This checkout stays on {}: the merge was made beside it.{}", road.was(),
                                   left.empty() ? "" : " " + left)
                     : fmt::format("The merge was made in {}, where {} is checked out; this checkout is as it was.{}",
                                   at.root.string(), target, left.empty() ? "" : " " + left);
  return out;
}

Result<std::vector<std::string>, CoreError> rebase_stream(Engine& engine, agent::NamedMutex& lock,
                                                         std::string_view stream) {
  CV_TRY_ASSIGN(LandPlan plan, land_plan(engine, lock, stream));
  if (!plan.on_branch) return err(CoreError::refused(fmt::format("check out {} first", plan.branch)));
  if (plan.dirty) return err(CoreError::refused("commit or put aside the uncommitted changes first"));
  CV_TRY_ASSIGN(LandCheckout c, stream_checkout(engine, lock, stream));
  CV_TRY_ASSIGN(auto held, hold_checkout(engine, lock, c.repo, stream,
                                         fmt::format("the rebase of {} onto {}", plan.branch, plan.target)));
  CV_TRY_ASSIGN(auto in_way, or_git(c.repo.rebase_in_the_way(plan.target)));
  if (!in_way.empty()) {
    const auto told = in_the_way(fmt::format("{} was not rebased onto {}", plan.branch, plan.target), in_way);
    return err(CoreError::refused(fmt::format("{}, so nothing landed. {}", told.what, told.then)));
  }
  CV_TRY_ASSIGN(auto onto, or_git(c.repo.rev_parse_verify(plan.target)));
  CV_TRY_ASSIGN(auto conflicts, or_git(submodules::rebase_with_submodules_clear(c.repo, plan.target)));
  {
    // Taken back, the rebase leaves nothing in git: kept for the other pages.
    auto locked = agent::lock_named(lock);
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    if (conflicts.empty() || !onto) forget_stopped_rebase(engine.store, *s);
    else keep_stopped_rebase(engine.store, *s, {plan.head, onto->str(), conflicts});
  }
  CV_TRY(watch_pass(engine, lock, c));
  return conflicts;
}

std::string landing_note(const LandPlan& plan,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& branch_of) {
  std::string note = fmt::format("{} commits land from {} onto {}.", plan.commits, plan.branch, plan.target);
  std::vector<std::string> lines;
  for (const auto& row : plan.submodules) {
    if (row.state == "landed") continue;
    std::string on = "no branch";
    for (const auto& [path, branch] : branch_of)
      if (path == row.path && branch) on = "branch " + *branch;
    const std::string onto = row.target.empty() ? std::string("no target branch")
                                                : fmt::format("{} commits onto {}", row.commits, row.target);
    lines.push_back(fmt::format("{} (commit {}, on {}, {})", row.path, row.commit.substr(0, 10), on, onto));
  }
  if (!lines.empty())
    note += fmt::format(
        " The branch records commits in {} submodules, which land with it, each on its own target: {}.",
        lines.size(), fmt::join(lines, "; "));
  return note;
}

Result<review::CheckJob, CoreError> start_landing(Engine& engine, agent::NamedMutex& lock, std::string_view stream) {
  CV_TRY_ASSIGN(LandPlan plan, land_plan(engine, lock, stream));
  if (!plan.by_agent)
    return err(CoreError::refused("the policy names no landing skill ([land]); Corvane lands the stream itself"));
  if (!plan.ready) return err(CoreError::refused(not_ready(plan)));
  review::CheckJob job;
  {
    auto held = agent::lock_named(lock);
    CV_TRY_ASSIGN(job, review::run_check(engine, stream, "landing"));
  }
  CV_TRY_ASSIGN(LandCheckout c, stream_checkout(engine, lock, stream));
  std::vector<std::string> paths;
  for (const auto& row : plan.submodules)
    if (row.state != "landed") paths.push_back(row.path);
  std::vector<std::pair<std::string, std::optional<std::string>>> branch_of;
  if (!paths.empty())
    for (auto& b : git::submodule_status(c.repo.root.string(), paths)) branch_of.emplace_back(b.path, b.branch);
  job.note = landing_note(plan, branch_of);
  return job;
}

Result<void, CoreError> refresh_after_landing(Engine& engine, agent::NamedMutex& lock, std::string_view stream) {
  CV_TRY_ASSIGN(LandCheckout c, stream_checkout(engine, lock, stream));
  if (c.target.find('/') != std::string::npos) {
    CV_TRY_ASSIGN(auto remotes, or_git(c.repo.remotes()));
    if (auto on = split_remote(c.target, remotes)) (void)c.repo.fetch_prune(on->first);
  }
  return watch_pass(engine, lock, c);
}

}  // namespace cv::core::land
