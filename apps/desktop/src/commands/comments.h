// The commands over a stream's review comments: list_comments, add_comment,
// edit_comment, delete_comment, reply_comment, resolve_comment, and
// local_user_name (the name comments are written under). Each calls one
// comments service under the engine lock; the changing ones announce the
// stream as changed after success. Registered with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_comment_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
