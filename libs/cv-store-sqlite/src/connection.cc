#include "cv/store/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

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

}  // namespace

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection, SqliteError> Connection::open(const std::string& path) {
  const bool is_uri = path.rfind("file:", 0) == 0;
  if (!is_uri && path != ":memory:" && !path.empty()) make_private_file(path);

  configure_sqlite_once();
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    SqliteError e{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    return err(std::move(e));
  }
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
