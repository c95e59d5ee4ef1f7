#include "progress_lines.h"

#include "cv/git/runner.h"

namespace cv::git::progress {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_progress(std::string_view line) {
  static constexpr std::string_view kCounters[] = {
      "Enumerating objects: ", "Counting objects: ",  "Compressing objects: ",  "Writing objects: ",
      "Receiving objects: ",   "Resolving deltas: ",  "Unpacking objects: ",    "Checking connectivity: ",
      "Delta compression using up to "};
  for (std::string_view c : kCounters) {
    if (!line.starts_with(c)) continue;
    std::string_view rest = line.substr(c.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    return !rest.empty() && digit(rest.front());
  }
  constexpr std::string_view kTotal = "Total ";
  if (!line.starts_with(kTotal)) return false;
  std::string_view rest = line.substr(kTotal.size());
  size_t n = 0;
  while (n < rest.size() && digit(rest[n])) ++n;
  return n > 0 && rest.substr(n).starts_with(" (delta ");
}

std::string without_progress(std::string_view text) {
  constexpr std::string_view kRemote = "remote:";
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end);
    std::string_view said = line.starts_with(kRemote) ? line.substr(kRemote.size()) : line;
    if (!is_progress(trim(said))) kept.append(text.substr(0, next));
    text.remove_prefix(next);
  }
  return kept;
}

}  // namespace cv::git::progress
