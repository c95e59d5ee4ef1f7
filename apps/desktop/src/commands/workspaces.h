// The commands list_projects and open_workspace over the engine's registry
// of the projects and workspaces this computer knows, and the records the
// interface reads of them.
#pragma once

#include <vector>

#include "cv/core/projects/projects.h"
#include "frame/app_handle.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

Json to_json(const core::projects::WorkspaceView& w);
Json to_json(const core::projects::ProjectView& p);
Json to_json(const std::vector<core::projects::ProjectView>& list);

void register_workspace_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
