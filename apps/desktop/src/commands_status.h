// The command that reads a checkout's git status: workspace_status.
// Registered with the stream commands.
#pragma once

#include "dispatcher.h"

namespace cv::desktop {

void register_status_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
