// A wait clock for the worker loops' schedules in tests: time moves only
// while a loop waits or sleeps (or a test's action moves it), running the
// test's actions at their times on the way.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>

#include "cv/core/wait_until.h"

namespace cv::core::testing {

class FakeWaitClock final : public WaitClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  Instant now() override { return t_; }
  Duration since_start() const { return t_ - start_; }
  void at(Duration when, std::function<void()> action) { due_.emplace(start_ + when, std::move(action)); }
  void advance(Duration d) { run_until(t_ + d); }
  void wait(std::condition_variable&, std::unique_lock<std::mutex>& lock, Instant deadline,
            const std::function<bool()>& ready) override {
    while (!ready()) {
      if (due_.empty() || due_.begin()->first > deadline) {
        if (deadline != Instant::max()) t_ = std::max(t_, deadline);
        return;
      }
      lock.unlock();
      run_next();
      lock.lock();
    }
  }
  void sleep_for(Duration d) override { run_until(t_ + d); }

 private:
  void run_next() {
    auto it = due_.begin();
    t_ = std::max(t_, it->first);
    auto action = std::move(it->second);
    due_.erase(it);
    action();
  }
  void run_until(Instant end) {
    while (!due_.empty() && due_.begin()->first <= end) run_next();
    t_ = std::max(t_, end);
  }
  Instant start_ = Instant() + std::chrono::hours(1);
  Instant t_ = start_;
  std::multimap<Instant, std::function<void()>> due_;
};

}  // namespace cv::core::testing
