// The pacing of background worker loops: a wake-up channel of empty messages
// and lib::wait_until, which waits for a wake-up or a timeout and keeps a
// minimum gap between passes. Senders and receiver may live on any threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace cv::core {

namespace detail {
struct WakeState {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t pending = 0;
  std::size_t senders = 0;
};
}  // namespace detail

// One end that wakes the loop; copies count as further senders.
class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<detail::WakeState> state);
  WakeSender(const WakeSender& other);
  WakeSender& operator=(const WakeSender&) = delete;
  WakeSender(WakeSender&& other) noexcept : state_(std::move(other.state_)) {}
  ~WakeSender();
  void wake() const;

 private:
  std::shared_ptr<detail::WakeState> state_;
};

class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  detail::WakeState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::WakeState> state_;
};

struct WakeChannel {
  WakeSender sender;
  WakeReceiver receiver;
};
WakeChannel wake_channel();

// The time of a wait: the steady clock, or a test's own, so that the
// loops' schedules run without real sleeps.
class WaitClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual Instant now() = 0;
  // Blocks on `cv` (`lock` held on entry and on return) until `ready` holds
  // or `deadline` (Instant::max(): none) has passed.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                    const std::function<bool()>& ready) = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration d) = 0;
};

// The steady clock and real waits.
WaitClock& steady_wait_clock();

namespace lib {

// Waits up to `timeout` for a wake-up; false at once when every sender is
// gone. Otherwise sleeps out the rest of `min_gap` since `last_pass`,
// drains the wake-ups already waiting (a burst makes one pass) and returns
// true. Time comes from `clock`.
bool wait_until(const WakeReceiver& receiver, std::chrono::steady_clock::duration timeout,
                std::chrono::steady_clock::time_point last_pass, std::chrono::steady_clock::duration min_gap,
                WaitClock& clock = steady_wait_clock());

// How a wait_for_wake ended.
enum class Waited { Woken, TimedOut, Closed };

// Waits up to `timeout` for a wake-up and says how the wait ended: Woken
// (the wake-ups waiting are all taken, a burst counting as one), TimedOut,
// or Closed when every sender is gone and no wake-up waits.
Waited wait_for_wake(const WakeReceiver& receiver, std::chrono::steady_clock::duration timeout,
                     WaitClock& clock = steady_wait_clock());

}  // namespace lib
}  // namespace cv::core
