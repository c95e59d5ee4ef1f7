/*
 * Small text helpers for entries: an id cut short, a list joined with a separator, and a count set
 * before its noun.
 */
#include "cv/core/timeline/entry_text.h"

#include <fmt/format.h>

#include "cv/core/utf8_text.h"

namespace cv::core::render {

std::string_view short_sha(std::string_view id) { return first_chars(id, kShortShaChars); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

// Only 1 takes the singular word; 0 takes the plural.
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace cv::core::render
