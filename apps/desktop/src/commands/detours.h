// The commands of what the agent engine knows of a stream's history: folding
// turns into a detour (fold_turns, with a lesson of the summarizer's when
// none is given), relabel_detour, unfold_detour and redo_detour, asking why
// a change was made (explain_change, the answer kept in the stream) and
// compress_stream. The summarizer's commands run on the blocking pool; the
// engine lock is never held while it answers.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_detour_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
