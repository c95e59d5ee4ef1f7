// `FileCoverage`: what one coverage report measured of one file version,
// stored per blob in the readings cache's `measured` table. Plain value;
// encoding and reading are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <map>

#include "cv/model/bytes.h"
#include "cv/model/cbor.h"

namespace cv::arch {

struct FileCoverage {
  std::map<std::uint64_t, std::uint64_t> lines;  // line -> count (0: never run)
  std::map<std::uint64_t, double> functions;     // start line -> coverage

  friend bool operator==(const FileCoverage&, const FileCoverage&) = default;

  // {"lines": {...}, "functions": {...}}, shortest heads and exact floats.
  model::Bytes encode() const;
  // Both fields required, either order; unknown keys skipped; a repeated
  // line keeps its last value; coverage must be a float.
  static model::cbor::ReadResult<FileCoverage> visit_cbor(model::ByteView bytes);
};

}  // namespace cv::arch
