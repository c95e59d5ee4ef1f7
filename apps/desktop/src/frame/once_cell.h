// A cell filled at most once (during start-up) and read without a lock
// afterwards; a read before it is filled finds nothing. Any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace cv::desktop {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // False when the cell was already filled: the new value is dropped.
  bool set(T value) {
    std::lock_guard l(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value, or null while the cell is empty.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace cv::desktop
