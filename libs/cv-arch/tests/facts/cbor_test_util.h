// Byte helpers for the facts cache tests: hex tables (cv-model's) and
// zstd frames of hand-made stored values.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cv/model/bytes.h"
#include "cv/model/cbor.h"
#include "test_util.h"  // cv-model's hex byte literals

namespace cv::arch::testing {

using model::testing::hex;

inline model::Bytes zstd(const model::Bytes& plain) {
  model::Bytes out(ZSTD_compressBound(plain.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 1));
  return out;
}

}  // namespace cv::arch::testing
