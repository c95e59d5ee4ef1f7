// The projects and workspaces this computer knows, and the least project
// services the stream start commands need over the git layer and the engine:
// the project of a folder, a folder registered as a workspace or made into a
// project, a stream started in any folder, and the linking of streams to
// their projects at start-up. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/services.h"
#include "cv/core/stream_summary.h"
#include "cv/platform/result.h"

namespace cv::core {

// The project of a folder read from git: its work tree's top, the
// repository's identity. Errors: "{folder} is not a git worktree: {git}".
class GitProjects : public Projects {
 public:
  Result<FolderProject, CoreError> project_of(std::string_view folder) const override;
};

// Gives the engine the git-backed project service (start-up, tests).
void install_project_services(Engine& engine);

namespace projects {

struct WorkspaceView {
  std::string path;
  std::int64_t last_used_ms = 0;
  bool exists = false;  // the folder holds an entry ".git"
};

struct ProjectView {
  std::string id;
  std::string name;
  std::optional<std::string> remote;
  std::vector<WorkspaceView> workspaces;  // most recently used first
  std::uint64_t streams = 0;              // streams of the stream list in this project
};

// The project of the checkout holding `folder`, by the engine's project
// service; a refusal names the folder as passed, spaces and all.
Result<FolderProject, CoreError> project_of(Engine& engine, std::string_view folder);

// Records the checkout `found` as a workspace of its project, last used now.
// A project already known keeps its name: a second checkout in a folder of
// another name, or without the remote the name came from, renames nothing.
Result<void, CoreError> remember_checkout(Engine& engine, const FolderProject& found, std::uint64_t now_ms);

// Every project with a workspace, by its most recently used workspace.
Result<std::vector<ProjectView>, CoreError> list_projects(Engine& engine);

// Registers the checkout holding `folder` (its top level) and answers its
// project. Errors: "{folder} is not a git worktree: {why}", with the folder
// as passed.
Result<ProjectView, CoreError> open_workspace(Engine& engine, std::string_view folder, std::uint64_t now_ms);

// The same registration for a project already found; `folder` is the text
// the caller was given, for the error.
Result<ProjectView, CoreError> register_workspace(Engine& engine, const FolderProject& found,
                                                  std::string_view folder, std::uint64_t now_ms);

struct FolderStart {
  StreamSummary stream;
  std::vector<std::string> left_out;  // files kept out of a new project's first commit
};

// Registers the folder at `path` (trimmed, a full path) as a workspace: a
// checkout as it is; any other folder, or a missing one, becomes a new
// repository on "main" with a first commit of its files. With `create` the
// folder must be missing or empty: a new project from nothing. Answers the
// project and the paths left out of that commit.
Result<std::pair<ProjectView, std::vector<std::string>>, CoreError> start_project(Engine& engine,
                                                                                 std::string_view path, bool create,
                                                                                 std::uint64_t now_ms);

// A new stream in any folder: on a new branch when one is given, else
// following the folder's checkout.
Result<FolderStart, CoreError> start_stream_in_folder(Engine& engine, std::string_view path, std::string_view title,
                                                      const std::optional<std::string>& branch,
                                                      std::uint64_t now_ms);

// Forgets the workspace at exactly this path (its folder stays); the last
// one of a project marks the project forgotten. An unknown path is no error.
Result<void, CoreError> forget_workspace(Engine& engine, std::string_view path);
// Forgets every workspace of the project and marks it forgotten.
Result<void, CoreError> forget_project(Engine& engine, std::string_view project);

// A new title, trimmed; a blank one leaves the stream untitled. Any stream,
// also one driven from another computer.
Result<StreamSummary, CoreError> rename_stream(Engine& engine, std::string_view stream, std::string_view title,
                                               std::uint64_t now_ms);

// Makes the checkout holding `folder` the stream's: a stream without a
// checkout adopts it; one with a checkout moves to another checkout of its
// project, keeping its branch and target. Only the stream's author may.
Result<StreamSummary, CoreError> move_stream(Engine& engine, std::string_view stream, std::string_view folder,
                                             std::uint64_t now_ms);

// The title an untitled stream takes from its first prompt: its first line
// with text, secrets masked, cut to 60 characters at a word where it can.
std::string prompt_title(std::string_view prompt);

// Renames a stream that has no title yet to prompt_title(prompt); a stream
// with a title keeps it.
Result<void, CoreError> title_from_prompt(Engine& engine, std::string_view stream, std::string_view prompt,
                                          std::uint64_t now_ms);

// Linking streams to projects at start-up, once, before the engine is
// shared: for every stream, in id order, whose newest readable StreamMeta
// names a repo and no project, finds the folder's project (a folder that is
// gone or no repository is skipped, to be tried at the next start),
// remembers the workspace and seals the StreamMeta again with the project
// set. The first store or sealing failure stops it.
Result<void, CoreError> restore(Engine& engine, std::uint64_t now_ms);

}  // namespace projects
}  // namespace cv::core
