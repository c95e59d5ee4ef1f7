// The timeline entries of what an agent does to the working folder: tool
// calls and results, permissions, file changes and edits made outside the
// agent. Tool calls and results carry the data the tool card is drawn
// from. Rows of the render table; pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/timeline/render.h"
#include "cv/model/tool_records.h"

namespace cv::core::render {

// A tool's input: absent is null; text holding one JSON document is that
// value; any other text is itself, as a JSON string.
nlohmann::json input_value(const std::optional<std::string>& input);
// The diffs a tool reported: {"path", "oldText" (null when absent), "newText"}.
nlohmann::json diff_values(const std::vector<model::ToolDiff>& diffs);

std::optional<TimelineEntry> tool_call(model::ByteView payload);
std::optional<TimelineEntry> tool_result(model::ByteView payload);
std::optional<TimelineEntry> permission(model::ByteView payload);
std::optional<TimelineEntry> file_change(model::ByteView payload);
std::optional<TimelineEntry> human_edit(model::ByteView payload);

}  // namespace cv::core::render
