// Small builders shared by the background-process tests: a temporary folder,
// real child processes in groups of their own (ended with the test), and a
// wait for a condition with a deadline.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../cv-store-sqlite/tests/store_fixture.h"
#include "cv/platform/process.h"

namespace cv::core::background::testing {

using store::testing::TempDir;

// A child in a process group of its own, like an agent; the group is killed
// when the test ends.
inline platform::Child start_group(std::vector<std::string> argv, bool pipe_in = false) {
  platform::SpawnOptions o;
  o.argv = std::move(argv);
  o.in = pipe_in ? platform::Stdio::Pipe : platform::Stdio::Null;
  o.out = platform::Stdio::Null;
  o.err = platform::Stdio::Null;
  o.kill_group_with_parent = true;
  auto c = platform::spawn(o);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return std::move(c).value();
}

inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace cv::core::background::testing
