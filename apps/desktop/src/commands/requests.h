// Teammates' requests to a stream's agent: post_request (a follower asks),
// ask_about_comment (a question about a review comment, answered in its
// thread), send_request (the stream's driver hands it to the agent) and
// decline_request (the driver says no), over the requests services of the
// core. Posting and declining wake the sync loop, also when they fail.
// Registered at start when the engine is part of the build; the services
// run with the engine lock held.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_request_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
