#include "cv/store/connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace cv::store {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// SQLite gives the -wal and -shm files the mode of the database file, so
// making that file private covers all three. A file already there may be
// open in this process: closing any full descriptor of it would drop every
// lock its connections hold, so it is reached through an O_PATH one, whose
// close leaves locks alone.
void make_private_file(const std::string& path) {
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (made >= 0) {
    ::close(made);  // new, so nothing holds a lock on it yet
    return;
  }
  if (errno != EEXIST) return;  // SQLite's own open reports the failure
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    (void)::chmod(self.c_str(), st.st_mode & 0700);
  }
  ::close(fd);
}

// SQLite counts every allocation under one process-wide mutex unless told
// not to before its first use; the load's readers allocate on every seek,
// and nothing here reads those counts.
void configure_sqlite_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

constexpr const char* kUnlisted = "the program's open files cannot be listed to make sure the store is the locked one";

// This process's descriptors of regular files, each with its file, in
// order; nothing when the system lists none.
using Descriptors = std::vector<std::pair<int, FileId>>;

std::optional<Descriptors> open_files() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return std::nullopt;
  const int own = ::dirfd(listing);
  Descriptors out;
  while (const dirent* e = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    struct stat st{};
    // One another thread closed meanwhile is gone from both lists alike.
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode))
      out.emplace_back(static_cast<int>(fd), FileId{st.st_dev, st.st_ino});
  }
  ::closedir(listing);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// SQLite gives no public way to its descriptor: the one it opened is the one
// that came in the meantime (a number another thread closed and got again
// is on another file then, and counts as new). Other threads open other
// files, never the store, so one new descriptor on `expected` is SQLite's.
Result<void, SqliteError> check_opened(const std::string& path, const Descriptors& before, FileId expected) {
  auto refused = [&](std::string why) { return err(SqliteError{SQLITE_CANTOPEN, std::move(why)}); };
  auto after = open_files();
  if (!after) return refused(kUnlisted);
  const bool opened = std::any_of(after->begin(), after->end(), [&](const auto& d) {
    return d.second == expected && std::find(before.begin(), before.end(), d) == before.end();
  });
  if (!opened) return refused("the file was replaced while it was opened: it is not the one this program locked");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || FileId{st.st_dev, st.st_ino} != expected)
    return refused("the file was replaced after it was opened: the name no longer leads to the one this program locked");
  return Ok{};
}

}  // namespace

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection, SqliteError> Connection::open(const std::string& path) { return open_checked(path, nullptr); }

Result<Connection, SqliteError> Connection::open_expecting(const std::string& path, FileId expected) {
  return open_checked(path, &expected);
}

Result<Connection, SqliteError> Connection::open_checked(const std::string& path, const FileId* expected) {
  const bool is_uri = path.rfind("file:", 0) == 0;
  if (!is_uri && path != ":memory:" && !path.empty()) make_private_file(path);

  configure_sqlite_once();
  std::optional<Descriptors> before;
  if (expected) {
    before = open_files();
    if (!before) return err(SqliteError{SQLITE_CANTOPEN, kUnlisted});
  }
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    SqliteError e{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    return err(std::move(e));
  }
  if (expected) CV_TRY(check_opened(path, *before, *expected));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // Debian's SQLite leaves foreign keys off by default; the store's
  // REFERENCES clauses must hold on every connection.
  int enabled = 0;
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || enabled != 1) {
    return err(SqliteError{SQLITE_ERROR, "foreign key enforcement could not be switched on"});
  }
  return conn;
}

Result<void, std::string> create_private_folder(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path folder(path);
  if (std::filesystem::is_directory(folder, ec)) return Ok{};
  // Create the parents first so that only the last folder needs its mode.
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return err(ec.message());
  }
  if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return err(std::string(std::strerror(errno)));
  if (!std::filesystem::is_directory(folder, ec)) return err(std::string("not a folder: ") + path);
  return Ok{};
}

}  // namespace cv::store
