// The command that reads a checkout's state on demand: workspace_state.
// Registered with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_checkout_state_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
