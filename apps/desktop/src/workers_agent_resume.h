// The "agent-resume" thread: once at start, takes up the processes that
// turns of the last run left running, stream by stream. What still runs
// stays recorded; when everything a stream's agent left running has ended
// with the last run, its idle agent is told so in a new prompt. Starts on the
// main thread; the body takes "engine lock" for its reads and writes only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app_events.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/platform/result.h"
#include "engine_hold.h"

namespace cv::desktop {

// The prompt that wakes an agent whose background commands ended while the
// program was closed; each command is shown in backquotes.
std::string closed_wake_text(const std::vector<std::string>& commands);

// The body: for every stream of this computer that has not landed and has
// recorded background processes, keeps the ones still running recorded
// (reporting the stream changed) or, when none runs and the agent is idle,
// prompts it with closed_wake_text. Errors of the store and of the prompt are
// dropped.
void resume_background(const std::shared_ptr<EngineHold>& engine, core::agent::AgentEngine& agents,
                       AppEvents& events);

// Starts "agent-resume", detached; the error is the system's text.
Result<void, std::string> start_agent_resume(std::shared_ptr<EngineHold> engine,
                                             std::shared_ptr<core::agent::AgentEngine> agents,
                                             std::shared_ptr<AppEvents> events);

}  // namespace cv::desktop
