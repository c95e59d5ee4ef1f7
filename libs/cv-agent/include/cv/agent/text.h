// Small text helpers shared by the agent client and the agent catalog.
// Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace cv::agent::text {

// Removes Unicode white space (ASCII blanks, NEL, NBSP, the U+2000 spaces,
// line and paragraph separators, ...) from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace cv::agent::text
