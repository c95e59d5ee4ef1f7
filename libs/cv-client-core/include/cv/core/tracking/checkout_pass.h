// One watch pass over a checkout: what git says of it now (branch, target,
// project, review policy), branch following, then for every stream of the
// checkout what became of its commits and whether its branch head moved,
// sealed as CommitObserved, Rewrite and BranchHead events; then renamed,
// gone and returning branches, and the work tree's digest. Any thread, the
// caller not holding the engine lock: the pass takes it in short stretches
// around engine work, never while git runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/core_error.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/tracking/watch_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/workspace_state.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::track {

// A checkout's state as the interface hears it ("workspace-changed").
using WorkspaceState = model::WorkspaceState;

struct CheckoutWatch {
  WorkspaceState state;
  std::vector<std::string> changed;  // streams whose logs the pass changed, each once, in order
  // Files whose change may change the policy in force here: the author's own
  // policy.toml and the target's ref, looked at between passes.
  std::vector<std::filesystem::path> policy_files;
};

struct CheckoutFindings {
  std::vector<std::tuple<std::string, std::string, ChangeBatch>> observations;  // stream, branch, batch
  std::vector<std::pair<std::string, model::BranchHead>> heads;
};

// The branch is read at most this deep.
inline constexpr std::uint32_t kBranchCommitsLimit = 1000;

// HEAD stands on the branch work lands on: the target's branch name, or,
// with no target known, a branch named main or master (after any first "/").
bool on_target(const std::optional<std::string>& branch, const std::optional<std::string>& target);

// The whole pass over the checkout holding `folder`. Git failures, among
// them a folder outside any work tree, are "git: " and git's text.
Result<CheckoutWatch, CoreError> watch_checkout(Engine& engine, agent::NamedMutex& lock, std::string_view folder,
                                                std::uint64_t now_ms);

// The digest the pages hear of the checkout (the work tree, the git
// operation under way, the commit of `target` and the time of the last
// fetch): the watch pass's, and that of what a read for a page found.
cv::git::GitResult<std::string> checkout_digest(const cv::git::Repo& repo, const std::optional<std::string>& target);

// Its git-only middle: the facts to seal for the watched streams.
cv::git::GitResult<CheckoutFindings> checkout_pass(const CheckoutFacts& facts, const std::vector<WatchedStream>& streams,
                                               std::optional<std::string> personal_policy);

// The guard against a stream whose findings never settle: true while the
// caller may record `findings` for the stream in this checkout now. The
// third pass in a row with findings while `state` stands still writes one
// line to standard error; later ones are skipped silently.
bool watch_passes(std::string_view stream, std::string_view checkout, std::string_view state, std::size_t findings);

}  // namespace cv::core::track
