/*
 * Compares where a checkout's HEAD stands with the streams the engine knows, and ties a waiting
 * stream to a new branch. watch_checkout drives the pass: it gathers git facts, takes the engine
 * lock for the stream lookup and a possible branch change, then lets go and asks git for the
 * digest. The waiting stream is kept in the store's meta entries, keyed by the checkout's root.
 */
#include "commands/checkout_watch.h"

#include <filesystem>
#include <utility>

#include "cv/core/tracking/branch_start.h"

namespace cv::desktop::track {
namespace {

using core::CoreError;
using core::Engine;
using core::track::stream_on_branch;
using core::track::target_of;

// Followed by the checkout's root path, this key holds the id of the waiting stream; the key below
// holds the branch that does not count as new for it.
constexpr std::string_view kPending = "workspace.pending:";
constexpr std::string_view kPendingFrom = "workspace.pending-from:";

template <class T>
Result<T, CoreError> or_git(cv::git::GitResult<T> r) {
  if (!r) return err(CoreError::git(r.error().message()));
  return std::move(r).value();
}

// What the pass learned of the checkout before it looks at any stream.
struct CheckoutFacts {
  // Kept so that the digest can be asked of the same repository after the lock is released.
  cv::git::Repo repo;
  // The root of the repository, which may lie above the folder the caller named; the meta keys are
  // built from it.
  std::string workspace;
  std::string project;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  bool on_target = false;
};

// The text after the first "/", the whole text without one.
std::string_view short_branch(std::string_view name) {
  // Cuts at the first slash only: "origin/feature/x" gives "feature/x", and "main" stays "main".
  auto slash = name.find('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

Result<CheckoutFacts, CoreError> read_facts(std::string_view folder) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::filesystem::path(std::string(folder)))));
  CheckoutFacts facts{repo, repo.root.string(), {}, {}, {}, false};
  CV_TRY_ASSIGN(facts.branch, or_git(repo.current_branch()));
  CV_TRY_ASSIGN(facts.target, or_git(target_of(repo)));
  CV_TRY_ASSIGN(auto identity, or_git(repo.identity()));
  facts.project = std::move(identity.id);
  // Needs branch and target, so it comes after both are read.
  facts.on_target = on_target(facts.branch, facts.target);
  return facts;
}

// The stream that works on the checkout's branch; a waiting stream takes
// the branch once HEAD stands on a new one that no stream holds and that is
// not where work lands.
Result<std::optional<std::string>, CoreError> checkout_branch_changed(Engine& engine, const CheckoutFacts& facts,
                                                                      const std::optional<std::string>& pending,
                                                                      std::uint64_t now_ms,
                                                                      std::vector<std::string>& changed) {
  // Without a remote target a stream may work on main itself (stream
  // starts allow it), so it is looked up there too.
  if (facts.branch && (!facts.on_target || !facts.target)) {
    if (auto found = stream_on_branch(engine, facts.project, facts.workspace, *facts.branch)) return found;
  }
  if (!pending) return std::optional<std::string>{};
  CV_TRY_ASSIGN(auto from, engine.store.meta_get(std::string(kPendingFrom) + facts.workspace));
  // With "a" recorded, HEAD on "a" leaves the stream waiting and HEAD on "b" gives it "b". With
  // nothing recorded, any branch off the target counts as new.
  if (facts.branch && !facts.on_target && from != facts.branch) {
    std::optional<std::string_view> target;
    if (facts.target) target = *facts.target;
    // The branch is set before the key is cleared: if setting it fails, the stream is still
    // waiting on the next pass.
    CV_TRY(engine.set_branch(*pending, *facts.branch, target, now_ms));
    CV_TRY(engine.store.meta_set(std::string(kPending) + facts.workspace, std::nullopt));
    core::lib::add_changed(changed, *pending);
  }
  // Reached whether or not the branch was taken, so a stream that still waits is also reported as
  // the one working here.
  return pending;
}

}  // namespace

bool on_target(const std::optional<std::string>& branch, const std::optional<std::string>& target) {
  if (!branch) return false;
  if (!target) {
    auto rest = short_branch(*branch);
    return rest == "main" || rest == "master";
  }
  // The branch is compared whole: against "origin/main", "main" matches but "feature/main" does
  // not, though it would with no target known.
  return short_branch(*target) == *branch;
}

Result<std::optional<std::string>, CoreError> pending_workspace_stream(Engine& engine, std::string_view top) {
  CV_TRY_ASSIGN(auto id, engine.store.meta_get(std::string(kPending) + std::string(top)));
  if (!id) return std::optional<std::string>{};
  auto s = engine.stream(*id);
  if (!s) return std::optional<std::string>{};
  if (!core::lib::authored_by(**s, engine.store.device(), engine.account)) return std::optional<std::string>{};
  // A stream that already has a branch no longer waits, even if its key is still stored.
  if (engine.services.tracking->stream_branch(**s)) return std::optional<std::string>{};
  return id;
}

Result<CheckoutWatch, CoreError> watch_checkout(EngineHold& hold, std::string_view folder, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto facts, read_facts(folder));
  CheckoutWatch watch;
  watch.state.workspace = facts.workspace;
  watch.state.branch = facts.branch;
  watch.state.target = facts.target;
  {
    // The guard lives only in this block, so the lock is gone before state_digest runs git.
    auto engine = hold.locked();
    CV_TRY_ASSIGN(auto pending, pending_workspace_stream(*engine, facts.workspace));
    CV_TRY_ASSIGN(watch.state.stream, checkout_branch_changed(*engine, facts, pending, now_ms, watch.changed));
  }
  // A waiting stream alone is not enough: with no current branch this stays false.
  watch.state.branch_taken = facts.on_target || (watch.state.stream && facts.branch);
  CV_TRY_ASSIGN(watch.state.digest, or_git(facts.repo.state_digest()));
  return watch;
}

}  // namespace cv::desktop::track
