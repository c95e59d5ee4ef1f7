// Named threads. Every thread the system starts carries a name (Linux keeps at
// most 15 bytes of it), and a fatal error inside one ends that thread only:
// it is handed to the crash reporter (the crash log) instead of ending the
// program. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace cv::platform {

// Linux thread names hold 15 bytes: longer names are cut at a character
// boundary so that tools still show a readable prefix.
std::string short_thread_name(std::string_view name);

// Names the calling thread.
void set_thread_name(std::string_view name);

// The name of the calling thread, as the system keeps it.
std::string thread_name();

// Called with the thread's name and the error's text when a thread started by
// start_thread ends by an exception. The default writes to standard error.
using CrashReporter = std::function<void(std::string_view thread, std::string_view message)>;
void set_crash_reporter(CrashReporter reporter);
void report_crash(std::string_view thread, std::string_view message);

// Starts a thread with the given name running `body`.
std::thread start_thread(std::string name, std::function<void()> body);

}  // namespace cv::platform
