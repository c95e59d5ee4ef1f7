// The engine's stream summary written as the interface's StreamSummary
// record (with its StreamWait list): every key, in order, null for an
// absent value. Pure; any thread.
#pragma once

#include <vector>

#include "frame/app_handle.h"
#include "cv/core/stream_summary.h"

namespace cv::desktop {

Json to_json(const core::Wait& w);
Json to_json(const core::StreamSummary& s);
Json to_json(const std::vector<core::StreamSummary>& list);

}  // namespace cv::desktop
