// The landing commands: land_plan (how the stream would land now),
// land_stream (the system lands it), start_landing (the landing skill's turn)
// and rebase_stream (onto the target, submodules along). Registered with the
// stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_landing_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
