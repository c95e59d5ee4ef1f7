// NamedMutex: a mutex with a name and poisoning. A guard released while its
// thread unwinds from a failure poisons the mutex, so a half-done change is
// never taken for a whole one: every later lock fails with the mutex's name
// ("engine lock"). How it fails is the owner's choice; by default it throws,
// ending the thread through its launcher. Safe to lock from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace cv::platform {

class NamedMutex {
 public:
  // Called with the name when a poisoned mutex is locked; must not return.
  using OnPoisoned = void (*)(std::string_view name);

  explicit NamedMutex(std::string name, OnPoisoned on_poisoned = &throw_poisoned)
      : name_(std::move(name)), on_poisoned_(on_poisoned) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  class Guard {
   public:
    explicit Guard(NamedMutex& m);
    Guard(Guard&& other) noexcept
        : m_(std::exchange(other.m_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > unwinding_) m_->poisoned_.store(true);
    }
    std::unique_lock<std::mutex>& raw() { return lock_; }

   private:
    NamedMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  const std::string& name() const { return name_; }
  bool poisoned() const { return poisoned_.load(); }

  [[noreturn]] static void throw_poisoned(std::string_view name);

 private:
  std::string name_;
  OnPoisoned on_poisoned_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Locks `m`; fails the calling thread with the lock's name when poisoned.
inline NamedMutex::Guard lock_named(NamedMutex& m) { return NamedMutex::Guard(m); }

}  // namespace cv::platform
