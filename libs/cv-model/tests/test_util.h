// Small helpers shared by the cv-model tests: hex byte literals and CBOR
// building blocks.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "cv/model/bytes.h"
#include "cv/model/cbor.h"

namespace cv::model::testing {

// "a2 61 76 01" -> bytes; blanks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                               : std::tolower(c) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The canonical CBOR text string.
inline Bytes txt(std::string_view s) {
  Bytes out;
  cbor::Writer(out).text(s);
  return out;
}

inline Bytes uint_(std::uint64_t v) {
  Bytes out;
  cbor::Writer(out).uint(v);
  return out;
}

}  // namespace cv::model::testing
