// The line digest of source text: SipHash-1-3 over the file's non-blank
// lines, each trimmed of Unicode white space and followed by 0xFF, so that
// indentation, trailing space, line endings and blank lines do not count.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace cv::arch::code {

std::uint64_t digest(std::string_view text);

}  // namespace cv::arch::code
