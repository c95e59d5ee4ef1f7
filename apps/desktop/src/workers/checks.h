// The "checks" thread of the program: every pass (at most 15 seconds after
// the last, at least 1 second after its start) starts the due check runs of
// the streams this computer is responsible for, each on an "agent-check"
// thread of its own. Started once by start-up, which keeps its wake sender
// in AppEvents.
#pragma once

#include <memory>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/checks/runs.h"
#include "cv/platform/result.h"
#include "frame/app_events.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// Fails "spawn checks thread".
Result<void, std::string> start_checks(std::shared_ptr<EngineHold> engine,
                                       std::shared_ptr<core::agent::AgentEngine> agents,
                                       std::shared_ptr<AppEvents> events);

// What a check run shares with the checks thread, for a run started by
// hand.
core::checks::ChecksShared checks_shared(const EngineHold& engine, std::shared_ptr<core::agent::AgentEngine> agents,
                                         std::shared_ptr<AppEvents> events);

// Runs a check's body on an "agent-check" thread of its own.
void start_check_run(std::function<void()> body);

}  // namespace cv::desktop
