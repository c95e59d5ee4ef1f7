// Files inside one folder (a checkout, an agent's working folder), reached
// from an opened descriptor of that folder without following any link on
// the way: a folder of the path that another process swaps for a link stops
// the access (ELOOP) instead of leading it outside. The agent's file
// requests and the file editor both read and write through here. Linux
// only. Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "cv/platform/result.h"

namespace cv::platform::confined {

// The largest text file read or written here, for the file editor and for
// an agent alike: 2 MiB.
inline constexpr std::size_t kMaxTextBytes = 2097152;

// An open descriptor, closed with the value.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // The descriptor, no longer closed by this: for a close whose result counts.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Where one file of the folder is: the deepest folder of its way that
// exists, open, the names of the folders still missing below it, and the
// file's own name. The folder stays the one that was opened, whatever is
// renamed or swapped on the way afterwards.
struct Place {
  Fd folder;
  std::vector<std::string> missing;
  std::string name;
  // Folders made by `make_folders`, each as its parent and its name, so
  // that a save that gives up can take them away again.
  std::vector<std::pair<Fd, std::string>> made;
};

// Opens the folder itself (links in its own path are followed: the caller
// names it). Failure: errno.
Result<Fd, int> open_root(const std::string& root);

// The place of `names` (plain names, none empty, "." or "..", the file's
// last) beneath `root`. Fails with ELOOP when a name on the way is a link,
// ENOTDIR when it is no folder, EINVAL for an empty or unplain name, or the
// errno of the open.
Result<Place, int> locate(int root, const std::vector<std::string>& names);

// Makes the missing folders of `place` one at a time, each opened without
// following a link (a link planted meanwhile fails with ELOOP); afterwards
// `place.folder` is the file's own folder. Folders made before a failure
// stay (see `unmake_folders`).
Result<void, int> make_folders(Place& place);

// Removes the folders `make_folders` made, deepest first, where they are
// still empty.
void unmake_folders(Place& place);

// The file at a complete place, opened for reading without following a
// link (ELOOP) and without waiting on a pipe, with its status.
struct Opened {
  Fd fd;
  struct stat st {};
};
Result<Opened, int> open_file(const Place& place);

// The regular file at a complete place, as `open_file`, but its entry is
// looked at first so that a pipe, a device or a socket is never opened, and
// the open descriptor once more. Fails with ELOOP for a link, EISDIR for a
// folder, ENODEV for any other kind of entry, or the errno of the look.
Result<Opened, int> open_regular(const Place& place);

// The whole content of an open file; EFBIG once it holds more than
// `max_bytes`.
Result<std::string, int> read_all(int fd, std::size_t max_bytes);

// The name of a temporary file beside the file `name`: "." + name + tail,
// its name part cut and followed by a hash of the whole name where that
// would be longer than a name can be, so that it fits and stays apart from
// the temporary file of another long name with the same start.
std::string temp_name(std::string_view name, std::string_view tail);

// How `write_file` puts the bytes in place.
struct WriteOptions {
  // The temporary file beside the file, replaced if left over.
  std::string temp_name;
  // The permissions of the new file; none gives 0666 less the umask.
  std::optional<mode_t> mode;
  // Refuse (EEXIST) instead of replacing a file of that name.
  bool no_replace = false;
};

// Writes `bytes` to the temporary file in the place's folder of a complete
// place, never through a link, syncs it and renames it over the file (or,
// with `no_replace`, to a name still free): the file is replaced whole or
// left as it was, and the temporary file is gone either way.
Result<void, int> write_file(const Place& place, std::string_view bytes, const WriteOptions& options);

// Deletes the file (not a folder) at a complete place.
Result<void, int> remove_file(const Place& place);

}  // namespace cv::platform::confined
