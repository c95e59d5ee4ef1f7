/*
 * Reads blobs as byte streams, either straight from a "git cat-file" child or, for large ones,
 * from a file in a cache folder named by the object id. read_blob picks the source and hands back
 * a BlobReader, which hides the difference behind fill, consume and read. A cache miss goes
 * through fetch, which completes the file under a temporary name and then prunes the folder.
 * read_blob_to and next_difference are built on such readers.
 */
#include "cv/git/blob_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/git/runner.h"
#include "decimal.h"

namespace cv::git {

namespace fs = std::filesystem;

namespace {
constexpr size_t kBufferBytes = 65536;
// Two threads of one process fetching the same blob get their own part file.
std::atomic<uint64_t> g_next_part{0};
}  // namespace

// Sets up a new reader for one of its two sources. Only one of the two descriptors gets set, and
// fill() and cached() tell the sources apart by that.
struct BlobReaderAccess {
  static BlobReader make() { return BlobReader(); }
  static void streamed(BlobReader& r, cv::platform::Child child) {
    // The pipe is taken out before the child is moved into the reader, which from then on owns
    // both.
    r.stream_fd_ = child.take_stdout();
    r.child_.emplace(std::move(child));
    r.buf_.reset(new char[kBufferBytes]);
  }
  static void cached(BlobReader& r, int fd) {
    r.fd_ = fd;
    r.buf_.reset(new char[kBufferBytes]);
  }
};

BlobReader::BlobReader(BlobReader&& o) noexcept
    : child_(std::move(o.child_)),
      fd_(std::exchange(o.fd_, -1)),
      stream_fd_(std::exchange(o.stream_fd_, -1)),
      buf_(std::move(o.buf_)),
      pos_(o.pos_),
      len_(o.len_) {
  // A moved-from optional still counts as holding a value, so without this reset the old reader's
  // destructor would act on a child it no longer owns. The descriptors are set to -1 for the same
  // reason.
  o.child_.reset();
}

BlobReader& BlobReader::operator=(BlobReader&& o) noexcept {
  if (this != &o) {
    // Releases the old descriptors and child through the destructor, then builds the new value in
    // the same storage. This needs the self-assignment test above and a move constructor that
    // cannot throw.
    this->~BlobReader();
    new (this) BlobReader(std::move(o));
  }
  return *this;
}

BlobReader::~BlobReader() {
  if (fd_ >= 0) ::close(fd_);
  if (stream_fd_ >= 0) ::close(stream_fd_);
  // A reader may be dropped in the middle of a blob, so the child is ended and waited for here
  // rather than left running.
  if (child_) child_->kill_and_wait();
}

// Returns the unread bytes, reading more only once consume() has used up the buffer. An empty view
// means the end. The view points into the buffer, so the next refill overwrites it.
GitResult<std::string_view> BlobReader::fill() {
  if (pos_ < len_) return std::string_view(buf_.get() + pos_, len_ - pos_);
  int fd = fd_ >= 0 ? fd_ : stream_fd_;
  if (fd < 0) return std::string_view();
  for (;;) {
    ssize_t n = ::read(fd, buf_.get(), kBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Reading git's stream counts as running git; a cache file is I/O.
      return cv::err(cached() ? GitError::io(errno) : GitError::spawn(errno));
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return std::string_view(buf_.get(), len_);
  }
}

// Copies at most what one fill() offers, so fewer than n bytes does not mean the end; only 0 for a
// non-zero n does. Callers loop.
GitResult<size_t> BlobReader::read(char* out, size_t n) {
  CV_TRY_ASSIGN(std::string_view have, fill());
  size_t k = std::min(n, have.size());
  std::copy_n(have.data(), k, out);
  consume(k);
  return k;
}

namespace bytes {

namespace {

GitResult<BlobReader> stream_blob(const Repo& repo, const Oid& id, uint64_t offset) {
  Command cmd = command(repo.root, {"cat-file", "blob", id.str()});
  auto o = cmd.spawn_options(cv::platform::Stdio::Null);
  // spawn_options pipes stderr, which nobody drains here; a full pipe would stall git.
  o.err = cv::platform::Stdio::Null;
  auto child = cv::platform::spawn(o);
  if (!child) return cv::err(start_failure(child.error()));
  BlobReader r = BlobReaderAccess::make();
  BlobReaderAccess::streamed(r, std::move(*child));
  // A pipe cannot seek, so the bytes before the offset are read and dropped. An offset past the
  // end leaves the reader at its end, without an error.
  while (offset > 0) {
    CV_TRY_ASSIGN(std::string_view have, r.fill());
    if (have.empty()) break;
    size_t k = static_cast<size_t>(std::min<uint64_t>(offset, have.size()));
    r.consume(k);
    offset -= k;
  }
  return r;
}

GitResult<void> fetch(const Repo& repo, const Oid& id, const fs::path& folder,
                      const fs::path& file) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  // The part file lies in the cache folder itself, so the later rename stays on one file system
  // and replaces the target in one step; no reader sees half a blob under the final name.
  fs::path part = folder / fmt::format("{}.{}.{}.part", id.str(), ::getpid(), g_next_part.fetch_add(1));
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return cv::err(GitError::io(errno));
  Command cmd = command(repo.root, {"cat-file", "blob", id.str()});
  auto o = cmd.spawn_options(cv::platform::Stdio::Null);
  o.err = cv::platform::Stdio::Null;
  auto child = cv::platform::spawn(o);
  if (!child) {
    ::close(fd);
    ::unlink(part.c_str());
    return cv::err(start_failure(child.error()));
  }
  int out = child->take_stdout();
  bool write_ok = true;
  int write_errno = 0;
  std::unique_ptr<char[]> buf(new char[kBufferBytes]);
  for (;;) {
    ssize_t n = ::read(out, buf.get(), kBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After a failed write the loop goes on draining the pipe, so git can finish and its exit
    // status is still judged first. errno is kept because later calls may change it.
    if (write_ok && !cv::platform::write_all(fd, std::string_view(buf.get(), static_cast<size_t>(n)))) {
      write_ok = false;
      write_errno = errno;
    }
  }
  ::close(out);
  auto status = child->wait();
  ::close(fd);
  if (!status.success()) {
    ::unlink(part.c_str());
    return cv::err(GitError::other(fmt::format("could not read blob {}", id.str())));
  }
  if (!write_ok) {
    ::unlink(part.c_str());
    return cv::err(GitError::io(write_errno));
  }
  if (::rename(part.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(part.c_str());
    return cv::err(GitError::io(e));
  }
  // Runs after the rename so that the new file counts towards the limits while being kept itself.
  prune_cache(folder, file);
  return cv::Ok{};
}

}  // namespace

// Walks the regular files from newest to oldest by modification time. Removed files stay in the
// running total: with sizes of 60, 50 and 10 percent of the byte limit, the sums are 60, 110 and
// 120, so the last two both go. `keep` counts but is not removed. Failures are ignored, as pruning
// is best effort.
void prune_cache(const fs::path& folder, const fs::path& keep) {
  struct Item {
    int64_t mtime_ns;
    uint64_t size;
    fs::path path;
  };
  std::vector<Item> items;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int64_t t = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    items.push_back({t, static_cast<uint64_t>(st.st_size), it->path()});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.mtime_ns > b.mtime_ns; });
  uint64_t total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    total += items[i].size;
    if (items[i].path == keep) continue;
    if (i >= kBlobCacheFiles || total > kBlobCacheBytes) ::unlink(items[i].path.c_str());
  }
}

GitResult<std::optional<uint64_t>> blob_size(const Repo& repo, const Oid& id) {
  // Checked first so that a missing object, or one that is not a blob, gives an empty optional
  // instead of the error that "-s" would return.
  CV_TRY_ASSIGN(Captured e, capture(command(repo.root, {"cat-file", "-e", id.str() + "^{blob}"})));
  if (!e.success()) return std::optional<uint64_t>();
  CV_TRY_ASSIGN(std::string text, run(repo.root, {"cat-file", "-s", id.str()}));
  return std::optional<uint64_t>(read_unsigned<uint64_t>(trim(text)).value_or(0));
}

GitResult<BlobReader> read_blob(const Repo& repo, const Oid& id, uint64_t size, uint64_t offset,
                                const std::optional<fs::path>& cache) {
  if (!cache || size <= kBlobCacheThreshold) return stream_blob(repo, id, offset);
  fs::path file = *cache / id.str();
  struct stat st;
  // An object id names fixed content, so an existing file needs no freshness check.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) CV_TRY(fetch(repo, id, *cache, file));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cv::err(GitError::io(errno));
  // Seeking past the end succeeds; the first read then reports the end, as the streamed source
  // does.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    int e = errno;
    ::close(fd);
    return cv::err(GitError::io(e));
  }
  BlobReader r = BlobReaderAccess::make();
  BlobReaderAccess::cached(r, fd);
  return r;
}

