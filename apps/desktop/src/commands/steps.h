// The commands of a stream's steps and of the chains of steps on one
// branch: stream_steps and stream_commits (each step with its files and
// where they went), next_step, take_branch and join_steps. All run on the
// blocking pool: git runs there, the engine lock is held only around the
// services' reads and seals.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_step_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
