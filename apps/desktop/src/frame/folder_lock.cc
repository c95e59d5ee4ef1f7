#include "frame/folder_lock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cv/platform/confined.h"

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

namespace confined = platform::confined;

// The holder writes its record once its page is served, a moment after it
// took the lock; a start that comes in between waits this long for it.
constexpr auto kRecordWait = std::chrono::seconds(3);
constexpr auto kRecordPoll = std::chrono::milliseconds(50);
constexpr int kNameTries = 20;
constexpr std::size_t kMaxRecordBytes = 4096;
// The signal a window-mode holder takes as "come to the front": not
// SIGUSR1, which the web view's engine takes over for its collector.
constexpr int kForwardSignal = SIGUSR2;

// Held until the process ends: closing it would drop the lock.
int g_lock_fd = -1;

// Byte 0 of the lock file is the lock itself, held through the open file
// (F_OFD_*): a lock of the process would fall the moment any part of it
// closed another descriptor of this file. Byte 1 carries a process lock
// beside it, only so that a second start can learn the holder's pid, which
// the kernel gives for a process lock alone.
constexpr off_t kLockByte = 0;
constexpr off_t kNameByte = 1;

struct flock one_byte(off_t at) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  return l;
}

// The process holding the name byte of `fd`'s file: none when nobody does,
// 0 when the kernel cannot name it (a holder in another pid namespace).
std::optional<long> lock_holder(int fd) {
  struct flock l = one_byte(kNameByte);
  if (::fcntl(fd, F_GETLK, &l) != 0 || l.l_type == F_UNLCK) return std::nullopt;
  return static_cast<long>(l.l_pid);
}

std::optional<FolderHolder> read_record(const fs::path& dir) {
  auto root = confined::open_root(dir.string());
  if (!root) return std::nullopt;
  auto place = confined::locate(root->get(), {kFolderHolderFile});
  if (!place) return std::nullopt;
  auto opened = confined::open_file(*place);
  if (!opened || !S_ISREG(opened->st.st_mode)) return std::nullopt;
  auto text = confined::read_all(opened->fd.get(), kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer()) return std::nullopt;
  FolderHolder h;
  h.pid = j["pid"].get<long>();
  if (auto a = j.find("address"); a != j.end() && a->is_string()) h.address = a->get<std::string>();
  if (auto w = j.find("window"); w != j.end() && w->is_boolean()) h.window = w->get<bool>();
  return h;
}

// What the record says of the holder the kernel names; a record left by a
// run that ended (or one not yet written) says nothing of it.
FolderHolder describe(const fs::path& dir, long pid) {
  FolderHolder h;
  h.pid = pid;
  if (pid <= 0) return h;
  const auto until = std::chrono::steady_clock::now() + kRecordWait;
  for (;;) {
    if (auto r = read_record(dir); r && r->pid == pid) return *r;
    if (std::chrono::steady_clock::now() >= until) return h;
    std::this_thread::sleep_for(kRecordPoll);
  }
}

std::string sys_error() { return std::strerror(errno); }

bool regular_fd(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The lock file, opened for locking. A link in its place, planted or left,
// would turn the lock off (O_NOFOLLOW refuses it), and a pipe or a device
// is no file to lock: either is removed and a new file made.
int open_lock_file(const fs::path& file) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd >= 0 && regular_fd(fd)) return fd;
  if (fd < 0 && errno != ELOOP && errno != ENXIO) return -1;
  if (fd >= 0) ::close(fd);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return -1;
  fd = ::open(file.c_str(), flags, 0600);
  if (fd >= 0 && regular_fd(fd)) return fd;
  if (fd >= 0) {
    ::close(fd);
    errno = ENODEV;
  }
  return -1;
}

}  // namespace

Result<std::optional<FolderHolder>, FolderLockError> lock_data_folder(const fs::path& dir) {
  const fs::path file = dir / kFolderLockFile;
  auto failed = [&](const std::string& why, bool no_locks = false) {
    return err(FolderLockError{fmt::format("cannot lock the data folder {}: {}", dir.string(), why), no_locks});
  };
  int fd = open_lock_file(file);
  if (fd < 0) return failed(fmt::format("{} ({})", sys_error(), file.string()));
  // A holder names itself a moment after it took the lock, and one that
  // ends between the refusal and the question leaves the lock free: ask
  // again a few times before the holder goes unnamed.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    struct flock l = one_byte(kLockByte);
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) {
      struct flock name = one_byte(kNameByte);
      (void)::fcntl(fd, F_SETLK, &name);
      g_lock_fd = fd;
      // A record still there is an earlier run's, or this process's before
      // it restarted in place: neither says anything true now.
      ::unlink((dir / kFolderHolderFile).c_str());
      return std::optional<FolderHolder>();
    }
    if (errno != EACCES && errno != EAGAIN) {
      const bool no_locks = errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
      std::string why = sys_error();
      ::close(fd);
      return failed(why, no_locks);
    }
    if (auto pid = lock_holder(fd)) {
      ::close(fd);
      return std::optional<FolderHolder>(describe(dir, *pid));
    }
    std::this_thread::sleep_for(kRecordPoll);
  }
  ::close(fd);
  return std::optional<FolderHolder>(FolderHolder{});
}

void record_folder_holder(const fs::path& dir, const std::string& address, bool window) {
  auto root = confined::open_root(dir.string());
  if (!root) return;
  auto place = confined::locate(root->get(), {kFolderHolderFile});
  if (!place) return;
  const nlohmann::json record{{"pid", static_cast<long>(::getpid())}, {"address", address}, {"window", window}};
  confined::WriteOptions options;
  options.temp_name = fmt::format(".{}.{}", kFolderHolderFile, ::getpid());
  options.mode = 0600;
  (void)confined::write_file(*place, record.dump(), options);
}

void forget_folder_holder(const fs::path& dir) {
  if (auto r = read_record(dir); !r || r->pid != static_cast<long>(::getpid())) return;
  ::unlink((dir / kFolderHolderFile).c_str());
}

bool ask_window_forward(const fs::path& dir, const FolderHolder& holder) {
  if (!holder.window || holder.pid <= 0) return false;
  // The descriptor pins the process: once the lock is seen still held by
  // that pid, the signal cannot reach another process given the number
  // after the holder ended.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(holder.pid), 0));
  if (pidfd < 0) return false;
  bool sent = false;
  int fd = ::open((dir / kFolderLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (lock_holder(fd) == holder.pid) {
      sent = ::syscall(SYS_pidfd_send_signal, pidfd, kForwardSignal, nullptr, 0) == 0;
    }
    ::close(fd);
  }
  ::close(pidfd);
  return sent;
}

int folder_forward_signal() { return kForwardSignal; }

std::string folder_held_message(const fs::path& dir, const FolderHolder& holder, bool brought_forward) {
  std::string line = fmt::format("Corvane is already running on the data folder {}", dir.string());
  if (holder.pid > 0) line += fmt::format(" (process {})", holder.pid);
  if (holder.window) {
    line += brought_forward ? " in its window, asked to come to the front." : " in its window.";
  } else if (holder.address) {
    line += fmt::format(
        " and serves its interface at {}: open the whole address that program printed, with its key after "
        "#token=.",
        *holder.address);
  } else {
    line += ".";
  }
  return line + " This one stops.";
}

}  // namespace cv::desktop
