// Checks shared by the fuzz targets: a failed check ends the run at once,
// so the fuzzer keeps the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace cv::fuzz {

// How deep a JSON value's arrays and objects nest (a scalar is 0).
template <class J>
std::size_t depth_of(const J& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : v) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

// A text read with `read` either is refused with a text, or is written in
// the form `write` gives, which reads back to the same written form.
template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto r = read(text);
  if (!r) {
    if (r.error().empty()) __builtin_trap();
    return;
  }
  const std::string written = write(*r);
  auto again = read(written);
  if (!again || write(*again) != written) __builtin_trap();
}

}  // namespace cv::fuzz
