// A connection opened onto the file its caller locked: the file SQLite
// opened must be that one, and the name must still lead there, however the
// folder's files were renamed around SQLite's open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "store_fixture.h"

namespace cv::store {
namespace {

using testing::TempDir;

// SQLite's own files as they are, with a step run just before or just after
// it opens a database file named `name`: where a rename in the folder lands
// exactly between two opens. The default while it lives.
class RenamingVfs {
 public:
  explicit RenamingVfs(std::string name) : name_(std::move(name)) {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "cv-renaming";
    vfs_.pNext = nullptr;
    vfs_.xOpen = &RenamingVfs::open;
    current_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~RenamingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    current_ = nullptr;
  }
  std::function<void()> before, after;

 private:
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
    RenamingVfs& self = *current_;
    const std::string_view n = name ? name : "";
    const bool watched = (flags & SQLITE_OPEN_MAIN_DB) && n.ends_with("/" + self.name_);
    if (watched && self.before) std::exchange(self.before, {})();
    const int rc = self.real_->xOpen(self.real_, name, file, flags, out);
    if (watched && self.after) std::exchange(self.after, {})();
    return rc;
  }
  static inline RenamingVfs* current_ = nullptr;
  std::string name_;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
};

FileId file_id(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

std::string text_of(const std::string& file) {
  std::string out;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The store file locked (a descriptor of the caller's on it, as the data
// folder's lock keeps), another file beside it that a rename puts in its
// place before or after SQLite opens the name. Opened onto the locked file,
// the connection is refused with the reason, and the other file is left as
// it was; a plain open takes whatever the name leads to, so each case is
// one the check must catch.
TEST(Connection, OpensOntoTheLockedFileAloneHoweverTheFolderIsRenamedAroundTheOpen) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3"), other = dir.file("other"), kept = dir.file("kept");
  struct Case {
    std::string what;
    bool before = false, after = false;
    std::string refusal;  // empty: opened
  };
  const std::vector<Case> cases = {
      {"nothing renamed", false, false, ""},
      {"renamed just before SQLite opens it", true, false, "replaced while it was opened"},
      {"renamed just after SQLite opened it", false, true, "replaced after it was opened"},
  };
  for (bool checked : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + (checked ? ", onto the locked file" : ", a plain open"));
      std::error_code ec;
      for (const auto& f : {path, other, kept}) std::filesystem::remove(f, ec);
      const int locked = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(locked, 0);
      std::FILE* made = std::fopen(other.c_str(), "wb");
      ASSERT_NE(made, nullptr);
      std::fclose(made);
      auto rename = [&] {
        ASSERT_EQ(std::rename(path.c_str(), kept.c_str()), 0);
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
      };
      RenamingVfs vfs("s.sqlite3");
      if (c.before) vfs.before = rename;
      if (c.after) vfs.after = rename;
      auto opened = checked ? Connection::open_expecting(path, file_id(locked)) : Connection::open(path);
      if (checked && !c.refusal.empty()) {
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().message.find(c.refusal), std::string::npos) << opened.error().message;
        EXPECT_EQ(text_of(c.before ? path : kept), "") << "the connection refused wrote to a file";
      } else {
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        ASSERT_EQ(sqlite3_exec(opened->handle(), "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        // Where the file SQLite opened is now.
        EXPECT_NE(text_of(c.after ? kept : path), "");
        if (!checked && c.before) {
          EXPECT_EQ(text_of(kept), "") << "a plain open wrote the locked file";
        }
      }
      ::close(locked);
    }
  }
}

}  // namespace
}  // namespace cv::store
