// Hlc: the event clock, milliseconds since 1970 and a counter within one
// millisecond, ordered by wall_ms then counter; and its CBOR form in event
// headers. Plain value; safe to use from any thread.
#pragma once

#include <compare>
#include <cstdint>

#include "cv/model/cbor.h"

namespace cv::model {

struct Hlc {
  std::uint64_t wall_ms = 0;
  std::uint32_t counter = 0;

  auto operator<=>(const Hlc&) const = default;

  // The later of a and b (b when they are equal).
  static Hlc max(const Hlc& a, const Hlc& b) { return a > b ? a : b; }

  // The map {"wall_ms": uint, "counter": uint}, in that order.
  void encode(cbor::Writer& w) const;
  // Reads that map with the tolerant rules (any order, unknown keys skipped).
  static cbor::ReadResult<Hlc> decode(cbor::Reader& r);
};

}  // namespace cv::model
