#include "cv/core/sync/mirror.h"

#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/file_list.h"
#include "cv/git/ref_values.h"
#include "cv/git/refs_corvane.h"
#include "cv/git/repo.h"
#include "cv/platform/thread.h"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace cv::core::sync_pass {

const std::string_view kNotSharedNow =
    "the team server does not hold this stream, or does not share it with you now, so its changes did not come; "
    "what you write on it waits on this computer and is sent once the server shares it with you again";

namespace {

using sync::SyncError;

constexpr const char* kSignatureKey = "mirror.pushed.corvane:";
constexpr std::size_t kRefsPerRun = 1000;

struct Candidate {
  std::string stream;
  std::string repo;
  std::optional<std::string> signature;
  std::optional<std::string> branch;
};

std::string bearer(const sync::TeamClient& server) { return "Authorization: Bearer " + server.server.token; }

std::string forced(const std::string& ref) { return "+" + ref + ":" + ref; }

// A server that stops answering reads as one that cannot be reached, as a
// team request past its deadline does.
SyncError mirror_error(const cv::git::GitError& e) {
  if (const auto* late = e.as<cv::git::GitError::TimedOut>()) {
    if (late->stalled)
      return SyncError::unreachable(fmt::format("the snapshot mirror gave no answer within {} seconds", late->seconds));
    return SyncError::unreachable(
        fmt::format("the snapshot mirror's transfer did not end within {} minutes", late->seconds / 60));
  }
  return SyncError::refused("snapshot mirror: " + e.message());
}

// A fetch the mirror answers with "no such repository" (git's "repository
// '...' not found", or the HTTP status itself): the server does not hold the
// stream, or holds it but not for this account, as after it lost its data
// and before the author invited again. Said in words first, git's after.
SyncError fetch_error(const cv::git::GitError& e) {
  const std::string& said = e.message();
  const bool missing = (said.find("repository '") != std::string::npos && said.find("' not found") != std::string::npos) ||
                       said.find("returned error: 404") != std::string::npos ||
                       said.find("returned error: 403") != std::string::npos;
  if (!missing) return mirror_error(e);
  return SyncError::refused("snapshot mirror: " + std::string(kNotSharedNow) + " (git: " + said + ")");
}

// The stored mark names the server the refs went to: what reached one
// server says nothing of another.
std::string pushed_mark(const sync::TeamClient& server, const std::string& signature) {
  return server.server.url + " " + signature;
}

// How long a command waits for a snapshot fetch: git's own transfer has no
// limit, and a server that hangs would hold the page's calls as long.
constexpr auto kFetchWait = std::chrono::seconds(5);

using Fetched = Result<void, SyncError>;

// The fetches under way, one per checkout, server and stream: a command that
// asks while one runs waits on it rather than starting a second git beside
// it. Never destroyed, as a fetch left running may end after the program's
// statics are gone.
struct Fetches {
  std::mutex mutex;
  std::map<std::string, std::shared_future<Fetched>> running;
};
Fetches& fetches() {
  static auto* all = new Fetches;
  return *all;
}

Fetched fetch_refs(const std::string& folder, const std::string& url, const std::string& header,
                   const std::string& stream) {
  auto repo = cv::git::Repo::open(folder);
  if (!repo) return cv::err(SyncError::core("git: " + repo.error().message()));
  const std::string s = cv::git::review::streams_ref(stream);
  const std::string h = cv::git::review::heads_ref(stream);
  (void)repo->fetch_quiet(url, {forced(cv::git::review::branches_ref(stream))}, header);
  if (repo->fetch_quiet(url, {forced(s), forced(h)}, header)) return {};
  // One at a time; the former names only where the new ones failed, so a
  // fresh ref is never overwritten by a stale one of the old name.
  std::optional<cv::git::GitError> first;
  bool any = false;
  auto one = [&](const std::string& refspec) {
    auto got = repo->fetch_quiet(url, {refspec}, header);
    if (got) any = true;
    else if (!first) first = got.error();
    return got.ok();
  };
  if (!one(forced(s))) one("+refs/morrowfell/streams/" + stream + ":" + s);
  if (!one(forced(h))) one("+refs/morrowfell/heads/" + stream + ":" + h);
  if (!any) return cv::err(fetch_error(*first));
  return {};
}

// The fetch on a thread of its own, waited for at most kFetchWait; one that
// outlasts the wait goes on, and a later ask waits on it again.
Fetched fetch_within_wait(const std::string& folder, const std::string& url, const std::string& header,
                          const std::string& stream) {
  std::shared_future<Fetched> done;
  {
    Fetches& all = fetches();
    std::lock_guard hold(all.mutex);
    auto& slot = all.running[folder + "\n" + url + "\n" + stream];
    if (!slot.valid() || slot.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      auto promise = std::make_shared<std::promise<Fetched>>();
      slot = promise->get_future().share();
      try {
        platform::start_thread("snapshot-fetch", [promise, folder, url, header, stream] {
          promise->set_value(fetch_refs(folder, url, header, stream));
        }).detach();
      } catch (const std::system_error&) {
        promise->set_value(fetch_refs(folder, url, header, stream));
      }
    }
    done = slot;
  }
  if (done.wait_for(kFetchWait) != std::future_status::ready)
    return cv::err(SyncError::unreachable("the snapshot mirror gave no answer within " +
                                          std::to_string(kFetchWait.count()) + " seconds"));
  return done.get();
}

// A repository of mirror candidates with the refs read from it.
struct Folder {
  cv::git::Repo repo;
  std::map<std::string, cv::git::Oid> refs;
};

// The stream's branches ref follows its branch's tip while its heads ref
// exists; failures leave the ref as it is. `refs` holds what was read.
void follow_branch(const cv::git::Repo& repo, const Candidate& c, std::map<std::string, cv::git::Oid>& refs) {
  if (!c.branch) return;
  auto heads = refs.find(cv::git::review::heads_ref(c.stream));
  auto tip = refs.find("refs/heads/" + *c.branch);
  if (heads == refs.end() || tip == refs.end()) return;
  const std::string ref = cv::git::review::branches_ref(c.stream);
  auto current = refs.find(ref);
  if (current != refs.end() && current->second == tip->second) return;
  std::optional<cv::git::Oid> expected;
  if (current != refs.end()) expected = current->second;
  if (repo.update_ref(ref, tip->second, expected)) refs.insert_or_assign(ref, tip->second);
}

}  // namespace

