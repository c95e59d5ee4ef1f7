// Cutting UTF-8 text by characters, not bytes: the previews, headlines, short
// ids and tails the engine writes never end inside a character. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace cv::core {

// The first `n` characters of `text` (continuation bytes belong to the
// character before them); all of it when it has no more.
inline std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace cv::core
