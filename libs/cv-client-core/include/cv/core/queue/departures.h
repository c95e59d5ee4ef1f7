// What this computer does with its streams' departures from the merge queue:
// a "left" Queue event with a conflict is adopted once (the conflict kept as
// the stream's wait, the stream marked to join again, the event's id kept
// under "adopted:" + id, written last so that a half adoption is tried again).
#pragma once

#include <string>
#include <vector>

#include "cv/core/engine.h"

namespace cv::core::queue {

// Adopts the new conflicts of the streams authored here that have not
// landed; answers the ids of the streams it adopted one for. Call with the
// engine lock held: only store reads and writes happen in it.
std::vector<std::string> stream_left(Engine& engine);

}  // namespace cv::core::queue
