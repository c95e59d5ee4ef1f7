/*
 * Registers no command and leaves the dispatcher it is given untouched.
 */
#include "commands_status.h"

namespace cv::desktop {

void register_status_commands(Dispatcher&) {}

}  // namespace cv::desktop
