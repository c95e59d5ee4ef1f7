// The timeline entries of facts about a stream and of words between people
// and the agent: metadata, chat, origins, annotations, detours, requests,
// questions and redactions. Rows of the render table; pure, safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cv/core/timeline/render.h"
#include "cv/model/agent_records.h"

namespace cv::core::render {

// One "question: answer" line per answer, joined with line feeds.
std::string answer_lines(const std::vector<model::QuestionAnswer>& answers);

std::optional<TimelineEntry> stream_meta(model::ByteView payload);
std::optional<TimelineEntry> chat(model::ByteView payload);
std::optional<TimelineEntry> stream_origin(model::ByteView payload);
std::optional<TimelineEntry> annotation(model::ByteView payload);
std::optional<TimelineEntry> detour(model::ByteView payload);
std::optional<TimelineEntry> agent_request(model::ByteView payload);
std::optional<TimelineEntry> agent_question(model::ByteView payload);
std::optional<TimelineEntry> redact(model::ByteView payload);

}  // namespace cv::core::render
