// The least branch services of starting a stream: where its branch comes
// from, the remote's target branch, the stream already on a branch, and a
// checkout made to wait for its stream. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/stream_summary.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core::track {

struct CurrentBranch {};
struct NewBranch {
  std::string branch;
  std::string from;
};
struct Later {};
// Where a new stream's branch comes from.
using StreamStart = std::variant<CurrentBranch, NewBranch, Later>;

// "current-branch", "new-branch" (with both branch and from) or "later",
// compared exactly; anything else is "unknown start {start}".
Result<StreamStart, std::string> parse_start(std::string_view start, const std::optional<std::string>& branch,
                                             const std::optional<std::string>& from);

// Where work lands: the remote's default branch ("origin/main"), or in a
// repository with no remote its local "main" or "master"; none otherwise.
cv::git::GitResult<std::optional<std::string>> target_of(const cv::git::Repo& repo);

// The id of an own stream, not an earlier step, of the project on the
// branch: the one in `folder` first, then the newest, then the greatest id.
std::optional<std::string> stream_on_branch(Engine& engine, std::string_view project, std::string_view folder,
                                            std::string_view branch);

// Makes the checkout at `folder` wait for `stream`: "workspace.pending:" +
// top = the stream, "workspace.pending-from:" + top = today's branch
// (removed on a detached HEAD). Git failures: "git: {}".
Result<void, CoreError> mark_pending_workspace(Engine& engine, std::string_view folder, std::string_view stream);

// Before a stream's new branch starts from a remote's branch ("origin/main"),
// that remote is fetched (fetch_within), so that the branch starts where the
// remote is now. Needs no lock. Nothing for any other start, or when the
// fetch went through; otherwise the sentence that says the branch starts
// from what this computer fetched before, and why.
std::optional<std::string> fetch_start_point(std::string_view workspace, const StreamStart& start);

// A new stream in the checkout holding `workspace` (used as given).
Result<StreamSummary, CoreError> start_stream(Engine& engine, std::string_view workspace, std::string_view title,
                                              const StreamStart& start, std::uint64_t now_ms);

}  // namespace cv::core::track
