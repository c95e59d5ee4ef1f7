// The shown list of a stream, as its timeline shows it, and the pages cut
// from it: every event in the stream's order, rendered by the engine, with
// the events of undone turns marked reverted and events whose payload this
// computer lacks marked dropped. shown_events runs with the engine lock
// held; cut_page runs after it is released, on the list handed over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/core/engine.h"
#include "cv/platform/result.h"
#include "records_args.h"
#include "records_streams.h"

namespace cv::desktop {

// One rendered event as the timeline shows it (marks set by the caller).
TimelineEvent timeline_event(core::EventView v, bool dropped = false);

// The error is the engine's text ("unknown stream <text>").
Result<std::vector<TimelineEvent>, std::string> shown_events(const core::Engine& engine, std::string_view stream);

// The page of `shown` that `query` asks for (200 events when it names no
// count), moved back to the start of a turn it would begin inside when that
// start lies within count events; `earlier` is left out when the caller's
// known key is the page's own.
StreamPage cut_page(std::vector<TimelineEvent> shown, const PageQuery& query);

// The fingerprint of a page's outline: 16 lower-case hex digits.
std::string earlier_key(const std::vector<TimelineEvent>& earlier);

}  // namespace cv::desktop
