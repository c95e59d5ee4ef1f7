#pragma once

#include <chrono>
#include <ctime>

namespace cv::arch::test_support {

// Processor time of this test's process. Limits on a reader's work are
// checked in it: a reader that loops on hostile input burns processor time,
// while the wall clock of a loaded machine also counts the time others ran.
class CpuTimer {
public:
  CpuTimer() : start_(now()) {}
  std::chrono::duration<double> elapsed() const { return now() - start_; }

private:
  static std::chrono::duration<double> now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::duration<double>(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9);
  }
  std::chrono::duration<double> start_;
};

}  // namespace cv::arch::test_support
