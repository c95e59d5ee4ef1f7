// Unbounded hand-over of JSON messages from the scripted agent's input thread
// to its agent thread. The receiver learns when every sender is gone, and a
// sender learns when the receiver is gone, so each side can end on its own.
// One Sender and one Receiver per channel; each end is used by one thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace cv::agent::fake {

namespace detail {
struct ChannelState {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<nlohmann::json> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { release(); }

  // False when the receiving end is gone; the value is then dropped.
  bool send(nlohmann::json value);
  // Ends the stream early (as destruction does).
  void release();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver();

  // Blocks for the next value; nothing once the sender is gone and the queue
  // is drained.
  std::optional<nlohmann::json> receive();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<Sender, Receiver> make_channel();

}  // namespace cv::agent::fake
