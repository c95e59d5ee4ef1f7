#include "frame/folder_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cv/platform/confined.h"
#include "cv/platform/thread.h"

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

namespace confined = platform::confined;

// The holder writes its record once its page is served, a moment after it
// took the lock; a start that comes in between waits this long for it.
constexpr auto kRecordWait = std::chrono::seconds(3);
constexpr auto kRecordPoll = std::chrono::milliseconds(50);
// How often the holder looks whether its lock file is still in place; a
// start that finds only the folder's own lock waits for the holder to put
// the file back within kRecordWait.
constexpr auto kWatchEvery = std::chrono::seconds(1);
constexpr int kNameTries = 20;
// How long a start waits for a program whose record came along with a
// copied or moved folder to find its own folder gone and stop.
constexpr auto kFormerHolderWait = std::chrono::milliseconds(4000);
constexpr std::size_t kMaxRecordBytes = 4096;
// The signal a window-mode holder takes as "come to the front": not
// SIGUSR1, which the web view's engine takes over for its collector.
constexpr int kForwardSignal = SIGUSR2;
// The descriptors a restart in place hands to the next image:
// "<file>,<folder>,<store>".
constexpr const char* kHandedVar = "CORVANE_RESTART_LOCK_FDS";

// Byte 0 of the lock file is the lock itself, held through the open file
// (F_OFD_*): a lock of the process would fall the moment any part of it
// closed another descriptor of this file. Byte 1 carries a process lock
// beside it, only so that a second start can learn the holder's pid, which
// the kernel gives for a process lock alone; byte 2 likewise says that the
// holder shows a window, a claim nobody else can make for it.
constexpr off_t kLockByte = 0;
constexpr off_t kNameByte = 1;
constexpr off_t kWindowByte = 2;
// The store's own lock, on its byte 0 through the open file, so that it
// goes wherever the store file is moved. SQLite locks the same file with
// process locks on bytes from 1 GiB up, which this lock never meets; and
// unlike a process lock it is not dropped when any part of the program
// closes a descriptor of the file. Not flock(): where a network file system
// emulates it by a lock of the whole file, SQLite could lock nothing.
// Closing this descriptor would drop SQLite's own process locks, so it
// stays open until the process ends once the store is open.
constexpr off_t kStoreByte = 0;

// What this process holds, until it ends: closing a descriptor would drop
// its lock. Behind "folder lock lock": the watch swaps the file, a restart
// takes both.
struct Held {
  std::mutex lock;
  fs::path dir;
  int file_fd = -1;  // corvane.lock
  int dir_fd = -1;   // the folder, locked itself where its file system lets it
  int store_fd = -1;  // corvane.sqlite3, locked itself
  bool window = false;
};

Held& held() {
  static Held* h = new Held;  // never destroyed: the process ends with it held
  return *h;
}

struct flock one_byte(off_t at, short type = F_WRLCK) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  return l;
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// The process holding byte `at` of `fd`'s file: none when nobody does, 0
// when the kernel cannot name it (a holder in another pid namespace).
std::optional<long> byte_holder(int fd, off_t at) {
  struct flock l = one_byte(at);
  if (::fcntl(fd, F_GETLK, &l) != 0 || l.l_type == F_UNLCK) return std::nullopt;
  return static_cast<long>(l.l_pid);
}

std::optional<long> lock_holder(int fd) { return byte_holder(fd, kNameByte); }

