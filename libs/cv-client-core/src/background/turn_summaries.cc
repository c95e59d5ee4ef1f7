/*
 * Builds a map from each annotation's target to its text, reading the annotations of one event
 * stream, and skips events whose payload is absent or does not decode.
 */
#include "cv/core/background/turn_summaries.h"

#include "cv/core/engine.h"
#include "cv/model/payload.h"
#include "cv/model/stream_records.h"

namespace cv::core::summarizer {

std::map<std::string, std::string> turn_summaries(const log::Stream& stream) {
  std::map<std::string, std::string> out;
  for (const auto& event : stream.of_kind(model::Kind(model::KnownKind::Annotation))) {
    const auto payload = stream.payload(event.payload_hash());
    if (!payload) continue;
    auto note = model::event::decode_payload<model::Annotation>(*payload);
    if (!note.ok()) continue;
    // A later event for the same target overwrites the earlier text, so each target keeps one
    // summary.
    out[note.value().target] = std::move(note.value().text);
  }
  return out;
}

Result<std::map<std::string, std::string>, CoreError> turn_summaries(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* found, engine.stream(stream));
  return turn_summaries(*found);
}

}  // namespace cv::core::summarizer
