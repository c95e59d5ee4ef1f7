// The commands over a stream's finished turns and what its agent does now:
// undo_turn (take back the last finished turn). They call the agent engine,
// which takes its own locks and reports what changes. Registered with the
// agent commands.
#pragma once

#include "dispatcher.h"

namespace cv::desktop {

void register_turn_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
