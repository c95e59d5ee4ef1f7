// The synchronous command over the agent catalog: added_agents, the agents
// the user added, in their order. Registered at start when the catalog is
// part of the build.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_catalog_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
