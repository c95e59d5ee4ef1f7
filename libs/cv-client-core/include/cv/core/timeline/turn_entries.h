// The timeline entries of a turn: its start, the prompt and attachments, the
// agent's messages and thoughts, the compression of its context, its end and
// its undoing. Rows of the render table; pure, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/core/timeline/render.h"
#include "cv/model/records.h"

namespace cv::core::render {

std::optional<TimelineEntry> turn_start(model::ByteView payload);
std::optional<TimelineEntry> prompt(model::ByteView payload);
std::optional<TimelineEntry> attachment(model::ByteView payload);
std::optional<TimelineEntry> agent_message(model::ByteView payload);
std::optional<TimelineEntry> thought(model::ByteView payload);
std::optional<TimelineEntry> context_summary(model::ByteView payload);
std::optional<TimelineEntry> turn_reverted(model::ByteView payload);
std::optional<TimelineEntry> turn_end(model::ByteView payload);

// What the turn's options add to its start's detail, in order: the name of
// an option set exactly to "true", nothing for exactly "false", the label
// for any other value.
void config_parts(const std::vector<model::ConfigChoice>& config, std::vector<std::string>& parts);

// The data of a prompt that woke the agent: {"wokenBy", "wokenFrom"}.
nlohmann::json woken_data(const model::Prompt& prompt);

// A size in bytes as an attachment shows it: "512 B", "1.5 KB", "3.0 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace cv::core::render
