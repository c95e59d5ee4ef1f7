/*
 * Lets one side sleep until another wakes it, with a least gap between passes. Senders and
 * receiver share one state under a mutex: a count of pending wake-ups and a count of living
 * senders, where zero senders means the channel is closed. Time goes through WaitClock, so the
 * waits can run on another clock than the steady one.
 */
#include "cv/core/wait_until.h"

#include <thread>

namespace cv::core {

WakeSender::WakeSender(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

WakeSender::WakeSender(const WakeSender& other) : state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

WakeSender::~WakeSender() {
  // A sender that holds no state has no count to give back.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // The receiver's wait also ends at zero senders, so the last one to go has to rouse it.
  state_->cv.notify_all();
}

void WakeSender::wake() const {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->pending;
  }
  state_->cv.notify_one();
}

WakeChannel wake_channel() {
  auto state = std::make_shared<detail::WakeState>();
  // The sender's constructor raises the count to one, so a new channel does not look closed to its
  // receiver.
  return WakeChannel{WakeSender(state), WakeReceiver(state)};
}

namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
            const std::function<bool()>& ready) override {
    if (deadline == Instant::max()) cv.wait(lock, ready);
    else cv.wait_until(lock, deadline, ready);
  }
  void sleep_for(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

WaitClock& steady_wait_clock() {
  static SteadyWaitClock clock;
  return clock;
}

lib::Waited lib::wait_for_wake(const WakeReceiver& receiver, std::chrono::steady_clock::duration timeout,
                               WaitClock& clock) {
  using Instant = WaitClock::Instant;
  auto& st = receiver.state();
  std::unique_lock lock(st.mutex);
  const auto now = clock.now();
  // Held at Instant::max() where now + timeout would pass it and overflow; the steady clock then
  // waits with no deadline at all.
  const Instant deadline = timeout >= Instant::max() - now ? Instant::max() : now + timeout;
  clock.wait(st.cv, lock, deadline, [&] { return st.pending > 0 || st.senders == 0; });
  // A wake-up already waiting is taken even when the senders are gone.
  if (st.pending > 0) {
    st.pending = 0;
    return Waited::Woken;
  }
  return st.senders == 0 ? Waited::Closed : Waited::TimedOut;
}

bool lib::wait_until(const WakeReceiver& receiver, std::chrono::steady_clock::duration timeout,
                     std::chrono::steady_clock::time_point last_pass, std::chrono::steady_clock::duration min_gap,
                     WaitClock& clock) {
  // A timeout leads to a pass just as a wake-up does; only a closed channel with nothing pending
  // gives false.
  if (wait_for_wake(receiver, timeout, clock) == Waited::Closed) return false;
  const auto now = clock.now();
  // A last pass that lies in the future counts as no time elapsed. With a gap of 100 ms and a pass
  // 30 ms ago, the sleep is 70 ms.
  const auto elapsed = now > last_pass ? now - last_pass : std::chrono::steady_clock::duration::zero();
  if (elapsed < min_gap) clock.sleep_for(min_gap - elapsed);
  // The wake-ups that came while the gap was slept out make this same pass.
  auto& st = receiver.state();
  std::lock_guard lock(st.mutex);
  st.pending = 0;
  return true;
}

}  // namespace cv::core
