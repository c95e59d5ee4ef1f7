// A request's ask as the stream's shown list reads it, also for the answer
// of the call that asked it.
#pragma once

#include "cv/core/event_view.h"
#include "cv/core/features/requests.h"

namespace cv::core::shown {

// Its state now and whether the team server holds it (`sent`).
void show_request(EventView& ask, const requests::RequestEntry& r, bool sent);

}  // namespace cv::core::shown