// Whether `pid`, the process naming itself on the lock file at `dir`, also
// holds the window byte there.
bool shows_window(const fs::path& dir, long pid) {
  int fd = ::open((dir / kFolderLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool yes = lock_holder(fd) == pid && byte_holder(fd, kWindowByte) == pid;
  ::close(fd);
  return yes;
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

// The port of an address as the holder records it, "http://127.0.0.1:<port>/".
std::optional<unsigned> recorded_port(const std::string& address) {
  constexpr std::string_view kStart = "http://127.0.0.1:";
  if (!address.starts_with(kStart) || !address.ends_with("/")) return std::nullopt;
  const std::string digits = address.substr(kStart.size(), address.size() - kStart.size() - 1);
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  const unsigned port = static_cast<unsigned>(std::stoul(digits));
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

// The sockets listening on 127.0.0.1:`port`, by inode, as the kernel lists them.
std::vector<std::string> listening_on(unsigned port) {
  std::vector<std::string> out;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
    // The address as the kernel prints it: the 32 bits as they lie in memory.
    const auto host = static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    const auto at = std::stoul(local.substr(colon + 1), nullptr, 16);
    if (host == htonl(INADDR_LOOPBACK) && at == port) out.push_back(inode);
  }
  return out;
}

// Whether the process `pid` itself listens at `address` (the kernel says
// whose the socket is, which a record cannot forge); false where its
// descriptors cannot be read.
bool serves_at(long pid, const std::string& address) {
  const auto port = recorded_port(address);
  if (!port || pid <= 0) return false;
  const auto sockets = listening_on(*port);
  if (sockets.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (link_ec) continue;
    for (const auto& inode : sockets)
      if (target == "socket:[" + inode + "]") return true;
  }
  return false;
}

// What the record says of the holder the kernel names; a record left by a
// run that ended (or one not yet written) says nothing of it. Its word that
// the holder shows a window counts only where the holder's lock says so
// too, and its address only where the holder itself listens there: anyone
// who can write the folder can write the record.
FolderHolder describe(const fs::path& dir, long pid) {
  FolderHolder h;
  h.pid = pid;
  if (pid <= 0) return h;
  const auto until = std::chrono::steady_clock::now() + kRecordWait;
  for (;;) {
    if (auto r = read_record(dir); r && r->pid == pid) {
      r->window = r->window && shows_window(dir, pid);
      if (r->address && !serves_at(pid, *r->address)) r->address.reset();
      return *r;
    }
    if (std::chrono::steady_clock::now() >= until) return h;
    std::this_thread::sleep_for(kRecordPoll);
  }
}

// The holder of a folder whose own lock is taken while its lock file was
// not (it was removed or replaced under the holder): named once the holder
// has put its file back.
FolderHolder describe_folder_holder(const fs::path& dir) {
  const auto until = std::chrono::steady_clock::now() + kRecordWait;
  for (;;) {
    int fd = ::open((dir / kFolderLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    std::optional<long> pid = fd >= 0 ? lock_holder(fd) : std::nullopt;
    close_quietly(fd);
    if (pid) return describe(dir, *pid);
    if (std::chrono::steady_clock::now() >= until) return FolderHolder{};
    std::this_thread::sleep_for(kRecordPoll);
  }
}

std::string sys_error() { return std::strerror(errno); }

bool regular_fd(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `fd` is the file at `path`: the entry itself, or with a link
// followed the file the link leads to.
bool same_file_at(int fd, const fs::path& path, bool follow) {
  struct stat a {}, b {};
  return fd >= 0 && ::fstat(fd, &a) == 0 && (follow ? ::stat : ::lstat)(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

bool is_entry_at(int fd, const fs::path& path) { return same_file_at(fd, path, false); }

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

// The process locks beside the lock itself, on `fd`'s file.
void name_holder(int fd, bool window) {
  struct flock name = one_byte(kNameByte);
  (void)::fcntl(fd, F_SETLK, &name);
  struct flock win = one_byte(kWindowByte, window ? F_WRLCK : F_UNLCK);
  (void)::fcntl(fd, F_SETLK, &win);
}

struct Handed {
  int file = -1;
  int dir = -1;
  int store = -1;
};

// What the run before a restart in place handed over, once; closed again
// at the next exec, as every descriptor of the program.
Handed take_handed_over() {
  Handed h;
  const char* v = std::getenv(kHandedVar);
  if (!v) return h;
  std::string text(v);
  ::unsetenv(kHandedVar);
  auto number = [](const std::string& t) {
    char* end = nullptr;
    long n = std::strtol(t.c_str(), &end, 10);
    return end && *end == '\0' && n > 2 && n < 1 << 20 ? static_cast<int>(n) : -1;
  };
  std::size_t from = 0;
  for (int* fd : {&h.file, &h.dir, &h.store}) {
    if (from > text.size()) break;
    const std::size_t comma = std::min(text.find(',', from), text.size());
    *fd = number(text.substr(from, comma - from));
    if (*fd >= 0 && ::fcntl(*fd, F_SETFD, FD_CLOEXEC) != 0) *fd = -1;
    from = comma + 1;
  }
  return h;
}

enum class FolderLock { Held, Taken, Unsupported };

// The lock on the folder itself, on `fd` (the folder opened, or -1).
FolderLock lock_folder_itself(int fd) {
  if (fd < 0) return FolderLock::Unsupported;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FolderLock::Held;
  // A file system that takes no lock on a folder (a network share): the
  // lock file alone guards it there.
  return errno == EWOULDBLOCK ? FolderLock::Taken : FolderLock::Unsupported;
}

// The store file, opened for its lock. A link is followed: the lock is on
// the file SQLite opens. Made (empty, the user's alone) when there is none
// yet, so that the first run holds its store as every later one does.
int open_store_for_lock(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd >= 0 && !regular_fd(fd)) {
    ::close(fd);
    errno = ENODEV;
    return -1;
  }
  return fd;
}

// The store's own lock, on `fd`.
FolderLock lock_store(int fd) {
  struct flock l = one_byte(kStoreByte);
  if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return FolderLock::Held;
  // Beside a store on a file system without locks the lock file guards alone.
  return errno == EACCES || errno == EAGAIN ? FolderLock::Taken : FolderLock::Unsupported;
}

// Whether the folder at the held path is still this process's: the folder
// it locked, or one its store was moved into. Where neither can be told
// (a folder without locks), it is taken to be.
bool folder_still_own(const Held& h) {
  if (h.dir_fd < 0 && h.store_fd < 0) return true;
  return (h.dir_fd >= 0 && is_entry_at(h.dir_fd, h.dir)) || (h.store_fd >= 0 && is_entry_at(h.store_fd, h.dir / kStoreFile));
}

// Puts a lock file back at the held folder when the one held is no longer
// there. One that another process holds is left: that one cannot have the
// folder while this process holds the folder's own lock. A folder at the
// path that is no longer this process's (the held one moved aside, removed
// or replaced by a copy) is not locked: the program says so and stops, so
// that the next start has that folder to itself. False then.
bool restore_lock_file(Held& h) {
  std::lock_guard guard(h.lock);
  if (h.file_fd < 0) return true;
  if (!folder_still_own(h)) {
    std::fprintf(stderr,
                 "Corvane's data folder %s was moved, removed or replaced while it ran: this Corvane leaves that "
                 "path to the next start and stops.\n",
                 h.dir.c_str());
    std::fflush(stderr);
    return false;
  }
  const fs::path file = h.dir / kFolderLockFile;
  if (is_entry_at(h.file_fd, file)) return true;
  int fd = open_lock_file(file);
  if (fd < 0) return true;
  struct flock l = one_byte(kLockByte);
  if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    ::close(fd);
    return true;
  }
  name_holder(fd, h.window);
  std::swap(fd, h.file_fd);
  ::close(fd);
  return true;
}

// Waits a while for `pid` to end; whether it did.
bool ends_within(long pid, std::chrono::milliseconds wait) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  ::close(pidfd);
  return ended;
}

}  // namespace

Result<std::optional<FolderHolder>, FolderLockError> lock_data_folder(const fs::path& dir) {
  const fs::path file = dir / kFolderLockFile;
  const fs::path store = dir / kStoreFile;
  auto failed = [&](const std::string& why, bool no_locks = false) {
    return err(FolderLockError{fmt::format("cannot lock the data folder {}: {}", dir.string(), why), no_locks});
  };
  Handed handed = take_handed_over();
  Held& h = held();
  std::lock_guard guard(h.lock);
  // A folder held before (the one the start locked before the former
  // folder moved) gives way to this one. Its store is not open yet: the
  // store opens only once the folder is settled.
  for (int* fd : {&h.file_fd, &h.dir_fd, &h.store_fd}) {
    if (*fd != handed.file && *fd != handed.dir && *fd != handed.store) close_quietly(*fd);
    *fd = -1;
  }
  int fd = -1;
  if (is_entry_at(handed.file, file)) {
    fd = handed.file;
  } else {
    close_quietly(handed.file);
    fd = open_lock_file(file);
  }
  int dir_fd = handed.dir;
  if (!is_entry_at(dir_fd, dir)) {
    close_quietly(dir_fd);
    dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  int store_fd = handed.store;
  if (!same_file_at(store_fd, store, true)) {
    close_quietly(store_fd);
    store_fd = -1;
  }
  // The lock file goes last: a start that gives way has let the folder and
  // the store go by the time another finds the lock file free (a program
  // restarting in place finds them so, and does not take itself for held).
  auto close_all = [&] {
    close_quietly(store_fd);
    close_quietly(dir_fd);
    close_quietly(fd);
  };
  if (fd < 0) {
    std::string why = fmt::format("{} ({})", sys_error(), file.string());
    close_all();
    return failed(why);
  }
  // A holder names itself a moment after it took the lock, and one that
  // ends between the refusal and the question leaves the lock free: ask
  // again a few times before the holder goes unnamed.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    struct flock l = one_byte(kLockByte);
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) {
      FolderLock taken = lock_folder_itself(dir_fd);
      if (taken != FolderLock::Taken) {
        // Only once the folder is this start's: a start refused leaves no
        // store behind.
        if (store_fd < 0) store_fd = open_store_for_lock(store);
        if (store_fd < 0) {
          std::string why = fmt::format("{} ({})", sys_error(), store.string());
          close_all();
          return failed(why);
        }
        taken = lock_store(store_fd);
      }
      if (taken == FolderLock::Taken) {
        // The lock file, or the folder with it, was removed, replaced or
        // rebuilt under the program that holds the folder or its store: it
        // is the holder still.
        close_all();
        return std::optional<FolderHolder>(describe_folder_holder(dir));
      }
      // A record that names a program still serving where it says, which
      // holds none of this, came along with a folder moved away from under
      // that program and copied back, or copied from its folder: that
      // program goes on with the folder's device until it finds its folder
      // gone, which it does within a second or two. A copy beside a
      // program still running on its original is not started.
      if (auto r = read_record(dir);
          r && r->pid != static_cast<long>(::getpid()) && r->address && serves_at(r->pid, *r->address) &&
          !ends_within(r->pid, kFormerHolderWait)) {
        close_all();
        FolderHolder former = *r;
        former.window = false;
        return std::optional<FolderHolder>(former);
      }
      name_holder(fd, false);
      h.dir = dir;
      h.file_fd = fd;
      h.dir_fd = dir_fd;
      h.store_fd = store_fd;
      h.window = false;
      // A record still there is an earlier run's, or this process's before
      // it restarted in place: neither says anything true now.
      ::unlink((dir / kFolderHolderFile).c_str());
      return std::optional<FolderHolder>();
    }
    if (errno != EACCES && errno != EAGAIN) {
      const bool no_locks = errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
      std::string why = sys_error();
      close_all();
      return failed(why, no_locks);
    }
    if (auto pid = lock_holder(fd)) {
      close_all();
      return std::optional<FolderHolder>(describe(dir, *pid));
    }
    std::this_thread::sleep_for(kRecordPoll);
  }
  close_all();
  return std::optional<FolderHolder>(FolderHolder{});
}

bool holds_data_folder(const fs::path& dir) {
  Held& h = held();
  std::lock_guard guard(h.lock);
  if (h.dir_fd >= 0) return is_entry_at(h.dir_fd, dir);
  return h.file_fd >= 0 && is_entry_at(h.file_fd, dir / kFolderLockFile);
}

std::optional<std::pair<dev_t, ino_t>> held_store_file() {
  Held& h = held();
  std::lock_guard guard(h.lock);
  struct stat st {};
  if (h.store_fd < 0 || ::fstat(h.store_fd, &st) != 0) return std::nullopt;
  return std::pair(st.st_dev, st.st_ino);
}

void watch_folder_lock() {
  {
    Held& h = held();
    std::lock_guard guard(h.lock);
    if (h.file_fd < 0) return;
  }
  try {
    platform::start_thread("folder-lock", [] {
      for (;;) {
        std::this_thread::sleep_for(kWatchEvery);
        if (!restore_lock_file(held())) break;
      }
      // As a stop asked for from outside: the page and the agents end as
      // they do then, whether the program serves or shows its window.
      ::kill(::getpid(), SIGTERM);
    }).detach();
  } catch (const std::system_error&) {
    // Without it a removed lock file leaves the holder unnamed; the folder's
    // own lock still keeps a second program out.
  }
}

std::vector<int> hand_folder_lock_over() {
  Held& h = held();
  // Never let go: the watch must not swap the file under the exec.
  h.lock.lock();
  if (h.file_fd < 0) return {};
  std::vector<int> keep;
  for (int fd : {h.file_fd, h.dir_fd, h.store_fd}) {
    if (fd >= 0 && ::fcntl(fd, F_SETFD, 0) == 0) keep.push_back(fd);
  }
  ::setenv(kHandedVar, fmt::format("{},{},{}", h.file_fd, h.dir_fd, h.store_fd).c_str(), 1);
  return keep;
}

void record_folder_holder(const fs::path& dir, const std::string& address, bool window) {
  {
    Held& h = held();
    std::lock_guard guard(h.lock);
    h.window = window;
    if (h.file_fd >= 0) name_holder(h.file_fd, window);
  }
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
  {
    // A folder at the path that is not this process's any more is the next
    // start's, record and all.
    Held& h = held();
    std::lock_guard guard(h.lock);
    if (h.file_fd >= 0 && !folder_still_own(h)) return;
  }
  if (auto r = read_record(dir); !r || r->pid != static_cast<long>(::getpid())) return;
  ::unlink((dir / kFolderHolderFile).c_str());
}

bool ask_window_forward(const fs::path& dir, const FolderHolder& holder) {
  if (!holder.window || holder.pid <= 0) return false;
  // The descriptor pins the process: once the lock is seen still held by
  // that pid, the signal cannot reach another process given the number
  // after the holder ended. Only a holder that says by its own lock that it
  // shows a window is sent it.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(holder.pid), 0));
  if (pidfd < 0) return false;
  bool sent = false;
  if (shows_window(dir, holder.pid)) {
    sent = ::syscall(SYS_pidfd_send_signal, pidfd, kForwardSignal, nullptr, 0) == 0;
  }
  ::close(pidfd);
  return sent;
}

int folder_forward_signal() { return kForwardSignal; }

void ignore_folder_forward_signal() {
  // A handler, not SIG_IGN: an ignored signal would stay ignored in every
  // program the agents start.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(kForwardSignal, &action, nullptr);
}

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
