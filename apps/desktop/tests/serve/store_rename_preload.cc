// Loaded into the program by a test (LD_PRELOAD): once the program has
// opened a file of its data folder named CV_TEST_RENAME_AFTER, renames the
// store aside (to "A.keep") and the folder's "B" in its place, exactly
// between that open and the next, as someone renaming the folder's files
// would. Armed only in an image loaded while the file CV_TEST_RENAME_ARMED
// exists (removed as it arms), so that a test chooses the start, or the
// restart in place, it acts in.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::atomic<bool> armed{false};
std::string folder, watched;

// After the strings above, in the same file: made after them.
const struct Arm {
  Arm() {
    const char* trigger = std::getenv("CV_TEST_RENAME_ARMED");
    const char* dir = std::getenv("CORVANE_DATA_DIR");
    const char* name = std::getenv("CV_TEST_RENAME_AFTER");
    if (!trigger || !dir || !name || ::unlink(trigger) != 0) return;
    folder = dir;
    // SQLite names files by their real path, whatever way the folder was named.
    watched = std::string("/") + name;
    armed = true;
  }
} arming;

void after_open(const char* path, int fd) {
  if (fd < 0 || !armed || !path || !std::string_view(path).ends_with(watched)) return;
  if (armed.exchange(false)) {
    const std::string store = folder + "/corvane.sqlite3";
    std::rename(store.c_str(), (folder + "/A.keep").c_str());
    std::rename((folder + "/B").c_str(), store.c_str());
  }
}

using Open = int (*)(const char*, int, ...);

}  // namespace

// open64 is open itself on a 64-bit system: both lead here.
extern "C" {

int open(const char* path, int flags, ...) {
  static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const int fd = real(path, flags, mode);
  after_open(path, fd);
  return fd;
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

}
