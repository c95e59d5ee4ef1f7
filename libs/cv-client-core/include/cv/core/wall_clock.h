// The wall clock as the program stamps things: milliseconds since 1970, 0
// when the clock reads earlier. Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace cv::core {

inline std::uint64_t wall_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace cv::core
