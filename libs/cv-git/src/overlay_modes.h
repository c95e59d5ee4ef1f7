// The file modes an overlay's index lines carry, shared by the code that
// writes the overlay and the code that reads it back.
#pragma once

#include <cstdint>

namespace cv::git::overlay {

inline constexpr uint32_t kRegular = 0100644;
inline constexpr uint32_t kExecutable = 0100755;
inline constexpr uint32_t kLink = 0120000;

}  // namespace cv::git::overlay
