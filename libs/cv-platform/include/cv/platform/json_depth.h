// The one nesting limit of JSON text from outside the program, for the
// reader that builds values (outside_json.h) and the one that fills records
// straight from the text (strict_reader.h). Pure.
#pragma once

#include <cstddef>

namespace cv::platform {

// Far beyond any real message, far below what a thread's stack can walk.
inline constexpr std::size_t kMaxJsonDepth = 128;

}  // namespace cv::platform
