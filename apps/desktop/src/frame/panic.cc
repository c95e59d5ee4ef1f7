/*
 * Raises panics as exceptions and turns whatever was caught into a report. A Panic keeps its place
 * and backtrace from the moment it is built; the catcher passes the exception to panic_info, then
 * the result to report_panic, which runs the one installed hook. The hook is shared by the whole
 * process behind a mutex.
 */
#include "frame/panic.h"

#include <cstdio>
#include <mutex>

#include <execinfo.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/platform/thread.h"

namespace cv::desktop {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

void default_hook(const PanicInfo& info) {
  std::string text = info.stop ? fmt::format("{}\n", info.message.value_or("Corvane stopped"))
                                : fmt::format("thread '{}' panicked at {}:{}:\n{}\n", info.thread, info.file,
                                              info.line, info.message.value_or("a panic"));
  std::fwrite(text.data(), 1, text.size(), stderr);
}

PanicHook& hook() {
  static PanicHook h = default_hook;
  return h;
}

std::string process_name() {
  static const std::string name = [] {
    std::FILE* f = std::fopen("/proc/self/comm", "r");
    char buf[32] = {};
    if (f) {
      if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
      std::fclose(f);
    }
    std::string n = buf;
    while (!n.empty() && n.back() == '\n') n.pop_back();
    return n;
  }();
  return name;
}

std::string current_thread_name() {
  // On Linux the main thread's id equals the process id.
  if (::gettid() == ::getpid()) return "main";
  std::string name = platform::thread_name();
  // A thread that was never named inherits the process's name, which tells
  // nothing about it.
  if (name.empty() || name == process_name()) return "unnamed";
  return name;
}

}  // namespace

// The base copies the message before the member takes it by move; bases are initialised first.
Panic::Panic(std::string message, std::source_location where)
    : std::runtime_error(message),
      message_(std::move(message)),
      where_(where),
      backtrace_(capture_backtrace()) {}

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

std::string capture_backtrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // Null when memory runs out, hence the "?" below. The names share one block with the array, so a
  // single free releases them.
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += fmt::format("  {}: {}\n", i, names ? names[i] : "?");
  }
  std::free(names);
  if (!out.empty()) out.pop_back();
  return out;
}

// Call it on the thread that caught the error, whose name it records. For anything but a Panic the
// backtrace shows the catching place; a null error leaves message and backtrace empty.
PanicInfo panic_info(std::exception_ptr error) {
  PanicInfo info;
  info.thread = current_thread_name();
  info.file = "unknown";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.file = p.where().file_name();
    info.line = p.where().line();
    info.message = p.message();
    info.backtrace = p.backtrace();
  } catch (const std::exception& e) {
    info.message = e.what();
    info.backtrace = capture_backtrace();
  } catch (...) {
    info.backtrace = capture_backtrace();
  }
  return info;
}

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex());
  PanicHook old = std::move(hook());
  // A panic raised before the next set_panic_hook is still printed.
  hook() = default_hook;
  return old;
}

void set_panic_hook(PanicHook h) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(h);
}

void report_panic(const PanicInfo& info) {
  PanicHook h;
  {
    std::lock_guard lock(hook_mutex());
    // Copied so that the hook runs unlocked and may itself take or set hooks without a deadlock.
    h = hook();
  }
  if (h) h(info);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace cv::desktop
