/*
 * Starts named threads and passes exceptions that escape their bodies to one process-wide crash
 * reporter, or to stderr if none is set. A mutex guards the reporter, which any thread may
 * replace.
 */
#include "cv/platform/thread.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include <pthread.h>

namespace cv::platform {
namespace {

std::mutex& reporter_mutex() {
  static std::mutex m;
  return m;
}

CrashReporter& reporter() {
  static CrashReporter r;
  return r;
}

}  // namespace

std::string short_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  // Linux allows 15 bytes plus the terminator. If a two-byte character starts at byte 14, the cut
  // moves back to 14.
  size_t cut = 15;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), short_thread_name(name).c_str());
}

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

void set_crash_reporter(CrashReporter r) {
  std::lock_guard lock(reporter_mutex());
  reporter() = std::move(r);
}

void report_crash(std::string_view thread, std::string_view message) {
  CrashReporter r;
  {
    // Copied under the lock but called outside it, so a reporter may itself call
    // set_crash_reporter without deadlock.
    std::lock_guard lock(reporter_mutex());
    r = reporter();
  }
  if (r) {
    r(thread, message);
  } else {
    std::fprintf(stderr, "thread '%.*s' panicked: %.*s\n", static_cast<int>(thread.size()),
                 thread.data(), static_cast<int>(message.size()), message.data());
  }
}

std::thread start_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    // An exception leaving a thread function would end the process through std::terminate.
    try {
      body();
    } catch (const std::exception& e) {
      report_crash(name, e.what());
    } catch (...) {
      report_crash(name, "unknown error");
    }
  });
}

}  // namespace cv::platform
