// An owned SQLite connection to the store file, opened the way every store
// connection is opened (read-write, created when missing, private to the
// user, busy timeout 5000 ms, foreign keys on, multi-thread mode). Called by
// the desktop start-up, by the checkpointer and by tests. A connection is
// used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "cv/platform/result.h"

struct sqlite3;

namespace cv::store {

// How long a connection waits for a database another connection holds.
inline constexpr int kBusyTimeoutMs = 5000;

// A file by where it lives: its device and its inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A failure reported by SQLite: its result code and its description.
struct SqliteError {
  int code = 0;
  std::string message;
};

class Connection {
 public:
  // Opens (creating when missing) the database file at `path`. A new file is
  // created readable by its owner only (its -wal and -shm files take the
  // same mode), and an existing one is narrowed to that, since the store
  // holds the team server's token.
  static Result<Connection, SqliteError> open(const std::string& path);
  // Opens as open() does, onto `expected` alone (the file the caller holds
  // a lock on): the file SQLite opened must be that one, and `path` must
  // still name it, or the connection is closed and the open fails. A file
  // renamed between the caller's open and SQLite's would leave the lock on a
  // file nobody writes. Until it returns, no other thread may open `expected`.
  static Result<Connection, SqliteError> open_expecting(const std::string& path, FileId expected);

  sqlite3* handle() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  static Result<Connection, SqliteError> open_checked(const std::string& path, const FileId* expected);
  std::unique_ptr<sqlite3, Close> db_;
};

// Creates the folder (and its missing parents) readable by its owner only;
// an existing folder is left as it is. For the data folder that holds the
// store. Fails with the system's description of the failure.
Result<void, std::string> create_private_folder(const std::string& path);

}  // namespace cv::store
