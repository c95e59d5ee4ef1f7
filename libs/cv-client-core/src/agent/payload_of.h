// The decoded payload of one event of a stream, none when its payload is not
// held or does not decode: the engine's own reading under the agent engine's
// name. Private to the agent engine; engine lock held.
#pragma once

#include "../engine/decode_held.h"

namespace cv::core::agent {

template <class R>
std::optional<R> payload_of(const log::Stream& s, const model::Event& e) {
  return lib::decode_held<R>(s, e);
}

}  // namespace cv::core::agent
