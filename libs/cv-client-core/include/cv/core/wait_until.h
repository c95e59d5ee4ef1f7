// The pacing of background worker loops: a wake-up channel of empty messages
// and lib::wait_until, which waits for a wake-up or a timeout and keeps a
// minimum gap between passes. Senders and receiver may live on any threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

namespace lib {

// Waits up to `timeout` for a wake-up; false at once when every sender is
// gone. Otherwise sleeps out the rest of `min_gap` since `last_pass`,
// drains the wake-ups already waiting (a burst makes one pass) and returns
// true.
bool wait_until(const WakeReceiver& receiver, std::chrono::steady_clock::duration timeout,
                std::chrono::steady_clock::time_point last_pass, std::chrono::steady_clock::duration min_gap);

}  // namespace lib
}  // namespace cv::core
