// The landing commands: land_plan (how the stream would land now),
// land_stream (the system lands it), land_by_hand (switch to the target,
// pull, merge the branch, push), start_landing (the landing skill's turn),
// rebase_stream (onto the target, submodules along) and land_when_ready
// (the wish the land thread carries out). Registered with the
// stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_landing_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
