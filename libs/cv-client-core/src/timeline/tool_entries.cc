#include "cv/core/timeline/tool_entries.h"

#include "cv/model/records.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;

std::optional<TimelineEntry> tool_call(mk::ByteView payload) { return in_turn<mk::ToolCall>(payload); }
std::optional<TimelineEntry> tool_result(mk::ByteView payload) { return in_turn<mk::ToolResult>(payload); }
std::optional<TimelineEntry> permission(mk::ByteView payload) { return in_turn<mk::Permission>(payload); }
std::optional<TimelineEntry> file_change(mk::ByteView payload) { return in_turn<mk::FileChange>(payload); }
std::optional<TimelineEntry> human_edit(mk::ByteView payload) { return bare<mk::HumanEdit>(payload); }

}  // namespace cv::core::render
