// A value behind the platform's named, poisoning mutex ("engine lock",
// "status lock"). A panic that unwinds through a held guard poisons the
// mutex; every later lock then panics with that name, so a half-done change
// is never seen as whole. Safe to lock from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cv/platform/named_mutex.h"
#include "frame/panic.h"

namespace cv::desktop {

template <class T>
class NamedMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class NamedMutex;
    Guard(platform::NamedMutex& mutex, T& value) : held_(mutex), value_(&value) {}
    platform::NamedMutex::Guard held_;
    T* value_;
  };

  template <class... Args>
  explicit NamedMutex(std::string name, Args&&... args)
      : mutex_(std::move(name), &panic_poisoned), value_(std::forward<Args>(args)...) {}

  // Panics with the mutex's name when an earlier holder panicked.
  Guard lock() { return Guard(mutex_, value_); }

  const std::string& name() const { return mutex_.name(); }
  bool is_poisoned() const { return mutex_.poisoned(); }

 private:
  static void panic_poisoned(std::string_view name) { panic(std::string(name)); }

  platform::NamedMutex mutex_;
  T value_;
};

}  // namespace cv::desktop
