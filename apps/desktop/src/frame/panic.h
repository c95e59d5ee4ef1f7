// The panic model of the desktop program: a fatal error that ends one task or
// thread (never the process), carries a message, where it was raised and a
// backtrace, and poisons the named locks held while it unwinds. Panics are
// C++ exceptions that never cross a public interface or a thread entry: the
// runtime, the named threads and the dispatcher catch them. Any thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv::desktop {

class Panic : public std::runtime_error {
 public:
  explicit Panic(std::string message,
                 std::source_location where = std::source_location::current());
  const std::string& message() const { return message_; }
  const std::source_location& where() const { return where_; }
  // The backtrace of the raising thread, taken when the panic was raised.
  const std::string& backtrace() const { return backtrace_; }

 private:
  std::string message_;
  std::source_location where_;
  std::string backtrace_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// What a hook learns of one panic.
struct PanicInfo {
  std::string thread;                  // "unnamed" for a thread without a name
  std::string file;                    // "unknown" when the panic carried no place
  unsigned line = 0;
  std::optional<std::string> message;  // none: the panic carried no text
  std::string backtrace;
  // A stop the program chose, with its reason (a port taken, a folder that
  // cannot be opened): standard error gets the reason alone, not a crash's
  // header, while the crash log still records it.
  bool stop = false;
};

// The text and place of a caught exception, as the hooks and the runtime
// report it.
PanicInfo panic_info(std::exception_ptr error);

// A captured backtrace of the calling thread, one frame a line.
std::string capture_backtrace();

// The hook chain: report_panic runs the installed hook, which may call the
// one it replaced. The default writes one line to standard error.
using PanicHook = std::function<void(const PanicInfo&)>;
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
void report_panic(const PanicInfo& info);

// The message written as a quoted string: double quotes, with backslash
// escapes for quotes, backslashes and control characters.
std::string quoted(std::string_view text);

}  // namespace cv::desktop