GitResult<std::string> read_blob_to(const Repo& repo, const Oid& id, uint64_t size,
                                    uint64_t offset, uint64_t max,
                                    const std::optional<fs::path>& cache) {
  // Testing the offset first keeps the subtraction from wrapping. With size 100, offset 90 and max
  // 50, n is 10.
  uint64_t n = offset >= size ? 0 : std::min(size - offset, max);
  std::string out;
  if (n == 0) return out;
  CV_TRY_ASSIGN(BlobReader r, read_blob(repo, id, size, offset, cache));
  out.resize(static_cast<size_t>(n));
  size_t got = 0;
  while (got < out.size()) {
    CV_TRY_ASSIGN(size_t k, r.read(out.data() + got, out.size() - got));
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

// Compares the blobs byte by byte at equal offsets and returns the next differing range at or
// after `from`, end excluded. An inserted byte therefore shifts everything behind it into
// difference. To go on, a caller passes the returned end as the next `from`.
GitResult<std::optional<std::pair<uint64_t, uint64_t>>> next_difference(
    const Repo& repo, const Oid& old_id, uint64_t old_size, const Oid& new_id, uint64_t new_size,
    uint64_t from, const std::optional<fs::path>& cache) {
  using Region = std::optional<std::pair<uint64_t, uint64_t>>;
  const uint64_t larger = std::max(old_size, new_size);
  if (larger <= from) return Region();
  CV_TRY_ASSIGN(BlobReader a, read_blob(repo, old_id, old_size, from, cache));
  CV_TRY_ASSIGN(BlobReader b, read_blob(repo, new_id, new_size, from, cache));
  uint64_t p = from, start = 0, run = 0;
  bool in_region = false;
  for (;;) {
    CV_TRY_ASSIGN(std::string_view x, a.fill());
    CV_TRY_ASSIGN(std::string_view y, b.fill());
    // The two sources may deliver chunks of different lengths; only the common part is compared
    // and consumed, and the longer one keeps its rest for the next round.
    size_t m = std::min(x.size(), y.size());
    if (m == 0) break;
    for (size_t i = 0; i < m; ++i, ++p) {
      bool same = x[i] == y[i];
      if (!in_region) {
        if (!same) {
          in_region = true;
          start = p;
          run = 0;
        }
        continue;
      }
      run = same ? run + 1 : 0;
      // The equal run that closes a region is not part of it. If the gap were 3, "abXcdef" against
      // "abYcdef" would start at 2 and close at p = 5 with the end 5 + 1 - 3 = 3.
      if (run >= kDifferenceGap) return Region(std::in_place, start, p + 1 - run);
      if (p + 1 - start >= kDifferenceMax) return Region(std::in_place, start, p + 1);
    }
    a.consume(m);
    b.consume(m);
  }
  // One blob has ended inside a region. With equal sizes the trailing equal bytes are cut off;
  // otherwise the longer blob's tail differs too, so the region runs to its end.
  if (in_region)
    return Region(std::in_place, start, old_size == new_size ? p - run : larger);
  if (old_size == new_size) return Region();
  // The common part is equal but one blob is longer: sizes 10 and 14 compared from 0 give 10 to
  // 14.
  return Region(std::in_place, p, larger);
}

}  // namespace bytes
}  // namespace cv::git
