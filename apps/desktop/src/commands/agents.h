// The commands over a stream's agent: its session (agent_session,
// session_preview, set_agent, set_agent_option), prompts and the queue
// (prompt_agent, follow_up, queued_messages, drop_queued), turn control
// (stream_busy, prompt_refusal, cancel_turn, undoable_turn) and permission
// answers. They call the agent engine, which takes its own locks and reports
// what changes. Registering them registers the turn commands too. Registered
// at start when the engine is part of the build.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_agent_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
