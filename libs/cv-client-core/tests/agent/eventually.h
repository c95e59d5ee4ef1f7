// Waiting in tests for what other threads do: polls every 10 ms.
#pragma once

#include <chrono>
#include <thread>

namespace cv::core::agent::testing {

// Polls `done` until it holds or `tries` polls (20 s by default) passed.
template <class F>
bool eventually(F done, int tries = 2000) {
  for (int i = 0; i < tries; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace cv::core::agent::testing
