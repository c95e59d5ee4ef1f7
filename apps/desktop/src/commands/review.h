// The review commands: review_status and review_stream (the review bar),
// run_check (Run now) and check_command (what it would run of the check's
// own, asked before it does), and personal_policy and remove_personal_policy (the
// author's own policy folder). Registered with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_review_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
