#include "cv/core/timeline/entry_text.h"

namespace cv::core::render {

std::string_view short_sha(std::string_view id) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) continue;
    if (chars == kShortShaChars) return id.substr(0, i);
    ++chars;
  }
  return id;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace cv::core::render
