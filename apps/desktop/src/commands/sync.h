// The team stream commands: sync_status, the last status the sync thread
// reported.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_sync_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
