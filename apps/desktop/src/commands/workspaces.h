// The registry of the projects and workspaces this computer knows, as the
// interface lists them, and its commands list_projects and open_workspace.
// The stream start and checkout services register folders through it too.
// Call the services with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app_handle.h"
#include "cv/core/engine.h"
#include "cv/core/services.h"
#include "frame/dispatcher.h"

namespace cv::desktop {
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

// Every project with a workspace, by its most recently used workspace.
Result<std::vector<ProjectView>, core::CoreError> list_projects(core::Engine& engine);

// Registers the checkout holding `folder` (its top level) and answers its
// project. Errors: "{folder} is not a git worktree: {why}", with the folder
// as passed.
Result<ProjectView, core::CoreError> open_workspace(core::Engine& engine, std::string_view folder,
                                                    std::uint64_t now_ms);

// The same registration for a project already found; `folder` is the text
// the caller was given, for the error.
Result<ProjectView, core::CoreError> register_workspace(core::Engine& engine, const core::FolderProject& found,
                                                        std::string_view folder, std::uint64_t now_ms);

}  // namespace projects

Json to_json(const projects::WorkspaceView& w);
Json to_json(const projects::ProjectView& p);
Json to_json(const std::vector<projects::ProjectView>& list);

void register_workspace_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
