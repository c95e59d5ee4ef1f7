// The line digest of source text: SipHash-1-3 over the file's non-blank
// lines, each trimmed of Unicode white space and followed by 0xFF, so that
// indentation, trailing space, line endings and blank lines do not count.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cv/arch/siphash.h"

namespace cv::arch::code {

std::uint64_t digest(std::string_view text);

// The digest of pieces of text as if joined into one, without joining them:
// only a line that runs across pieces is copied.
class LineDigest {
 public:
  void add(std::string_view piece);
  std::uint64_t finish();

 private:
  void line(std::string_view text);
  SipHasher13 hasher_;
  std::string open_;  // the start of a line the pieces so far leave open
};

}  // namespace cv::arch::code
