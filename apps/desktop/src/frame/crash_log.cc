/*
 * Writes panics to a log file of bounded size. install puts report in front of the earlier panic
 * hook and routes thread failures and uncaught exceptions into that same hook. Each report first
 * lets cut_if_large shrink the log, then appends the text that entry builds.
 */
#include "frame/crash_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "cv/platform/thread.h"

namespace fs = std::filesystem;

namespace cv::desktop::panic_hook {
namespace {

std::uint64_t now_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, since a negative count would wrap to a huge unsigned number.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Keeps the newer half of a log over the limit. False when the kept part
// could not be written back.
bool cut_if_large(const fs::path& log) {
  std::error_code ec;
  auto size = fs::file_size(log, ec);
  // A size that cannot be read, as when there is no log yet, counts as within the limit; exactly
  // 262144 bytes are still kept whole.
  if (ec || size <= kCrashLogLimitBytes) return true;
  std::ifstream in(log, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return true;  // unreadable: append anyway
  // The cut must not split a UTF-8 character, so continuation bytes are skipped. A 300000-byte log
  // is cut at 150000, or at 150001 if that byte is the second one of a "·".
  std::size_t from = bytes.size() / 2;
  while (from < bytes.size() && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) ++from;
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  out.write(bytes.data() + from, static_cast<std::streamsize>(bytes.size() - from));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::string entry(const PanicInfo& info, std::uint64_t seconds) {
  return fmt::format("== {} (seconds since 1970) \u00b7 Corvane 0.1.0 \u00b7 thread {} \u00b7 {}:{}\n{}\n{}\n",
                     seconds, info.thread, info.file, info.line, info.message.value_or("a panic"),
                     info.backtrace);
}

void report(const fs::path& log, const PanicInfo& info) {
  if (!cut_if_large(log)) return;
  std::string text = entry(info, now_seconds());
  if (std::FILE* f = std::fopen(log.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

void install(const fs::path& data_dir) {
  fs::path log = data_dir / "crash.log";
  PanicHook previous = take_panic_hook();
  // The lambda holds its own copies of the path and the earlier hook, as it outlives this call.
  set_panic_hook([log, previous](const PanicInfo& info) {
    report(log, info);
    if (previous) previous(info);
  });
  // Named threads that end by an exception, and exceptions nothing caught,
  // are panics too.
  platform::set_crash_reporter([](std::string_view thread, std::string_view message) {
    PanicInfo info;
    info.thread = std::string(thread.empty() ? "unnamed" : thread);
    info.file = "unknown";
    info.message = std::string(message);
    info.backtrace = capture_backtrace();
    report_panic(info);
  });
  std::set_terminate([] {
    std::exception_ptr e = std::current_exception();
    PanicInfo info = panic_info(e);
    report_panic(info);
    // A terminate handler must not return, so the process ends here once the report is made.
    std::abort();
  });
}

}  // namespace cv::desktop::panic_hook
