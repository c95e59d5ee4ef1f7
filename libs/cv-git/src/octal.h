// Octal file modes in git listings: an optional "+", then digits 0-7 only,
// within 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::git {

inline std::optional<uint32_t> read_octal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace cv::git
