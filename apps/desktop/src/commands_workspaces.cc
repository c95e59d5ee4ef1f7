/*
 * Adds no command; the dispatcher passed in stays as it was.
 */
#include "commands_workspaces.h"

namespace cv::desktop {

void register_workspace_commands(Dispatcher&) {}

}  // namespace cv::desktop
