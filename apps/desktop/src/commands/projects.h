// The least project, checkout and branch services the stream start commands
// need, over the git layer and the engine: the project of a folder, a folder
// made into a project, a stream adopting a checkout, a stream started on the
// checkout's branch, a new branch or later, a stream whose checkout is still
// to be made. Until the projects feature replaces them these are the whole
// of those services. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/workspaces.h"
#include "cv/core/engine.h"
#include "cv/core/services.h"
#include "cv/git/repo.h"

namespace cv::desktop {

// The project of a folder read from git: its work tree's top, the
// repository's identity. Errors: "{folder} is not a git worktree: {git}".
class GitProjects : public core::Projects {
 public:
  Result<core::FolderProject, core::CoreError> project_of(std::string_view folder) const override;
};

// Gives the engine the git-backed project service (start-up, tests).
void install_project_services(core::Engine& engine);

namespace track {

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

// The remote's default branch ("origin/main"), none when no remote has one.
cv::git::GitResult<std::optional<std::string>> target_of(const cv::git::Repo& repo);

// The id of an own stream, not an earlier step, of the project on the
// branch: the one in `folder` first, then the newest, then the greatest id.
std::optional<std::string> stream_on_branch(core::Engine& engine, std::string_view project, std::string_view folder,
                                            std::string_view branch);

// Makes the checkout at `folder` wait for `stream`: "workspace.pending:" +
// top = the stream, "workspace.pending-from:" + top = today's branch
// (removed on a detached HEAD). Git failures: "git: {}".
Result<void, core::CoreError> mark_pending_workspace(core::Engine& engine, std::string_view folder,
                                                     std::string_view stream);

// A new stream in the checkout holding `workspace` (used as given).
Result<core::StreamSummary, core::CoreError> start_stream(core::Engine& engine, std::string_view workspace,
                                                          std::string_view title, const StreamStart& start,
                                                          std::uint64_t now_ms);

}  // namespace track

namespace checkout {

// Makes the checkout at `folder` (its top) the stream's: registers it,
// records repo, project and remote, then takes its free branch or waits.
Result<core::StreamSummary, core::CoreError> adopt(core::Engine& engine, std::string_view stream,
                                                   std::string_view folder, std::uint64_t now_ms);

// A stream of a known project whose checkout is still to be made at `path`
// (missing or an empty folder); the plan waits under "checkout.pending:".
Result<core::StreamSummary, core::CoreError> start_in_checkout(core::Engine& engine, std::string_view project,
                                                               std::string_view path, std::string_view title,
                                                               const std::optional<std::string>& branch,
                                                               std::uint64_t now_ms);

}  // namespace checkout

namespace projects {

struct FolderStart {
  core::StreamSummary stream;
  std::vector<std::string> left_out;  // files kept out of a new project's first commit
};

// Registers the folder at `path` (trimmed, a full path) as a workspace: a
// checkout as it is; any other folder, or a missing one, becomes a new
// repository on "main" with a first commit of its files. Answers the project
// and the paths left out of that commit.
Result<std::pair<ProjectView, std::vector<std::string>>, core::CoreError> start_project(
    core::Engine& engine, std::string_view path, std::uint64_t now_ms);

// A new stream in any folder: on a new branch when one is given, else
// following the folder's checkout.
Result<FolderStart, core::CoreError> start_stream_in_folder(core::Engine& engine, std::string_view path,
                                                            std::string_view title,
                                                            const std::optional<std::string>& branch,
                                                            std::uint64_t now_ms);

}  // namespace projects
}  // namespace cv::desktop
