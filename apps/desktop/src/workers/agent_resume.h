// The "agent-resume" thread: once at start, the agent engine takes up the
// processes that turns of the last run left running (still running: kept and
// watched; all ended: the idle agent is told so in a new prompt). Started on
// the main thread; the body is the agent engine's.
#pragma once

#include <memory>
#include <string>

#include "cv/core/agent/agent_engine.h"
#include "cv/platform/result.h"

namespace cv::desktop {

// Starts "agent-resume", detached; the error is the system's text.
Result<void, std::string> start_agent_resume(std::shared_ptr<core::agent::AgentEngine> agents);

}  // namespace cv::desktop
