// Text helpers shared by the timeline's renderers: short commit ids and the
// separators that join the parts of a detail, lists of names and lists of
// lines. Pure: safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cv::core::render {

inline constexpr std::string_view kPartSeparator = " \u00b7 ";  // between the parts of a detail
inline constexpr std::string_view kListSeparator = ", ";       // between names and ids
inline constexpr std::string_view kLineSeparator = "\n";       // between lines

inline constexpr std::size_t kShortShaChars = 10;

// The first 10 characters of an id, or the whole id when it is shorter; a
// character that takes several bytes in UTF-8 is never cut.
std::string_view short_sha(std::string_view id);

// The items joined with `separator`; the empty text for no items.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// "{n} {one}" for 1, "{n} {many}" otherwise: "1 commit", "3 commits".
std::string counted(std::size_t n, std::string_view one, std::string_view many);

}  // namespace cv::core::render
