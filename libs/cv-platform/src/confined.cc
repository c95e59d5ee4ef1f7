#include "cv/platform/confined.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cv/platform/process.h"

namespace cv::platform::confined {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { close_fd(fd_); }

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool plain(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// One folder below `at`, its link not followed. A link answers ENOTDIR to
// O_DIRECTORY | O_NOFOLLOW; it is told apart so that callers can say so.
int open_folder(int at, const std::string& name) {
  int fd = ::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  else errno = ENOTDIR;
  return -1;
}

// The whole way at once, where the kernel has openat2: no link, no way
// out of `root`.
int open_way(int root, const std::vector<std::string>& folders) {
  std::string way;
  for (const auto& f : folders) {
    if (!way.empty()) way += '/';
    way += f;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, way.c_str(), &how, sizeof how));
}

}  // namespace

Result<Fd, int> open_root(const std::string& root) {
  Fd fd{::open(root.c_str(), kFolderFlags)};
  if (fd.get() < 0) return err(errno);
  return fd;
}

Result<Place, int> locate(int root, const std::vector<std::string>& names) {
  if (names.empty()) return err(EINVAL);
  for (const auto& n : names)
    if (!plain(n)) return err(EINVAL);
  Place place;
  place.name = names.back();
  const std::vector<std::string> folders(names.begin(), names.end() - 1);
  if (!folders.empty()) {
    Fd whole{open_way(root, folders)};
    if (whole.get() >= 0) {
      place.folder = std::move(whole);
      return place;
    }
    // ENOENT: find where the way ends. ENOSYS, EPERM (a filter), E2BIG,
    // EINVAL: an older kernel; the walk below is as strict. ELOOP, EXDEV,
    // ENOTDIR: the walk gives the same answer for the name that stops it.
  }
  Fd current{::fcntl(root, F_DUPFD_CLOEXEC, 0)};
  if (current.get() < 0) return err(errno);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    int next = open_folder(current.get(), folders[i]);
    if (next < 0 && errno == ENOENT) {
      place.missing.assign(folders.begin() + static_cast<std::ptrdiff_t>(i), folders.end());
      break;
    }
    if (next < 0) return err(errno);
    current = Fd{next};
  }
  place.folder = std::move(current);
  return place;
}

Result<void, int> make_folders(Place& place) {
  while (!place.missing.empty()) {
    const std::string name = place.missing.front();
    bool made = ::mkdirat(place.folder.get(), name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return err(errno);
    int next = open_folder(place.folder.get(), name);
    if (next < 0) return err(errno);
    Fd parent = std::exchange(place.folder, Fd{next});
    if (made) place.made.emplace_back(std::move(parent), name);
    place.missing.erase(place.missing.begin());
  }
  return Ok{};
}

void unmake_folders(Place& place) {
  for (auto it = place.made.rbegin(); it != place.made.rend(); ++it)
    (void)::unlinkat(it->first.get(), it->second.c_str(), AT_REMOVEDIR);
  place.made.clear();
}

Result<Opened, int> open_file(const Place& place) {
  if (!place.missing.empty()) return err(ENOENT);
  Opened o;
  o.fd = Fd{::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (o.fd.get() < 0) return err(errno);
  if (::fstat(o.fd.get(), &o.st) != 0) return err(errno);
  return o;
}

// 0 for a regular file, else what `open_regular` fails with.
static int not_regular(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISLNK(mode)) return ELOOP;
  return S_ISDIR(mode) ? EISDIR : ENODEV;
}

Result<Opened, int> open_regular(const Place& place) {
  if (!place.missing.empty()) return err(ENOENT);
  struct stat st {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(errno);
  if (int e = not_regular(st.st_mode)) return err(e);
  // The entry may have been swapped between the look and the open.
  CV_TRY_ASSIGN(Opened o, open_file(place));
  if (int e = not_regular(o.st.st_mode)) return err(e);
  return o;
}

Result<std::string, int> read_all(int fd, std::size_t max_bytes) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > max_bytes) return err(EFBIG);
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return err(errno);
    }
  }
}

std::string temp_name(std::string_view name, std::string_view tail) {
  std::string out = ".";
  if (1 + name.size() + tail.size() <= NAME_MAX) return out.append(name).append(tail);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char mark[18];
  std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(hash));
  const std::size_t room = NAME_MAX - 1 - (sizeof mark - 1);
  std::size_t keep = tail.size() < room ? room - tail.size() : 0;
  // Not cut inside a UTF-8 character, so that the name still reads.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return out.append(name.substr(0, keep)).append(mark).append(tail);
}

static Result<void, int> stage(const Place& place, std::string_view bytes, const WriteOptions& options) {
  if (!place.missing.empty()) return err(ENOENT);
  const int dir = place.folder.get();
  const char* tmp = options.temp_name.c_str();
  // A left-over of an earlier write, or a link planted there: never written
  // through.
  (void)::unlinkat(dir, tmp, 0);
  Fd out{::openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode ? 0600 : 0666)};
  if (out.get() < 0) return err(errno);
  auto fail = [&](int e) -> Result<void, int> {
    ::unlinkat(dir, tmp, 0);
    return err(e);
  };
  if (!write_all(out.get(), bytes)) return fail(errno);
  if (options.mode && ::fchmod(out.get(), *options.mode) != 0) return fail(errno);
  if (::fsync(out.get()) != 0) return fail(errno);
  if (::close(out.release()) != 0) return fail(errno);
  return Ok{};
}

static Result<void, int> commit(const Place& place, const WriteOptions& options) {
  const int dir = place.folder.get();
  const char* tmp = options.temp_name.c_str();
  const char* name = place.name.c_str();
  int r = options.no_replace ? ::renameat2(dir, tmp, dir, name, RENAME_NOREPLACE) : ::renameat(dir, tmp, dir, name);
  if (r != 0 && options.no_replace && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: a hard link refuses a taken
    // name just the same.
    r = ::linkat(dir, tmp, dir, name, 0);
    if (r == 0) ::unlinkat(dir, tmp, 0);
  }
  if (r != 0) {
    int e = errno;
    ::unlinkat(dir, tmp, 0);
    return err(e);
  }
  return Ok{};
}

Result<void, int> write_file(const Place& place, std::string_view bytes, const WriteOptions& options) {
  CV_TRY(stage(place, bytes, options));
  return commit(place, options);
}

Result<void, int> remove_file(const Place& place) {
  if (!place.missing.empty()) return err(ENOENT);
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) return err(errno);
  return Ok{};
}

}  // namespace cv::platform::confined
