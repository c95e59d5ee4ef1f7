// What a stream waits for from the user, for the stream list: a landing that
// is stuck or needs the author, open questions of the agent, questions moved
// on since the last plain prompt, requests for feedback, and (for a stream
// of somebody else) a review. Derived from the stream's events each time;
// nothing is stored. Called with the engine lock held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cv/core/stream_summary.h"
#include "cv/log/stream.h"

namespace cv::core::waits {

// In the order landing, questions, reply, feedback (own streams), or the
// single review entry. Events that do not decode tell nothing.
std::vector<Wait> stream_waits(const log::Stream& stream, bool own, bool landed,
                               const std::optional<std::string>& review_word);

}  // namespace cv::core::waits
