// Small readers of git output shared by the operations: NUL-separated and
// line-separated sets. The per-listing readers are static members of Repo
// (repo.h). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace cv::git::ops {

// Calls f(record) for each non-empty NUL-separated record of git's output
// ("-z" listings), in order; a last record without a NUL counts.
template <class F>
void for_each_nul_record(std::string_view bytes, F&& f) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) f(bytes.substr(start, end - start));
    start = end + 1;
  }
}

// Splits at NUL, skips empty records, decodes each lossily.
std::unordered_set<std::string> collect_nul_set(std::string_view bytes);
// Every line of the text, trimmed at both ends.
std::unordered_set<std::string> collect_trimmed_lines(std::string_view text);

}  // namespace cv::git::ops
