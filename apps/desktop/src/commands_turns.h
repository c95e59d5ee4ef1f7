// The commands over a stream's finished turns and what its agent asked:
// undo_turn (take back the last finished turn) and answer_questions (the
// author's answers to the agent's posted questions, sent on as a follow-up).
// They call the agent engine, which takes its own locks and reports what
// changes. Registered with the agent commands.
#pragma once

#include "dispatcher.h"

namespace cv::desktop {

void register_turn_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
