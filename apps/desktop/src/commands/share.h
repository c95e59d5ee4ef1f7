// Sharing a stream with teammates: share_preview lists what in this
// computer's own events of the stream looks secret before it is shared (no
// team server needed). Registered with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_share_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
