// Names that become parts of paths: skill names as a policy gives them, and
// any text made safe for a file name. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace cv::core::checks {
// Not empty, not starting with ".", only ASCII letters, digits, "_", "-", ".".
bool skill_name_ok(std::string_view name);
}  // namespace cv::core::checks

namespace cv::core::provenance {
// Every byte that is not an ASCII letter, digit, "-", "_" or "." becomes "-"
// (each character of a multi-byte UTF-8 sequence counts once).
std::string safe_name(std::string_view text);
}  // namespace cv::core::provenance
