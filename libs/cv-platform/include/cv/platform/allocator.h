// The program's settings of the C allocator, made once at its start, before
// any thread: the benchmarks that measure the program's work make them too.
#pragma once

namespace cv::platform {

void tune_allocator();

}  // namespace cv::platform
