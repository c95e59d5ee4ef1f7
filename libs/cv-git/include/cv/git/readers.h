// Small readers of git output shared by the operations: NUL-separated and
// line-separated sets. The per-listing readers are static members of Repo
// (repo.h). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace cv::git::ops {

// Splits at NUL, skips empty records, decodes each lossily.
std::unordered_set<std::string> collect_nul_set(std::string_view bytes);
// Every line of the text, trimmed at both ends.
std::unordered_set<std::string> collect_trimmed_lines(std::string_view text);

}  // namespace cv::git::ops
