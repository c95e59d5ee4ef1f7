// A value behind a mutex that carries the name of its poison text ("engine
// lock", "status lock"). A panic that unwinds through a held guard poisons
// the mutex; every later lock then panics with that name, so a half-done
// change is never seen as whole. Safe to lock from any thread.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "panic.h"

namespace cv::desktop {

template <class T>
class NamedMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), depth_(other.depth_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > depth_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class NamedMutex;
    explicit Guard(NamedMutex* owner) : owner_(owner), depth_(std::uncaught_exceptions()) {}
    NamedMutex* owner_;
    int depth_;
  };

  template <class... Args>
  explicit NamedMutex(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}

  // Panics with the mutex's name when an earlier holder panicked.
  Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      panic(name_);
    }
    return Guard(this);
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() {
    std::lock_guard l(mutex_);
    return poisoned_;
  }

 private:
  std::string name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace cv::desktop
