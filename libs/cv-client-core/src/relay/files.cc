/*
 * Manages the files the bridge and the desktop program share in the data folder: it picks the
 * folder, writes and loads the relay config, and appends to and empties the spool of observations.
 * The config is written to a temporary file and renamed, so a reader finds either the old text or
 * the new one. The spool is renamed before it is read, so later appends start a new file.
 * append_spool() and take_file() take the same flock, which keeps a line from being read while it
 * is being written.
 */
#include "cv/core/relay/files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/model/cbor.h"
#include "cv/platform/confined.h"

namespace fs = std::filesystem;

namespace cv::core::relay {
namespace {

// An empty variable counts as unset, so an empty XDG_DATA_HOME falls through to HOME.
std::optional<std::string> non_empty_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// CORVANE_DATA_DIR, else the product's former name with its notice.
std::optional<std::string> data_dir_setting() {
  if (const char* v = std::getenv("CORVANE_DATA_DIR")) return std::string(v);
  if (const char* v = std::getenv("MORROWFELL_DATA_DIR")) {
    std::fputs("MORROWFELL_DATA_DIR is the old name of CORVANE_DATA_DIR; it still works for now\n", stderr);
    return std::string(v);
  }
  return std::nullopt;
}

// Links are not followed, so a dangling link counts as existing. A path that cannot be examined
// counts as absent.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Call it before anything else that may change errno, such as the unlink in a cleanup.
std::string sys_error() { return std::strerror(errno); }

// Closing also releases a flock taken through this descriptor. Code that closes fd itself has to
// set it to -1.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A spool file we may read: ours, regular, private to writes, not too big.
bool safe_spool(const struct stat& st) {
  // Mode 0644 passes; 0664 does not, because the group write bit is set.
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         static_cast<std::uint64_t>(st.st_size) <= kMaxSpoolBytes;
}

// Gone means the name is free for the next rename; Kept means the file may still be there and must
// not be renamed over.
enum class Taken { Gone, Kept };

// Reads and removes the file at `path` (already lstat-checked by the
// caller); a text that is not UTF-8 is renamed aside instead.
Taken take_file(const fs::path& path, const fs::path& folder, std::vector<Observation>& out) {
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO, and O_NOFOLLOW refuses a
  // link.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return Taken::Kept;
  struct stat st {};
  // Checked again on the open file, since the path may have come to name another one after the
  // lstat.
  if (::fstat(f.fd, &st) != 0 || !safe_spool(st)) return Taken::Kept;
  // A bridge that opened the spool before the rename may still be writing.
  if (::flock(f.fd, LOCK_EX) != 0) return Taken::Kept;
  auto read = platform::confined::read_all(f.fd, kMaxSpoolBytes);
  if (!read) return Taken::Kept;
  std::string text = std::move(read).value();
  if (!model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    fs::path aside = folder / fmt::format("relay-spool.unreadable-{}.jsonl", ms);
    // Never over another file: link then unlink.
    if (::link(path.c_str(), aside.c_str()) == 0) ::unlink(path.c_str());
    // When the link failed, for instance because the aside name was taken, the file is still at
    // its path and the caller has to stop.
    return exists_at(path) ? Taken::Kept : Taken::Gone;
  }
  ::unlink(path.c_str());
  auto got = parse_spool(text);
  out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  return Taken::Gone;
}

// Whether the path is a spool we may take in (lstat, so no link is followed).
bool takeable(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && safe_spool(st);
}

}  // namespace

std::optional<fs::path> user_data_base() {
  if (auto xdg = non_empty_var("XDG_DATA_HOME")) return fs::path(*xdg);
  if (auto home = non_empty_var("HOME")) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

// Only names the folder and does not create it. An explicit setting wins, then the current folder
// if it exists, then the legacy one; with neither present it is the current name, such as
// .local/share under HOME plus kAppId.
std::optional<fs::path> data_dir() {
  if (auto set = data_dir_setting()) return fs::path(*set);
  auto base = user_data_base();
  if (!base) return std::nullopt;
  fs::path current = *base / kAppId;
  if (exists_at(current)) return current;
  std::error_code ec;
  fs::path legacy = *base / kLegacyAppId;
  if (fs::is_directory(legacy, ec)) return legacy;
  return current;
}

// Has to run before anything creates the new folder: once that exists, the old data stays where it
// is and data_dir() no longer picks it.
void move_legacy_data() {
  if (data_dir_setting()) return;
  auto base = user_data_base();
  if (!base) return;
  fs::path from = *base / kLegacyAppId;
  fs::path to = *base / kAppId;
  std::error_code ec;
  if (!fs::is_directory(from, ec) || exists_at(to)) return;
  // After a failed rename the new folder is still absent, so data_dir() goes on returning the
  // legacy one.
  fs::rename(from, to, ec);
  std::string line = ec ? fmt::format("cannot move {} to {}: {}; it is used where it is\n", from.string(),
                                      to.string(), ec.message())
                        : fmt::format("moved {} to {}\n", from.string(), to.string());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Only the last folder gets mode 0700: missing parents are made with default modes, and an
// existing folder keeps its own.
Result<void, std::string> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Ok{};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return err(ec.message());
  }
  // EEXIST is accepted because another process may have made the folder since the check; the next
  // line then rules out a plain file of that name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(sys_error());
  if (!fs::is_directory(dir, ec)) return err(std::string(std::strerror(ENOTDIR)));
  return Ok{};
}

Result<void, std::string> write_relay_config(const Bridge& bridge, const fs::path& data_folder) {
  const std::string text = write(bridge);
  const fs::path target = data_folder / kRelayFile;
  fs::path temp;
  Fd f;
  // O_EXCL refuses a name already in use, so process 4321 tries .relay.json.4321.0, then
  // .relay.json.4321.1 and so on. Any other error ends the attempt at once.
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    temp = data_folder / fmt::format(".relay.json.{}.{}", ::getpid(), attempt);
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0 && errno != EEXIST) return err(sys_error());
  }
  if (f.fd < 0) return err(sys_error());
  std::size_t done = 0;
  // A write may take only part of the text: with 500 bytes and 300 written, the next round sends
  // the remaining 200.
  while (done < text.size()) {
    ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string e = sys_error();
      ::unlink(temp.c_str());
      return err(std::move(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed whether or not the sync went through: the first failure is said.
  int failed = ::fsync(f.fd) != 0 ? errno : 0;
  if (::close(f.fd) != 0 && failed == 0) failed = errno;
  // Keeps the destructor from closing a number the system may have given out again.
  f.fd = -1;
  if (failed != 0) {
    ::unlink(temp.c_str());
    return err(std::string(std::strerror(failed)));
  }
  // The temporary file is in the same folder, so the rename stays on one file system and replaces
  // the target in one step. It comes after fsync so that the name points to text already written
  // out.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string e = sys_error();
    ::unlink(temp.c_str());
    return err(std::move(e));
  }
  return Ok{};
}

void remove_relay_config(const Bridge& bridge, const fs::path& data_folder) {
  // Another start may have written its own since.
  if (load_bridge(data_folder) == bridge) ::unlink((data_folder / kRelayFile).c_str());
}

// A config that is missing, unreadable or not understood gives nothing; callers then go on without
// a bridge.
std::optional<Bridge> load_bridge(const fs::path& data_folder) {
  Fd f{::open((data_folder / kRelayFile).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  auto text = platform::confined::read_all(f.fd, 65536);
  if (!text) return std::nullopt;
  auto b = read_bridge(*text);
  if (!b) return std::nullopt;
  return std::move(*b);
}

// Returns what could be taken, which may be only the lines of an earlier pass. When a file left by
// that pass cannot be cleared, the spool waits for a later call.
std::vector<Observation> take_spool(const fs::path& data_folder) {
  std::vector<Observation> out;
  const fs::path reading = data_folder / kReadingFile;
  const fs::path spool = data_folder / kSpoolFile;
  // A pass that stopped between its rename and its removal left lines
  // nobody recorded: they come first, and are never renamed over.
  if (exists_at(reading)) {
    if (!takeable(reading) || take_file(reading, data_folder, out) == Taken::Kept) return out;
  }
  if (!takeable(spool)) return out;
  if (::rename(spool.c_str(), reading.c_str()) != 0) return out;
  (void)take_file(reading, data_folder, out);
  return out;
}

Result<void, std::string> append_spool(const fs::path& data_folder, const Observation& o) {
  CV_TRY(create_private_dir(data_folder));
  const std::string line = spool_line(o);
  Fd f{::open((data_folder / kSpoolFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (f.fd < 0) return err(sys_error());
  if (::flock(f.fd, LOCK_EX) != 0) return err(sys_error());
  ssize_t n;
  // Repeats only when the interrupted call wrote nothing. The line goes out in one write under the
  // lock, and anything less than the whole line is reported as an error.
  do {
    n = ::write(f.fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return err(sys_error());
  if (static_cast<std::size_t>(n) != line.size()) return err(std::string("a short write"));
  return Ok{};
}

}  // namespace cv::core::relay
