// The timeline entries of a stream's branch and its way to the target:
// commits, rewrites, head moves, branch heads, reviews, checks, the queue,
// land-when-ready and landing. Rows of the render table; pure, safe from
// any thread.
#pragma once

#include <optional>

#include "cv/core/timeline/render.h"

namespace cv::core::render {

std::optional<TimelineEntry> commit_observed(model::ByteView payload);
std::optional<TimelineEntry> rewrite(model::ByteView payload);
std::optional<TimelineEntry> head_moved(model::ByteView payload);
std::optional<TimelineEntry> branch_head(model::ByteView payload);
std::optional<TimelineEntry> review(model::ByteView payload);
std::optional<TimelineEntry> gate_result(model::ByteView payload);
std::optional<TimelineEntry> land_intent(model::ByteView payload);
std::optional<TimelineEntry> queue(model::ByteView payload);
std::optional<TimelineEntry> landed(model::ByteView payload);

}  // namespace cv::core::render
