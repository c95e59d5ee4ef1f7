// The program's wall clock is the engine's (milliseconds since 1970).
#pragma once

#include "cv/core/wall_clock.h"

namespace cv::desktop {

using cv::core::wall_now_ms;

}  // namespace cv::desktop
