/*
 * Leaves the dispatcher as it is: the registration function is empty.
 */
#include "commands_comments.h"

namespace cv::desktop {

void register_comment_commands(Dispatcher&) {}

}  // namespace cv::desktop
