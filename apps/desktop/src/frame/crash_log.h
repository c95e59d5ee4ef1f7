// The crash log: a panic hook that appends one entry per panic to crash.log in
// the data folder (cutting a log over 256 KiB to its newer half first) and
// then runs the hook it replaced. Installed once at start; the hook runs on
// whichever thread panics and takes no lock.
#pragma once

#include <filesystem>
#include <string>

#include "frame/panic.h"

namespace cv::desktop::panic_hook {

inline constexpr std::uintmax_t kCrashLogLimitBytes = 262144;

// Installs the hook for crash.log in `data_dir`; threads started by
// cv::platform::start_thread and uncaught exceptions report through it too.
void install(const std::filesystem::path& data_dir);

// The entry for one panic, as written to crash.log.
std::string entry(const PanicInfo& info, std::uint64_t seconds);

// Appends the entry for `info` to the log at `log` (the hook's body).
void report(const std::filesystem::path& log, const PanicInfo& info);

}  // namespace cv::desktop::panic_hook
