#include "cv/arch/code/digest.h"

#include "cv/arch/siphash.h"
#include "cv/arch/unicode.h"

namespace cv::arch::code {

std::uint64_t digest(std::string_view text) {
  SipHasher13 h;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const auto end = nl == std::string_view::npos ? text.size() : nl;
    // A carriage return before the line feed is white space and trims away.
    const std::string_view line = unicode::trim(text.substr(pos, end - pos));
    if (!line.empty()) {
      h.write(line);
      h.write_u8(0xFF);
    }
    pos = end + 1;
  }
  return h.finish();
}

}  // namespace cv::arch::code