// Only the author's computer pushes: a stream's first StreamMeta must have
// been sealed here, so a second computer of the account never forces its
// stale refs over the author's.
bool authored_here(const Engine& engine, std::string_view stream) {
  auto s = engine.stream(stream);
  if (!s) return false;
  const auto* first = (*s)->nth_of_kind(model::KnownKind::StreamMeta, 0);
  return first && first->device() == engine.store.device();
}

std::string mirror_url(std::string_view server_url, std::string_view stream) {
  return sync::join_url(server_url, "/git/" + std::string(stream) + ".git");
}

Result<void, store::StoreError> forget_mirrored(store::Store& store, std::string_view stream) {
  return store.meta_set(kSignatureKey + std::string(stream), std::nullopt);
}

Result<void, SyncError> mirror_step(Shared shared, const sync::TeamClient& server) {
  // One step at a time: the server takes only one of two creations of a ref.
  static std::mutex steps;
  std::lock_guard one_step(steps);
  std::vector<Candidate> candidates;
  {
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    for (const auto& summary : engine.list_streams()) {
      if (!summary.own || !summary.repo || !authored_here(engine, summary.id)) continue;
      // Its events are held back from this server (the sync status says why): so is its code.
      auto held = engine.stream(summary.id);
      if (!held || lib::not_handed_over(**held, engine.store, engine.account)) continue;
      auto stored = engine.store.meta_get(kSignatureKey + summary.id);
      if (!stored) return cv::err(account::from_core(CoreError(stored.error())));
      candidates.push_back({summary.id, *summary.repo, *stored, summary.branch});
    }
  }
  const std::string header = bearer(server);
  // Each repository is opened once and the refs of all its candidates (the
  // stream's three and its branch) read in one git run: streams mostly
  // share a few repositories.
  auto own_refs = [](const Candidate& c) {
    return std::vector<std::string>{cv::git::review::streams_ref(c.stream), cv::git::review::heads_ref(c.stream),
                                    cv::git::review::branches_ref(c.stream)};
  };
  std::map<std::string, std::vector<std::string>> wanted;
  for (const auto& c : candidates) {
    auto& refs = wanted[c.repo];
    for (auto& ref : own_refs(c)) refs.push_back(std::move(ref));
    if (c.branch) refs.push_back("refs/heads/" + *c.branch);
  }
  std::map<std::string, std::optional<Folder>> folders;
  for (auto& [folder, refs] : wanted) {
    auto& slot = folders[folder];
    auto repo = cv::git::Repo::open(folder);
    if (!repo) continue;
    // In runs of a bounded number of names, so that no command line outgrows
    // what the system takes however many streams share the repository.
    std::map<std::string, cv::git::Oid> values;
    bool read_all = true;
    for (std::size_t at = 0; at < refs.size() && read_all; at += kRefsPerRun) {
      const auto end = refs.begin() + static_cast<std::ptrdiff_t>(std::min(refs.size(), at + kRefsPerRun));
      auto read = cv::git::ref_values(*repo, std::vector<std::string>(refs.begin() + static_cast<std::ptrdiff_t>(at), end));
      if (read) values.merge(*read);
      else read_all = false;
    }
    if (read_all) slot = Folder{std::move(*repo), std::move(values)};
  }
  std::optional<SyncError> first_error;
  for (const auto& c : candidates) {
    auto& folder = folders[c.repo];
    if (!folder) continue;
    const cv::git::Repo& repo = folder->repo;
    std::map<std::string, cv::git::Oid>& read = folder->refs;
    follow_branch(repo, c, read);
    std::vector<std::string> refspecs;
    std::string signature;
    for (const auto& ref : own_refs(c)) {
      auto id = read.find(ref);
      if (id == read.end()) continue;
      refspecs.push_back(forced(ref));
      signature += (signature.empty() ? "" : " ") + id->second.str();
    }
    if (refspecs.empty() || c.signature == pushed_mark(server, signature)) continue;
    auto pushed = repo.push_quiet(mirror_url(server.server.url, c.stream), refspecs, header);
    if (!pushed) {
      if (!first_error) first_error = mirror_error(pushed.error());
      // A server that stopped answering would hold each push after it as long.
      if (first_error->kind == SyncError::Kind::Unreachable) break;
      continue;
    }
    auto guard = platform::lock_named(shared.lock);
    if (auto kept = shared.engine.store.meta_set(kSignatureKey + c.stream, pushed_mark(server, signature)); !kept)
      return cv::err(account::from_core(CoreError(kept.error())));
  }
  if (first_error) return cv::err(std::move(*first_error));
  return {};
}

