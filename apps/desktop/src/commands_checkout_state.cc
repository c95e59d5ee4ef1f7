/*
 * Adds no commands: the registration function has an empty body.
 */
#include "commands_checkout_state.h"

namespace cv::desktop {

void register_checkout_state_commands(Dispatcher&) {}

}  // namespace cv::desktop
