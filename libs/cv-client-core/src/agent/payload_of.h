// The decoded payload of one event of a stream, none when its payload is not
// held or does not decode. Private to the agent engine; engine lock held.
#pragma once

#include <optional>

#include "cv/log/stream.h"
#include "cv/model/payload.h"

namespace cv::core::agent {

template <class R>
std::optional<R> payload_of(const log::Stream& s, const model::Event& e) {
  const model::Bytes* payload = s.payload(e.header().payload_hash);
  if (!payload) return std::nullopt;
  auto d = model::event::decode_payload<R>(*payload);
  if (!d) return std::nullopt;
  return std::move(*d);
}

}  // namespace cv::core::agent
