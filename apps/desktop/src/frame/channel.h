// Unbounded multi-producer channels for the worker threads: wake channels of
// empty messages and the queues of stream ids and observations. A receive
// ends (none) once every sender is gone and nothing waits. Senders may be
// copied and used from any thread; one thread owns the receiver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace cv::desktop {

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& other) : s_(other.s_) {
    if (s_) {
      std::lock_guard l(s_->mutex);
      ++s_->senders;
    }
  }
  Sender(Sender&& other) noexcept : s_(std::move(other.s_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard l(s_->mutex);
    if (--s_->senders == 0) s_->ready.notify_all();
  }

  // False when the receiver has gone (the value is dropped).
  bool send(T value) const {
    if (!s_) return false;
    std::lock_guard l(s_->mutex);
    if (!s_->receiver) return false;
    s_->items.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard l(s_->mutex);
    s_->receiver = false;
    s_->items.clear();
  }

  // Waits for the next value; none once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock l(s_->mutex);
    s_->ready.wait(l, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop();
  }

  // Waits at most `timeout`; none on timeout or when every sender is gone.
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock l(s_->mutex);
    s_->ready.wait_for(l, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop();
  }

  // True once every sender is gone (nothing can arrive any more).
  bool senders_gone() const {
    std::lock_guard l(s_->mutex);
    return s_->senders == 0 && s_->items.empty();
  }

  // Takes a value that is already waiting, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard l(s_->mutex);
    return pop();
  }

 private:
  std::optional<T> pop() {
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }
  std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// A worker's wake channel: each empty message asks for one more pass.
using Wake = Sender<std::monostate>;
using WakeReceiver = Receiver<std::monostate>;

}  // namespace cv::desktop
