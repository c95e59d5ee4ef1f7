// Unicode white space at the end of texts, for commit message digests and
// plan texts. Private to cv-model.
#pragma once

#include <string_view>

namespace cv::model::detail {

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// `text` without the Unicode white space at its end. A byte sequence that is
// not UTF-8 stops the trimming where it stands.
inline std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 && end - start < 4)
      --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t len = end - start;
    char32_t c;
    if (len == 1 && lead < 0x80) {
      c = lead;
    } else if (len == 2 && (lead & 0xe0) == 0xc0) {
      c = (lead & 0x1fu) << 6 | (static_cast<unsigned char>(text[start + 1]) & 0x3fu);
    } else if (len == 3 && (lead & 0xf0) == 0xe0) {
      c = (lead & 0x0fu) << 12 | (static_cast<unsigned char>(text[start + 1]) & 0x3fu) << 6 |
          (static_cast<unsigned char>(text[start + 2]) & 0x3fu);
    } else {
      break;  // four-byte characters hold no white space
    }
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace cv::model::detail
