// The commands over a stream's review comments: list_comments.
// Registered with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_comment_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
