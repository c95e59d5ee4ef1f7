// The timeline entries of facts about a stream and of words between people
// and the agent: metadata, chat, origins, annotations, detours, requests,
// questions and redactions. For now in their least form: an entry for every
// payload that decodes, carrying only a question's turn; their words come
// later. Rows of the render table; pure, safe from any thread.
#pragma once

#include <optional>

#include "cv/core/timeline/render.h"

namespace cv::core::render {

std::optional<TimelineEntry> stream_meta(model::ByteView payload);
std::optional<TimelineEntry> chat(model::ByteView payload);
std::optional<TimelineEntry> stream_origin(model::ByteView payload);
std::optional<TimelineEntry> annotation(model::ByteView payload);
std::optional<TimelineEntry> detour(model::ByteView payload);
std::optional<TimelineEntry> agent_request(model::ByteView payload);
std::optional<TimelineEntry> agent_question(model::ByteView payload);
std::optional<TimelineEntry> redact(model::ByteView payload);

}  // namespace cv::core::render
