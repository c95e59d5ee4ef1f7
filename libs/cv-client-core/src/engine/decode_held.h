// The engine's reading of one event's payload: the held bytes decoded as R,
// or nothing when the payload is not held or does not decode.
#pragma once

#include <optional>

#include "cv/log/stream.h"
#include "cv/model/payload.h"

namespace cv::core::lib {

template <class R>
std::optional<R> decode_held(const log::Stream& stream, const model::Event& e) {
  const auto bytes = stream.payload(e.payload_hash());
  if (!bytes) return std::nullopt;
  auto r = model::event::decode_payload<R>(*bytes);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

}  // namespace cv::core::lib
