// The commands over the agent catalog: added_agents (the agents the user
// added, in their order, answered at once) and, on the blocking pool,
// agent_registry, add_agent, add_own_agent, remove_agent, try_agent and
// sign_in_agent. The three that change the catalog answer the agents one can
// choose afterwards. Registered at start when the catalog is part of the
// build.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_catalog_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
