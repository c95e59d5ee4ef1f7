// The pacing of the checks, land and queue loops: a wake soon after a pass
// began waits out the least gap from that pass's start, a burst of wakes
// makes one pass, a quiet channel gives a pass at the timeout, and the loop
// ends once no sender is left.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "workers/paced.h"

namespace cv::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Paced, AWakeWaitsOutTheGapFromThePassStartAndABurstMakesOnePass) {
  auto [tx, rx] = make_channel<std::monostate>();
  const auto start = Clock::now();
  std::thread wakes([&tx = tx] {
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 3; ++i) tx.send({});
  });
  EXPECT_TRUE(wait_for_wake(rx, 10s, start, 400ms));
  const auto took = Clock::now() - start;
  wakes.join();
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s) << "the wake, not the timeout, ended the wait";
  EXPECT_FALSE(rx.try_recv()) << "the burst was taken off the channel";

  // Nothing comes: the next pass is due at the timeout.
  const auto quiet = Clock::now();
  EXPECT_TRUE(wait_for_wake(rx, 200ms, quiet, 0ms));
  EXPECT_GE(Clock::now() - quiet, 200ms);
}

TEST(Paced, TheLoopEndsOnceNoSenderIsLeft) {
  auto [tx, rx] = make_channel<std::monostate>();
  { auto gone = std::move(tx); }
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_wake(rx, 10s, start, 1s));
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace cv::desktop
