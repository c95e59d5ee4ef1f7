// The commands over what a stream's agent does and did: agent_activity (what
// it does now), stream_agents (its subagent and workflow runs), undo_turn
// (take back the last finished turn) and answer_questions (the author's
// answers to the agent's posted questions, sent on as a follow-up).
// They call the agent engine, which takes its own locks and reports what
// changes. Registered with the agent commands.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_turn_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
