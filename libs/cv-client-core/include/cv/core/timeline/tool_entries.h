// The timeline entries of what an agent does to the working folder: tool
// calls and results, permissions, file changes and edits made outside the
// agent. For now in their least form: an entry for every payload that
// decodes, carrying only the turn it belongs to; their words come later.
// Rows of the render table; pure, safe from any thread.
#pragma once

#include <optional>

#include "cv/core/timeline/render.h"

namespace cv::core::render {

std::optional<TimelineEntry> tool_call(model::ByteView payload);
std::optional<TimelineEntry> tool_result(model::ByteView payload);
std::optional<TimelineEntry> permission(model::ByteView payload);
std::optional<TimelineEntry> file_change(model::ByteView payload);
std::optional<TimelineEntry> human_edit(model::ByteView payload);

}  // namespace cv::core::render
