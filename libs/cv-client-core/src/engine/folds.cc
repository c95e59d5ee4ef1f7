/*
 * Folds the given redaction events into a map keyed by payload hash, where a later event replaces
 * an earlier one.
 */
#include "cv/core/folds.h"

#include "decode_held.h"

namespace cv::core::lib {

void redactions(const log::Stream& stream, const log::Stream::KindRange& events,
                std::unordered_map<std::string, model::Redact>& out) {
  for (const auto& e : events) {
    if (auto r = decode_held<model::Redact>(stream, e)) out.insert_or_assign(r->payload_hash, std::move(*r));
  }
}

}  // namespace cv::core::lib