Result<std::string, SyncError> fetch_snapshots(Shared shared, std::string_view stream_text) {
  const std::string stream(stream_text);
  std::optional<sync::TeamServer> found;
  std::string folder;
  {
    auto guard = platform::lock_named(shared.lock);
    CV_TRY_ASSIGN(found, account::team_server(shared.engine));
    if (!found) return cv::err(SyncError::not_set_up());
    auto checkout = diff::project_checkout(shared.engine, stream);
    if (!checkout) return cv::err(account::from_core(checkout.error()));
    folder = *checkout;
  }
  CV_TRY(fetch_within_wait(folder, mirror_url(found->url, stream), "Authorization: Bearer " + found->token, stream));
  diff::forget_recent_diffs();
  return folder;
}

Result<void, std::string> fetch_unless_own(Shared shared, std::string_view stream) {
  {
    auto guard = platform::lock_named(shared.lock);
    auto own = shared.engine.is_author(stream);
    if (!own) return cv::err(own.error().text());
    if (*own) return {};
  }
  auto fetched = fetch_snapshots(shared, stream);
  if (fetched) return {};
  // Signed out by the user, there is a server, which this computer does not
  // read from until the next sign-in: "not set up" would not be true.
  if (fetched.error().kind == SyncError::Kind::NotSetUp) {
    auto guard = platform::lock_named(shared.lock);
    auto away = account::signed_out_account(shared.engine);
    if (!away) return cv::err(away.error().text());
    if (*away)
      return cv::err(std::string(
          "you have signed out of the team server, so this stream's changes cannot be read from it: sign in again "
          "to see them"));
  }
  return cv::err(fetched.error().to_string());
}

}  // namespace cv::core::sync_pass
