#include "cv/core/timeline/stream_entries.h"

#include "cv/model/records.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;

std::optional<TimelineEntry> stream_meta(mk::ByteView payload) { return bare<mk::StreamMeta>(payload); }
std::optional<TimelineEntry> chat(mk::ByteView payload) { return bare<mk::Chat>(payload); }
std::optional<TimelineEntry> stream_origin(mk::ByteView payload) { return bare<mk::StreamOrigin>(payload); }
std::optional<TimelineEntry> annotation(mk::ByteView payload) { return bare<mk::Annotation>(payload); }
std::optional<TimelineEntry> detour(mk::ByteView payload) { return bare<mk::Detour>(payload); }
std::optional<TimelineEntry> agent_request(mk::ByteView payload) { return bare<mk::AgentRequest>(payload); }
std::optional<TimelineEntry> agent_question(mk::ByteView payload) { return in_turn<mk::AgentQuestion>(payload); }
std::optional<TimelineEntry> redact(mk::ByteView payload) { return bare<mk::Redact>(payload); }

}  // namespace cv::core::render
