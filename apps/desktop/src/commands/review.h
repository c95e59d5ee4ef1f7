// The review commands: review_status and review_stream (the review bar),
// run_check (Run now), and personal_policy and remove_personal_policy (the
// author's own policy folder). Registered with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_review_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
