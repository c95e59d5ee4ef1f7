// The timeline records of the shown list: the engine's views as the commands
// write them, and the page query read from a command's arguments handed to
// the engine. Plain values; any thread.
#pragma once

#include <vector>

#include "cv/core/event_view.h"
#include "cv/core/timeline/shown.h"
#include "records/args.h"
#include "records/streams.h"

namespace cv::desktop {

// One rendered event as the timeline shows it: the renderer's fields, and
// `dropped` for a payload this computer was never given (or as told).
TimelineEvent timeline_event(core::EventView v, bool dropped = false);

std::vector<TimelineEvent> timeline_events(std::vector<core::EventView> views);

StreamPage timeline_page(core::shown::StreamPage page);

core::shown::PageQuery shown_query(const PageQuery& query);

}  // namespace cv::desktop
