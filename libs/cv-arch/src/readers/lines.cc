/*
 * Indexes a text by the byte offset at which each line starts and turns line numbers or offsets
 * into places. Lines keeps a view and no copy, so the text has to outlive it, also for the indexes
 * PlaceTexts caches by path.
 */
#include "lines.h"

#include <algorithm>

#include "cv/arch/unicode.h"

namespace cv::arch::readers {

namespace {
constexpr std::size_t kPlaceTextChars = 160;
}

std::string place_text(std::string_view line) {
  const auto t = unicode::trim(line);
  std::size_t i = 0, n = 0;
  while (i < t.size() && n < kPlaceTextChars) {
    unicode::next_scalar(t, i);
    ++n;
  }
  return std::string(t.substr(0, i));
}

Lines::Lines(std::string_view text) : text_(text) {
  // The first line always exists, so an empty text counts one line, and "a\n" counts two, the
  // second empty.
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

std::string_view Lines::line(std::size_t n) const {
  if (n == 0 || n > starts_.size()) return {};
  const std::size_t begin = starts_[n - 1];
  std::size_t end = n < starts_.size() ? starts_[n] - 1 : text_.size();
  if (end > begin && text_[end - 1] == '\r') --end;
  return text_.substr(begin, end - begin);
}

std::uint32_t Lines::line_of(std::size_t offset) const {
  return static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
}

Place Lines::place(const std::string& path, std::uint32_t n) const { return Place{path, n, place_text(line(n))}; }

std::optional<std::string> PlaceTexts::text(const std::string& path, std::uint64_t line) {
  const std::string* text = input_.text(path);
  if (!text || line == 0) return std::nullopt;
  const auto& lines = lines_.try_emplace(path, *text).first->second;
  if (line > lines.count()) return std::nullopt;
  return place_text(lines.line(line));
}

}  // namespace cv::arch::readers
