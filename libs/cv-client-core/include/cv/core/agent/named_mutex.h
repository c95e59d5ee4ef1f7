// NamedMutex: a mutex with a name and poisoning. A guard released while its
// thread unwinds from a failure poisons the mutex; the next thread to lock
// it fails (throws, ending that thread through its launcher) with the name.
// Used by every lock of the agent engine. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>

namespace cv::core::agent {

class NamedMutex {
 public:
  explicit NamedMutex(std::string_view name) : name_(name) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  class Guard {
   public:
    explicit Guard(NamedMutex& m);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    std::unique_lock<std::mutex>& raw() { return lock_; }

   private:
    NamedMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  std::string_view name() const { return name_; }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::string_view name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Locks `m`; fails the calling thread with the lock's name when poisoned.
inline NamedMutex::Guard lock_named(NamedMutex& m) { return NamedMutex::Guard(m); }

}  // namespace cv::core::agent
