// The merge queue's commands: enqueue_stream, leave_queue and queue_listing
// (the team server's queue of a stream, on a blocking worker),
// resolve_conflicts (the agent's resolution turn), and queue_help and
// set_queue_help (whether this computer helps with colleagues' streams).
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_queue_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
