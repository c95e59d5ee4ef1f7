// The agent engine joined to the desktop program: its event sink over
// AppEvents (the agent engine's reports become the interface's events, then
// wake the workers), and the reactions AppEvents asks of it. Built once at
// start-up; any thread.
#pragma once

#include <memory>

#include "frame/app_events.h"
#include "cv/core/agent/agent_engine.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// The agent engine's reports as the program's events; the checks thread
// reports through it too.
std::shared_ptr<core::agent::EventSink> desktop_sink(std::shared_ptr<AppEvents> events);

// Builds the agent engine over the shared engine and `events`, and puts its
// reactions into `events->agents`. `test_mode` makes every agent the
// scripted test agent; with `summaries` the "summaries" thread writes every
// finished turn's summary lines; `launcher` starts the real agents (none:
// no real agent can start).
std::shared_ptr<core::agent::AgentEngine> start_agent_engine(
    const std::shared_ptr<EngineHold>& engine, const std::shared_ptr<AppEvents>& events, bool test_mode,
    bool summaries = false, std::shared_ptr<core::agent::AgentLauncher> launcher = {});

}  // namespace cv::desktop
