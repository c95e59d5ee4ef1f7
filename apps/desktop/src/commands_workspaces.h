// The commands over the projects and checkouts of this computer: list_projects and open_workspace.
// Registered with the stream commands.
#pragma once

#include "dispatcher.h"

namespace cv::desktop {

void register_workspace_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
