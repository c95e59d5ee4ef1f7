// The "land" thread of the program: every pass (20 seconds after the last,
// or sooner when the setting CORVANE_LAND_WAIT_MS makes a stream's wait
// shorter, at least 1 second after its start, or at once when woken) moves the
// streams whose land-when-ready wish is on one step and reports the streams
// it changed. Started once by start-up, which keeps its wake sender in
// AppEvents.
#pragma once

#include <memory>

#include "cv/core/agent/agent_engine.h"
#include "cv/platform/result.h"
#include "frame/app_events.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// Fails "spawn land thread".
Result<void, std::string> start_land(std::shared_ptr<EngineHold> engine,
                                     std::shared_ptr<core::agent::AgentEngine> agents,
                                     std::shared_ptr<AppEvents> events);

}  // namespace cv::desktop
