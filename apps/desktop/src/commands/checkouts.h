// The project and checkout commands: start_project, set_projects_dir,
// checkout_place, project_source, use_checkout and get_project. Registered
// with the stream commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_checkout_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
