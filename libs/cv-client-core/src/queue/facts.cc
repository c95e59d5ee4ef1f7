/*
 * Gathers what a queue step must know before it acts, and asks the team server for the queue's
 * listing and lease. `stream_facts` combines the stream's recorded events with its git checkout;
 * `listing` gets by with the events alone. Engine reads happen in short blocks under the named
 * lock, which is let go before git, the snapshot fetch or the network is used. Leases live in one
 * table for the whole process with a lock of its own: `lease` fills it through `note_lease`, and
 * `holds_lease` checks it against the clock.
 */
#include "cv/core/queue/facts.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "cv/core/account/account.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/engine.h"
#include "cv/core/queue/step.h"
#include "cv/core/review/branch_head.h"
#include "cv/git/runner.h"
#include "cv/platform/named_mutex.h"
#include "errors.h"

namespace cv::core::queue {

namespace {

using sync::SyncError;


// What step 1 and 3 read of the stream under the lock.
struct Recorded {
  model::StreamMeta meta;
  review::Policy policy;
};

// The leases this computer holds, by (device, stream id), until their time.
struct HeldLeases {
  platform::NamedMutex lock{"held lock"};
  // Times are in milliseconds, as the server's answer gave them. An expired entry may stay here,
  // so finding a key does not by itself mean the lease is held.
  std::map<std::pair<std::string, std::string>, std::uint64_t> until;
};

HeldLeases& held() {
  // Built on first use and shared by all threads of the process; nothing is written to disk, so a
  // restart begins with no leases.
  static HeldLeases leases;
  return leases;
}

}  // namespace

// A recorded policy that does not validate counts the same as none: both give the policy that
// validating an absent text yields.
review::Policy recorded_policy(const model::BranchHead& head) {
  if (head.policy) {
    if (auto policy = review::Policy::validate(std::string_view(*head.policy))) return std::move(policy).value();
  }
  return review::Policy::validate(std::nullopt).value();
}

// Authorship decides where the git folder comes from: the author's own checkout, or for a
// teammate's stream the folder `fetch` returns. Branch, target and project must all be recorded,
// or the stream is refused with the first one missing.
Result<QueueFacts, SyncError> stream_facts(EngineAccess access, std::string_view stream, const SnapshotFetch& fetch) {
  bool foreign = false;
  {
    auto guard = platform::lock_named(access.lock);
    auto found = access.engine.stream(stream);
    if (!found) return cv::err(account::from_core(found.error()));
    foreign = !lib::authored_by(**found, access.engine.store, access.engine.account);
  }

  std::filesystem::path folder;
  if (!foreign) {
    auto guard = platform::lock_named(access.lock);
    Engine& engine = access.engine;
    auto found = engine.stream(stream);
    if (!found) return cv::err(account::from_core(found.error()));
    // The account may have changed since the first look.
    if (!lib::authored_by(**found, engine.store, engine.account)) {
      return cv::err(refusal("this stream is driven from its author's machine; follow along, comment and chat here"));
    }
    auto meta = engine.stream_meta(stream);
    if (!meta) return cv::err(account::from_core(meta.error()));
    if (!meta->repo) return cv::err(refusal("the stream has no checkout"));
    folder = *meta->repo;
  } else {
    // Called with the lock free, as `fetch` may take long or need the engine itself.
    CV_TRY_ASSIGN(folder, fetch(stream));
  }

  // Read in one hold of the lock, after the folder is known, so that the branch, target and policy
  // belong to the same moment.
  Recorded recorded;
  {
    auto guard = platform::lock_named(access.lock);
    Engine& engine = access.engine;
    auto meta = engine.stream_meta(stream);
    if (!meta) return cv::err(account::from_core(meta.error()));
    if (!meta->branch) return cv::err(refusal("the stream has no branch yet"));
    if (!meta->target) return cv::err(refusal("the stream has no target branch"));
    if (!meta->project) return cv::err(refusal("the stream has no project"));
    auto found = engine.stream(stream);
    if (!found) return cv::err(account::from_core(found.error()));
    auto head = review::last_branch_head(**found);
    recorded = {std::move(meta).value(), head ? recorded_policy(head->head) : review::Policy::validate(std::nullopt).value()};
  }

  auto repo = cv::git::Repo::open(folder);
  if (!repo) return cv::err(git_failure(repo.error()));
  auto remotes = repo->remotes();
  if (!remotes) return cv::err(git_failure(remotes.error()));

  QueueFacts facts{std::move(repo).value(), *recorded.meta.branch, *recorded.meta.target, {}, {}, *recorded.meta.project,
                   review::queue_branch_prefix(recorded.policy), foreign};
  // Only the first slash can split off a remote, and only when git lists a remote of that name.
  // With a remote "origin", "origin/release/2" gives remote "origin" and branch "release/2". With
  // no remote called "feature", "feature/x" stays whole as a local branch and the remote stays
  // empty, which later steps read as landing in the checkout itself.
  auto slash = facts.target_ref.find('/');
  if (slash != std::string::npos &&
      std::find(remotes->begin(), remotes->end(), facts.target_ref.substr(0, slash)) != remotes->end()) {
    facts.remote = facts.target_ref.substr(0, slash);
    facts.target_branch = facts.target_ref.substr(slash + 1);
  } else {
    facts.target_branch = facts.target_ref;
  }
  // The names come from synced events and reach git's command line.
  for (const std::string& name : {facts.branch, facts.target_ref, candidate_branch(facts)}) {
    if (auto checked = cv::git::check_branch_name(facts.checkout.root, name); !checked) {
      return cv::err(git_failure(checked.error()));
    }
  }
  // Without a remote, landing would just move a ref in the fetched folder, and the author's
  // repository would never see it.
  if (facts.foreign && facts.remote.empty()) {
    return cv::err(refusal("the project has no remote here, so only its author's computer can land it"));
  }
  return facts;
}

// The settings are copied out under the lock and the client is made after it is released. Callers
// must not hold the lock.
Result<sync::TeamClient, SyncError> server(EngineAccess access) {
  std::optional<sync::TeamServer> settings;
  {
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(settings, account::team_server(access.engine));
  }
  if (!settings) return cv::err(SyncError::not_set_up());
  return sync::TeamClient::make(std::move(*settings));
}

namespace {

// Both values are encoded so that a character such as & in a branch name cannot end its parameter
// early.
std::string listing_path(std::string_view project, std::string_view target_ref) {
  return "/v1/queue?project=" + sync::percent_encode(project) + "&target=" + sync::percent_encode(target_ref);
}

}  // namespace

std::string listing_path(const QueueFacts& facts) { return listing_path(facts.project, facts.target_ref); }

// Takes the lock itself, so callers must have released it. An error comes back either as the
// refusal for a server without a queue or worded as a failure to read the queue.
Result<sync::QueueListing, SyncError> listing(EngineAccess access, std::string_view stream) {
  // The page waits on the listing to show the stream's place: a server that
  // hangs holds it no longer than this.
  constexpr auto kListingWait = std::chrono::seconds(5);
  // The listing is asked by the project and target the stream records; no
  // checkout is read for it, and a teammate's snapshots are not fetched
  // (a git fetch each time the stream opens).
  std::string path;
  {
    auto guard = platform::lock_named(access.lock);
    Engine& engine = access.engine;
    auto found = engine.stream(stream);
    if (!found) return cv::err(account::from_core(found.error()));
    auto meta = engine.stream_meta(stream);
    if (!meta) return cv::err(account::from_core(meta.error()));
    // Refused as the queue's own work refuses it.
    if (!meta->repo && lib::authored_by(**found, engine.store, engine.account))
      return cv::err(refusal("the stream has no checkout"));
    if (!meta->branch) return cv::err(refusal("the stream has no branch yet"));
    if (!meta->target) return cv::err(refusal("the stream has no target branch"));
    if (!meta->project) return cv::err(refusal("the stream has no project"));
    path = listing_path(*meta->project, *meta->target);
  }
  CV_TRY_ASSIGN(sync::TeamClient client, server(access));
  CV_TRY(sync::check_url(client.server.url));
  sync::HttpRequest request = sync::team_request(client, "GET", path, std::nullopt);
  request.limit = kListingWait;
  auto listed = sync::decode_call<sync::QueueListing>(client, std::move(request));
  if (!listed) {
    SyncError e = without_queue(std::move(listed).error());
    // An error already of kind Core keeps its own text; other kinds get the prefix below.
    if (e.kind == SyncError::Kind::Core) return cv::err(std::move(e));
    // Said of the queue: the team server's words alone would not name what
    // the user asked for.
    return cv::err(SyncError::core("the merge queue was not read: " + e.to_string()));
  }
  return listed;
}

// An answer that is not ours removes the entry at once, so a lease lost to another computer stops
// counting before its old time runs out. A renewal overwrites the earlier time.
void note_lease(const model::DeviceId& device, std::string_view stream, const sync::QueueLease& answer) {
  HeldLeases& leases = held();
  auto guard = platform::lock_named(leases.lock);
  std::pair<std::string, std::string> key{model::to_string(device), std::string(stream)};
  if (answer.mine) {
    leases.until[key] = answer.until_ms;
  } else {
    leases.until.erase(key);
  }
}

// Returns the answer whether or not the lease is ours; callers look at `mine`. If the request
// fails the table is left alone, and a lease noted earlier still counts until its time.
Result<sync::QueueLease, SyncError> lease(EngineAccess access, std::string_view stream) {
  CV_TRY_ASSIGN(sync::TeamClient client, server(access));
  CV_TRY_ASSIGN(sync::QueueLease answer,
                sync::post_json<sync::QueueLease>(client, "/v1/streams/" + sync::percent_encode(stream) + "/queue/lease", "null"));
  model::DeviceId device;
  {
    auto guard = platform::lock_named(access.lock);
    device = access.engine.store.device();
  }
  note_lease(device, stream, answer);
  return answer;
}

// Answers from the table without asking the server. The end time itself is outside the lease: with
// an end of 5000, a clock at 4999 gives true and at 5000 false.
bool holds_lease(const model::DeviceId& device, std::string_view stream) {
  HeldLeases& leases = held();
  auto guard = platform::lock_named(leases.lock);
  auto it = leases.until.find({model::to_string(device), std::string(stream)});
  return it != leases.until.end() && agent::now_ms() < it->second;
}

}  // namespace cv::core::queue
