/*
 * Passes JSON values from a Sender to a Receiver through one shared queue guarded by a mutex. Each
 * side records its end as a flag there, so a send after the receiver is gone returns false, and a
 * receive after release drains what is queued before it returns nullopt.
 */
#include "cv/agent/fake/channel.h"

namespace cv::agent::fake {

bool Sender::send(nlohmann::json value) {
  if (!state_) return false;
  {
    std::lock_guard guard(state_->lock);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
  }
  state_->ready.notify_one();
  return true;
}

void Sender::release() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->lock);
    state_->sender_alive = false;
  }
  state_->ready.notify_all();
  state_.reset();
}

Receiver::~Receiver() {
  if (!state_) return;
  std::lock_guard guard(state_->lock);
  state_->receiver_alive = false;
  state_->queue.clear();
}

std::optional<nlohmann::json> Receiver::receive() {
  std::unique_lock guard(state_->lock);
  state_->ready.wait(guard, [&] { return !state_->queue.empty() || !state_->sender_alive; });
  // Empty here means the sender has gone, since the wait ends on nothing else.
  if (state_->queue.empty()) return std::nullopt;
  nlohmann::json value = std::move(state_->queue.front());
  state_->queue.pop_front();
  return value;
}

std::pair<Sender, Receiver> make_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {Sender(state), Receiver(state)};
}

}  // namespace cv::agent::fake
