// JSON texts from repositories and tools, read whole with a nesting limit
// checked before any value is built. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace cv::arch {

constexpr std::size_t kJsonMaxDepth = 128;

// The one JSON value of `text` (nothing but white space after it), objects
// keyed in byte order; nothing when the text is not JSON or nests arrays and
// objects deeper than `max_depth`.
std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

}  // namespace cv::arch
