// The decoded payloads of one kind that a stream holds, in stream order, for
// tests that check what was recorded. Read with the engine lock held.
#pragma once

#include <vector>

#include "cv/log/stream.h"
#include "cv/model/kind.h"

namespace cv::desktop {

template <class T>
std::vector<T> held_payloads(const log::Stream& stream, const model::Kind& kind) {
  std::vector<T> out;
  for (const auto& e : stream.of_kind(kind)) {
    const auto payload = stream.payload(e.header().payload_hash);
    if (!payload) continue;
    auto decoded = model::event::decode_payload<T>(*payload);
    if (decoded) out.push_back(std::move(decoded).value());
  }
  return out;
}

}  // namespace cv::desktop
