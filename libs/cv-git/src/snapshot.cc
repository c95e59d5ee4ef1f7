#include "cv/git/snapshot.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/git/overlay.h"
#include "cv/git/parallel.h"
#include "cv/git/piped_runs.h"
#include "cv/git/readers.h"
#include "cv/git/refs_corvane.h"
#include "cv/git/runner.h"
#include "cv/platform/thread.h"
#include "file_bytes.h"
#include "index_file.h"

namespace cv::git {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_next_index{0};

// Untracked files up to which a snapshot adds them by name.
constexpr size_t kNamedAddMax = 1000;

// Bytes by which the cache must outgrow the real index (some 700 entries)
// for its copy to be made before the scan has decided.
constexpr off_t kEarlyCacheBytes = 64 * 1024;

GitError io_error(const std::error_code& ec) { return GitError::Io{ec.message()}; }

bool exists_following(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<uint64_t> size_not_following(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::vector<std::string> nul_paths(std::string_view bytes) {
  return Repo::collect_untracked(bytes);
}

// The paths of a NUL-separated listing with their own bytes, which name
// their files to git and lstat even when they are not UTF-8.
std::vector<std::string> nul_paths_as_listed(std::string_view bytes) {
  std::vector<std::string> paths;
  ops::for_each_nul_record(bytes, [&](std::string_view p) { paths.emplace_back(p); });
  return paths;
}

// The literal runs of a glob pattern ("*", "?", "[...]", "\\" and "**/"
// split them): every path the pattern matches holds them in this order.
std::vector<std::string> literal_runs(std::string_view pattern) {
  std::vector<std::string> runs(1);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?' || c == '\\') {
      if (c == '\\') ++i;  // the escaped character is left out: still a necessary condition
      if (c == '*' && pattern.substr(i, 3) == "**/") i += 2;
      if (!runs.back().empty()) runs.emplace_back();
    } else if (c == '[') {
      size_t close = pattern.find(']', i + 2);
      i = close == std::string_view::npos ? pattern.size() : close;
      if (!runs.back().empty()) runs.emplace_back();
    } else {
      runs.back() += c;
    }
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

// Whether any pattern could match any path of `listing` (NUL-separated).
// Each pattern's first literal run is searched in the whole listing at once,
// and only the paths holding it are looked at further.
bool any_may_match(const std::vector<std::string>& patterns, std::string_view listing) {
  for (const auto& pattern : patterns) {
    std::vector<std::string> runs = literal_runs(pattern);
    if (runs.empty()) {
      if (listing.find_first_not_of('\0') != std::string_view::npos) return true;
      continue;
    }
    const std::string& first = runs.front();
    size_t from = 0;
    while (from < listing.size()) {
      const void* hit = ::memmem(listing.data() + from, listing.size() - from, first.data(), first.size());
      if (!hit) break;
      size_t at = static_cast<const char*>(hit) - listing.data();
      size_t begin = listing.rfind('\0', at);
      begin = begin == std::string_view::npos ? 0 : begin + 1;
      size_t end = listing.find('\0', at);
      if (end == std::string_view::npos) end = listing.size();
      if (at + first.size() <= end) {
        std::string_view path = listing.substr(begin, end - begin);
        size_t pos = 0;
        bool all = true;
        for (const auto& lit : runs) {
          size_t found = path.find(lit, pos);
          if (found == std::string_view::npos) {
            all = false;
            break;
          }
          pos = found + lit.size();
        }
        if (all) return true;
      }
      from = at + 1;
    }
  }
  return false;
}

// What lstat says of one path: its whole size and git's stat data.
struct PathStat {
  uint64_t size = 0;
  StatData stat;
};

// lstat of paths[begin, end) into out[begin, end). git lists a folder's
// files together, so each folder is opened once and its files are looked up
// by name in it: a whole-path lookup per file costs several times more on a
// large tree. `top_fd` is the work tree's, or -1 when it could not be opened.
template <class Path>
void stat_range(int top_fd, const fs::path& top, const std::vector<Path>& paths, size_t begin, size_t end,
                std::vector<std::optional<PathStat>>& out) {
  std::string dir, name;
  int dir_fd = -1;
  for (size_t i = begin; i < end; ++i) {
    std::string_view p = paths[i];
    size_t slash = p.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    if (dir_fd < 0 || folder != dir) {
      if (dir_fd >= 0 && dir_fd != top_fd) ::close(dir_fd);
      dir.assign(folder);
      dir_fd = folder.empty() ? top_fd : ::openat(top_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat st;
    name.assign(dir_fd >= 0 && slash != std::string_view::npos ? p.substr(slash + 1) : p);
    int rc = dir_fd >= 0 || top_fd >= 0
                 ? ::fstatat(dir_fd >= 0 ? dir_fd : top_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                 : ::lstat((top / name).c_str(), &st);
    if (rc == 0) out[i] = PathStat{static_cast<uint64_t>(st.st_size), StatData::of(st)};
  }
  if (dir_fd >= 0 && dir_fd != top_fd) ::close(dir_fd);
}

// lstat of many paths, spread over a few threads.
template <class Path>
std::vector<std::optional<PathStat>> stats_of(const fs::path& top, const std::vector<Path>& paths) {
  constexpr size_t kChunk = 4096;
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t i = 0; i < paths.size(); i += kChunk)
    chunks.emplace_back(i, std::min(paths.size(), i + kChunk));
  std::vector<std::optional<PathStat>> stats(paths.size());
  if (paths.empty()) return stats;
  int top_fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto measure = [&](const std::pair<size_t, size_t>& c) {
    stat_range(top_fd, top, paths, c.first, c.second, stats);
    return 0;
  };
  try {
    parallel::map(8, chunks, measure);
  } catch (const std::exception&) {
    for (const auto& c : chunks) measure(c);
  }
  if (top_fd >= 0) ::close(top_fd);
  return stats;
}

// The stats of the work tree's files, taken while git lists the untracked
// ones. git learns a file's kind from its folder's listing and looks at no
// file itself, so stats taken once its list is there would make the scan
// about twice git's run; a walk of the folders beside it, on the processors
// git leaves free, takes them ahead until the list comes. Nested repositories
// and ".git" are not entered; a folder the walk did not finish is not kept.
class StatsAhead {
 public:
  using File = std::pair<std::string, std::optional<PathStat>>;  // by name

  explicit StatsAhead(const fs::path& top)
      : top_fd_(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), queue_{std::string()} {
    if (top_fd_ < 0) return;
    // One processor is git's; the walk takes about twice as long as git's
    // own on one thread for each, so it needs the others to end first.
    const size_t threads = std::clamp<size_t>(parallel::processor_count() - 1, 1, 8);
    try {
      for (size_t i = 0; i < threads; ++i)
        threads_.push_back(cv::platform::start_thread("snap-stats", [this] { work(); }));
    } catch (const std::exception&) {
      // Fewer walkers then, or none: the scan looks at what is left itself.
    }
  }
  StatsAhead(const StatsAhead&) = delete;
  StatsAhead& operator=(const StatsAhead&) = delete;
  ~StatsAhead() {
    stop();
    if (top_fd_ >= 0) ::close(top_fd_);
  }

  // Ends the walk; what it took stays.
  void stop() {
    {
      // Under the lock: a walker about to wait sees it or is woken.
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  // Where a reader of the walk's stats is: the folder of its last path.
  struct Cursor {
    bool looked_up = false;
    std::string folder;
    const std::vector<File>* files = nullptr;
    size_t at = 0;
  };

  // The stat of `path` when the walk took it; null when it did not (a file
  // made since, a folder not walked). Only after stop(); threads reading at
  // once keep a cursor each.
  const std::optional<PathStat>* find(std::string_view path, Cursor& c) const {
    const size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto by_name = [](const File& f, std::string_view n) { return f.first < n; };
    if (!c.looked_up || folder != c.folder) {
      c.looked_up = true;
      c.folder.assign(folder);
      auto it = done_.find(c.folder);
      c.files = it == done_.end() ? nullptr : &it->second;
      c.at = 0;
      if (c.files)
        c.at = static_cast<size_t>(std::lower_bound(c.files->begin(), c.files->end(), name, by_name) -
                                   c.files->begin());
    }
    if (!c.files) return nullptr;
    // git lists a folder's files in name order: each is found at or just
    // after the one before.
    const std::vector<File>& files = *c.files;
    if (c.at > 0 && c.at <= files.size() && name < files[c.at - 1].first)
      c.at = static_cast<size_t>(std::lower_bound(files.begin(), files.end(), name, by_name) - files.begin());
    while (c.at < files.size() && files[c.at].first < name) ++c.at;
    if (c.at == files.size() || files[c.at].first != name) return nullptr;
    return &files[c.at++].second;
  }

 private:
  void work() {
    for (;;) {
      std::string folder;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty() || busy_ == 0; });
        if (stopped_ || queue_.empty()) {
          cv_.notify_all();
          return;
        }
        folder = std::move(queue_.back());
        queue_.pop_back();
        ++busy_;
      }
      std::vector<std::string> below;
      std::vector<File> files;
      const bool whole = walk(folder, below, files);
      if (whole) {
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.first < b.first; });
        // Taken from the back: the folders git lists last are walked first,
        // so that what the walk has not reached when git prints is in the
        // pieces of the listing that come first, stat'ed while git prints.
        std::sort(below.begin(), below.end());
      }
      std::lock_guard lock(mu_);
      if (whole) {
        done_.emplace(folder, std::move(files));
        for (auto& b : below) queue_.push_back(std::move(b));
      }
      --busy_;
      cv_.notify_all();
    }
  }

  // One folder's files and the folders below it; false when stopped midway
  // or the folder is a nested repository's.
  bool walk(const std::string& folder, std::vector<std::string>& below, std::vector<File>& files) {
    int fd = ::openat(top_fd_, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    bool whole = true;
    while (const dirent* e = ::readdir(dir)) {
      if (stopped_) {
        whole = false;
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name == ".git") {
        if (folder.empty()) continue;
        whole = false;  // git lists the repository as one entry
        break;
      }
      if (e->d_type == DT_DIR) {
        below.push_back(prefix + e->d_name);
        continue;
      }
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone: looked at again
      if (S_ISDIR(st.st_mode)) {
        below.push_back(prefix + e->d_name);
      } else {
        files.emplace_back(name, PathStat{static_cast<uint64_t>(st.st_size), StatData::of(st)});
      }
    }
    ::closedir(dir);
    return whole;
  }

  int top_fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> queue_;  // folders to walk, relative to the top
  int busy_ = 0;
  std::atomic<bool> stopped_{false};
  std::unordered_map<std::string, std::vector<File>> done_;
  std::vector<std::thread> threads_;
};

// A piece of git's listing of untracked files: its bytes and paths, where
// each one's stat is (null: not taken yet; an empty one: the file is gone),
// and which have none.
struct ListedPiece {
  std::string bytes;  // NUL-separated, cut at a NUL; the paths' own bytes
  std::vector<std::string_view> paths;  // into `bytes`
  std::vector<std::string> names;  // the paths as strings, for a caller that keeps them
  std::vector<const std::optional<PathStat>*> stats;
  std::vector<size_t> missing;
  std::vector<std::optional<PathStat>> own;  // the stats this piece took itself
  bool may_match = false;  // a pattern could match one of the paths
};

// Pieces of a listing worked on by a few threads while the rest of it still
// comes: on a large tree git prints its listing over several milliseconds
// once its walk is done, and this work would otherwise all come after it.
// Pieces keep their order and their place in memory; with no thread to
// start, each is worked on as it is added.
class PieceWork {
 public:
  using Pieces = std::vector<std::unique_ptr<ListedPiece>>;

  explicit PieceWork(std::function<void(ListedPiece&)> work) : work_(std::move(work)) {}
  PieceWork(const PieceWork&) = delete;
  PieceWork& operator=(const PieceWork&) = delete;
  ~PieceWork() { join(); }

  void add(std::string bytes) {
    if (!started_) start();
    auto added = std::make_unique<ListedPiece>();
    added->bytes = std::move(bytes);
    std::unique_lock lock(mu_);
    pieces_.push_back(std::move(added));
    if (threads_.empty()) {
      ListedPiece& piece = *pieces_.back();
      ++next_;
      lock.unlock();
      work_(piece);
      return;
    }
    cv_.notify_one();
  }

  // Every piece, worked on, in order; rethrows what a worker threw.
  Pieces finish() {
    join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(pieces_);
  }

 private:
  void start() {
    started_ = true;
    const size_t threads = std::clamp<size_t>(parallel::processor_count(), 1, 8);
    try {
      for (size_t i = 0; i < threads; ++i)
        threads_.push_back(cv::platform::start_thread("snap-pieces", [this] { run(); }));
    } catch (const std::exception&) {
      // The ones started take every piece; none: add() works on each.
    }
  }

  void run() {
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return closed_ || next_ < pieces_.size(); });
      if (next_ == pieces_.size()) return;  // closed, and nothing left
      ListedPiece& piece = *pieces_[next_++];
      lock.unlock();
      try {
        work_(piece);
      } catch (...) {
        std::lock_guard failed(mu_);
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }

  void join() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::function<void(ListedPiece&)> work_;
  std::mutex mu_;
  std::condition_variable cv_;
  Pieces pieces_;
  size_t next_ = 0;
  bool closed_ = false;
  bool started_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// git's NUL-separated listing read as it comes, cut at NULs into pieces of
// about 64 KiB that `work` takes on while git still prints; `first` is
// called once git's first bytes are in, which it prints only once its walk
// is done. The same result as output(cmd) split at NULs.
GitResult<PieceWork::Pieces> listing_in_pieces(const Command& cmd, const std::function<void()>& first,
                                               std::function<void(ListedPiece&)> work) {
  constexpr size_t kPieceBytes = 64 * 1024;
  auto child = cv::platform::spawn(cmd.spawn_options(cv::platform::Stdio::Null));
  if (!child) return cv::err(start_failure(child.error()));
  // Room for most of a listing in the pipe: git need not wait for the reader.
  ::fcntl(child->stdout_fd(), F_SETPIPE_SZ, 1 << 20);
  PieceWork pieces(std::move(work));
  std::string pending, err;
  bool started = false;
  std::vector<char> buf(64 * 1024);
  struct pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  int io_errno = 0;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      io_errno = errno;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (n < 0) io_errno = errno;
        fds[k].fd = -1;
        continue;
      }
      if (k == 1) {
        err.append(buf.data(), static_cast<size_t>(n));
        continue;
      }
      if (!started) {
        started = true;
        if (first) first();
      }
      pending.append(buf.data(), static_cast<size_t>(n));
      if (pending.size() >= kPieceBytes) {
        const size_t cut = pending.rfind('\0');
        if (cut != std::string::npos) {
          pieces.add(pending.substr(0, cut + 1));
          pending.erase(0, cut + 1);
        }
      }
    }
  }
  if (!pending.empty()) pieces.add(std::move(pending));
  PieceWork::Pieces done = pieces.finish();
  Captured c;
  const cv::platform::ExitStatus status = child->wait();
  c.code = status.code;
  c.err = std::move(err);
  if (!c.success()) return cv::err(failed(cmd, c));
  if (io_errno != 0) return cv::err(GitError::io(io_errno));
  return done;
}

// ".corvaneignore", else the legacy ".morrowfellignore": one glob per line.
void add_ignore_file_patterns(const fs::path& top, std::vector<std::string>& patterns) {
  for (const char* name : {".corvaneignore", ".morrowfellignore"}) {
    auto bytes = read_file_bytes(top / name);
    if (!bytes || lossy(*bytes) != *bytes) continue;
    std::string_view text = *bytes;
    size_t i = 0;
    while (i <= text.size()) {
      size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = trim(text.substr(i, nl - i));
      if (!line.empty() && line.front() != '#') patterns.emplace_back(line);
      i = nl + 1;
    }
    return;
  }
}

// "." and NUL, then ":(exclude,literal)<path>" NUL per path left out.
std::string exclude_input(const std::vector<std::string>& left_out) {
  std::string in(".\0", 2);
  for (const auto& p : left_out) {
    in += ":(exclude,literal)";
    in += p;
    in += '\0';
  }
  return in;
}

// Runs `body` on a named thread of its own, or here when none can start;
// the caller joins the thread.
template <class F>
std::thread beside(const char* name, F body) {
  try {
    return cv::platform::start_thread(name, body);
  } catch (const std::exception&) {
    body();
    return std::thread();
  }
}

// The cache's entries and what lstat said of each, taken beside the scan so
// that the scan itself looks only at the paths the cache does not hold.
struct CachedStats {
  std::vector<std::string_view> paths;  // in the cache's order, into its bytes
  std::vector<std::optional<PathStat>> stats;

  // The stat of `path`, or null when the cache does not hold it. Calls in
  // byte order (as git lists paths) walk the list once.
  const std::optional<PathStat>* find(std::string_view path) {
    if (at > 0 && at <= paths.size() && path < paths[at - 1])
      at = static_cast<size_t>(std::lower_bound(paths.begin(), paths.end(), path) - paths.begin());
    while (at < paths.size() && paths[at] < path) ++at;
    if (at == paths.size() || paths[at] != path) return nullptr;
    return &stats[at++];
  }
  size_t at = 0;
};

// A copy of `from` at `to` that git will never write into: git replaces an
// index it writes by a rename, so a second name for the same file will do,
// and costs nothing for an index of many entries. A plain copy otherwise.
std::error_code link_or_copy(const fs::path& from, const fs::path& to) {
  ::unlink(to.c_str());
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  return snapshot::copy_file(from, to);
}

// The previous snapshot's index copied to `side`, with the tracked files that
// git's ignore rules match and the copy lacks in `forced`. The entries the
// rules now ignore and the real index does not hold go into `remove`, unless
// both indexes are read here (`parsed`, `real`): the caller then takes them
// from the scan's listing, which leaves such entries out, and git need not
// match the rules against every cached entry. It reads only the real index and
// the cache, so it runs beside the scan. With both indexes read,
// `stats_begin` is called as the cache's files are stat'ed, and then
// `stats_taken` with whether the cache is usable and `early_stats` holds them.
// False: the snapshot goes on from the real index's copy.
bool copy_cache(const Repo& repo, const fs::path& priv_source, const fs::path& cache, const fs::path& side,
                std::vector<std::string>& remove, std::vector<std::string>& forced,
                std::optional<IndexFile>& parsed, std::optional<IndexFile>& real,
                CachedStats* early_stats, const std::function<void()>& stats_begin = {},
                const std::function<void(bool)>& stats_taken = {}) {
  if (!exists_following(cache)) return false;
  // Skip-worktree or assume-unchanged entries: their work-tree state is not
  // what the cached stat data would claim. The reader refuses an index with
  // skip-worktree entries, and tells assume-unchanged ones; git is asked only
  // about an index it does not read.
  real = read_index_entries(priv_source);
  if (real) {
    for (const auto& e : real->entries)
      if (e.assume_unchanged) return false;
  } else if (auto listing = output(command(repo.root, {"ls-files", "-v", "-z"})); !listing) {
    return false;
  } else {
    std::string_view all = *listing;
    size_t i = 0;
    while (i < all.size()) {
      size_t nul = all.find('\0', i);
      if (nul == std::string_view::npos) nul = all.size();
      if (nul > i) {
        char tag = all[i];
        if (tag == 'S' || (tag >= 'a' && tag <= 'z')) return false;
      }
      i = nul + 1;
    }
  }
  if (link_or_copy(cache, side)) return false;
  auto by_path = [](const IndexEntry& x, const IndexEntry& y) { return x.path < y.path; };
  parsed = read_index_entries(side, false);
  if (parsed && !std::is_sorted(parsed->entries.begin(), parsed->entries.end(), by_path)) parsed.reset();
  // A cache this reader does not take is still checked whole: git may take
  // a damaged one and fail later on.
  if (!parsed && index_file_intact(side) != true) return false;
  if (real && !std::is_sorted(real->entries.begin(), real->entries.end(), by_path)) real.reset();
  // Its checksum and the sparse-checkout setting are looked at while the
  // cached files are stat'ed (only a path is at stake meanwhile).
  bool usable = true;
  auto check = [&] {
    auto sparse = run(repo.root, {"config", "--bool", "core.sparseCheckout"});
    usable = !(sparse && *sparse == "true") && (!parsed || index_bytes_intact(parsed->bytes));
  };
  const bool hooks = parsed && early_stats && real && stats_begin && stats_taken;
  if (hooks) stats_begin();
  if (parsed && early_stats) {
    std::thread checking = beside("snap-check", check);
    early_stats->paths.reserve(parsed->entries.size());
    for (const auto& e : parsed->entries) early_stats->paths.push_back(e.path);
    early_stats->stats = stats_of(repo.root, early_stats->paths);
    if (checking.joinable()) checking.join();
  } else {
    check();
  }
  if (hooks) stats_taken(usable);
  if (!usable) {
    if (early_stats) *early_stats = CachedStats{};  // its paths point into the cache's bytes
    parsed.reset();
    return false;
  }
  auto a = snapshot::ignored_tracked(repo, std::nullopt);
  if (!a) return false;
  if (parsed && real) {
    for (const auto& p : *a) {
      IndexEntry key;
      key.path = p;
      if (!std::binary_search(parsed->entries.begin(), parsed->entries.end(), key, by_path) &&
          size_not_following(repo.root / p))
        forced.push_back(p);
    }
  } else {
    auto b = snapshot::ignored_tracked(repo, side);
    if (!b) return false;
    for (const auto& p : *b)
      if (!a->count(p)) remove.push_back(p);
    for (const auto& p : *a)
      if (!b->count(p) && size_not_following(repo.root / p)) forced.push_back(p);
  }
  std::sort(forced.begin(), forced.end());
  return true;
}

// The cached entries that neither the real index nor the scan's listing holds
// and whose files are there: what git's ignore rules now leave out (or a
// nested repository or a link now hides), which "add -A" would keep.
// `listed` and `left_out` are in byte order, as the scan gives them.
std::vector<std::string> unlisted_in_cache(const Repo& repo, const IndexFile& cached, const IndexFile& real,
                                           const std::vector<std::string>& listed,
                                           const std::vector<std::string>& left_out,
                                           const CachedStats& early_stats) {
  std::vector<std::string_view> held;
  held.reserve(real.entries.size() + listed.size() + left_out.size());
  // Three lists in byte order: merged, not sorted again.
  auto add_sorted = [&](auto&& range, auto&& path_of) {
    size_t mid = held.size();
    for (const auto& x : range) held.push_back(path_of(x));
    if (!std::is_sorted(held.begin() + static_cast<std::ptrdiff_t>(mid), held.end()))
      std::sort(held.begin() + static_cast<std::ptrdiff_t>(mid), held.end());
    std::inplace_merge(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(mid), held.end());
  };
  add_sorted(real.entries, [](const IndexEntry& e) { return e.path; });
  add_sorted(listed, [](const std::string& p) { return std::string_view(p); });
  add_sorted(left_out, [](const std::string& p) { return std::string_view(p); });
  const bool stats_known = early_stats.stats.size() == cached.entries.size();
  std::vector<std::string> out;
  size_t h = 0;
  for (size_t k = 0; k < cached.entries.size(); ++k) {
    std::string_view p = cached.entries[k].path;
    while (h < held.size() && held[h] < p) ++h;
    if (h < held.size() && held[h] == p) continue;
    bool there = stats_known ? early_stats.stats[k].has_value() : size_not_following(repo.root / p).has_value();
    if (there) out.emplace_back(p);
  }
  return out;
}

// Takes the `remove` paths out of the cache's copy and puts it in place
// of the private index. False: the private index is left as it was.
bool start_from_cache(const Repo& repo, const TempIndex& priv, const fs::path& side,
                      const std::vector<std::string>& remove) {
  if (!remove.empty()) {
    auto rm = run_with_index_input(
        repo, {"rm", "--cached", "-q", "--ignore-unmatch", "--pathspec-from-file=-",
               "--pathspec-file-nul"},
        side, snapshot::literal_pathspecs(remove));
    if (!rm) return false;
  }
  return ::rename(side.c_str(), priv.path.c_str()) == 0;
}

}  // namespace

SnapshotOptions SnapshotOptions::defaults() {
  SnapshotOptions o;
  o.excludes = {"**/.env",       "**/.env.*",       "**/*.pem",          "**/*.key",
                "**/*.p12",      "**/*.pfx",        "**/id_rsa*",        "**/id_ecdsa*",
                "**/id_ed25519*", "**/.netrc",      "**/.npmrc",         "**/__pycache__/**",
                "**/*.pyc",      "**/node_modules/**", "**/.venv/**"};
  o.max_file_size = 10485760;
  o.cache_threshold = 1048576;
  o.submodules = true;
  return o;
}

GitResult<TempIndex> TempIndex::create(const Repo& repo) {
  // The usual layout, a ".git" folder at the top of the work tree, tells
  // where the index is without a git run (our runs see no GIT_DIR or
  // GIT_INDEX_FILE); a ".git" file or link (a linked worktree, a submodule)
  // is left to git.
  std::string source;
  struct stat st;
  if (repo.root.is_absolute() && ::lstat((repo.root / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    source = (repo.root / ".git" / "index").string();
  } else {
    CV_TRY_ASSIGN(source, run(repo.root, {"rev-parse", "--path-format=absolute", "--git-path", "index"}));
  }
  TempIndex t;
  t.n = g_next_index.fetch_add(1);
  t.source = fs::path(source);
  t.path = t.source.parent_path() / fmt::format("corvane-index-{}-{}", ::getpid(), t.n);
  if (exists_following(t.source)) {
    if (auto ec = snapshot::copy_file(t.source, t.path)) return cv::err(io_error(ec));
  }
  return t;
}

TempIndex::TempIndex(TempIndex&& other) noexcept
    : path(std::exchange(other.path, {})), source(std::move(other.source)), n(other.n) {}

TempIndex& TempIndex::operator=(TempIndex&& other) noexcept {
  if (this != &other) {
    if (!path.empty()) ::unlink(path.c_str());
    path = std::exchange(other.path, {});
    source = std::move(other.source);
    n = other.n;
  }
  return *this;
}

TempIndex::~TempIndex() {
  if (!path.empty()) ::unlink(path.c_str());
}

GitResult<void> TempIndex::refresh() const {
  // The file may be a second name of the snapshot cache: a new file, never
  // the old one's bytes overwritten.
  ::unlink(path.c_str());
  auto ec = snapshot::copy_file(source, path);
  if (!ec) return cv::Ok{};
  if (ec == std::errc::no_such_file_or_directory && !exists_following(source)) {
    ::unlink(path.c_str());
    return cv::Ok{};
  }
  return cv::err(io_error(ec));
}

namespace snapshot {

std::string literal_pathspecs(const std::vector<std::string>& paths) {
  return cv::git::literal_pathspecs(paths);
}

std::error_code copy_file(const fs::path& from, const fs::path& to) {
  auto sys = [] { return std::error_code(errno, std::generic_category()); };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sys();
  struct stat st;
  if (::fstat(in, &st) != 0) {
    auto ec = sys();
    ::close(in);
    return ec;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    auto ec = sys();
    ::close(in);
    return ec;
  }
  std::error_code ec;
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::sendfile(out, in, nullptr, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = sys();
      break;
    }
    if (n == 0) break;  // the file shrank meanwhile
    left -= n;
  }
  if (!ec) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    if (::futimens(out, times) != 0) ec = sys();
  }
  ::close(out);
  ::close(in);
  return ec;
}

namespace {
// The scan, also giving the untracked paths it does not leave out and those
// it does (`left_out`), with their own bytes: the skipped records name them
// as read as UTF-8.
GitResult<UntrackedScan> scan_untracked(const Repo& repo, const SnapshotOptions& options,
                                        std::vector<std::string>* recorded, bool& recorded_all,
                                        std::vector<std::string>* left_out = nullptr,
                                        std::vector<StatData>* recorded_stats = nullptr,
                                        const std::function<CachedStats*()>& known = {}) {
  recorded_all = true;
  // Without stats known from elsewhere, they are taken beside git's run.
  std::optional<StatsAhead> ahead;
  if (!known) ahead.emplace(repo.root);
  std::vector<std::string> patterns = options.excludes;
  add_ignore_file_patterns(repo.root, patterns);
  // What git lists is looked up in what the walk took; the files it did not
  // reach are stat'ed on the piece's thread there and then.
  struct Top {
    int fd;
    ~Top() {
      if (fd >= 0) ::close(fd);
    }
  } top{ahead ? ::open(repo.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1};
  auto work = [&](ListedPiece& piece) {
    // The paths are views into the piece's bytes; strings of their own only
    // for a caller that keeps them, made here on the piece's thread.
    ops::for_each_nul_record(piece.bytes, [&](std::string_view p) { piece.paths.push_back(p); });
    if (recorded) piece.names.assign(piece.paths.begin(), piece.paths.end());
    piece.may_match = !patterns.empty() && any_may_match(patterns, piece.bytes);
    piece.stats.resize(piece.paths.size());
    StatsAhead::Cursor cursor;
    for (size_t i = 0; i < piece.paths.size(); ++i)
      if (!ahead || !(piece.stats[i] = ahead->find(piece.paths[i], cursor))) piece.missing.push_back(i);
    if (!ahead || piece.missing.empty()) return;
    std::vector<std::string_view> rest;
    rest.reserve(piece.missing.size());
    for (size_t i : piece.missing) rest.push_back(piece.paths[i]);
    piece.own.resize(rest.size());
    stat_range(top.fd, repo.root, rest, 0, rest.size(), piece.own);
    for (size_t k = 0; k < rest.size(); ++k) piece.stats[piece.missing[k]] = &piece.own[k];
    piece.missing.clear();
  };
  // git's walk is done once it prints: the walk beside it ends there, what
  // it took stays.
  auto walk_done = [&] {
    if (ahead) ahead->stop();
  };
  CV_TRY_ASSIGN(PieceWork::Pieces pieces,
                listing_in_pieces(command(repo.root, {"ls-files", "--others", "--exclude-standard", "-z"}),
                                  walk_done, work));
  walk_done();  // nothing listed
  const bool may_match =
      std::any_of(pieces.begin(), pieces.end(), [](const auto& p) { return p->may_match; });
  std::vector<std::string> matched;
  // git decides what a pattern matches; it is only asked when some path
  // could match at all, which spares a second walk of the whole tree.
  if (may_match) {
    std::vector<std::string> args{"ls-files", "--others", "--exclude-standard", "-z", "--"};
    for (const auto& p : patterns) args.push_back(":(glob)" + p);
    CV_TRY_ASSIGN(std::string out, output(command(repo.root, std::move(args))));
    matched = nul_paths_as_listed(out);
  }
  UntrackedScan scan;
  for (const auto& m : matched) scan.skipped.push_back({lossy(m), {SkipReason::Ignored{}}});
  if (left_out) *left_out = matched;
  std::sort(matched.begin(), matched.end());
  auto is_matched = [&](std::string_view p) {
    return !matched.empty() && std::binary_search(matched.begin(), matched.end(), p);
  };
  CachedStats* early = known ? known() : nullptr;
  const bool early_usable = early && !early->paths.empty() && early->stats.size() == early->paths.size();
  if (early_usable) {
    // Paths looked at beside git's walk: only the others now.
    for (auto& piece : pieces) {
      piece->missing.clear();
      for (size_t i = 0; i < piece->paths.size(); ++i)
        if (!(piece->stats[i] = early->find(piece->paths[i]))) piece->missing.push_back(i);
    }
  }
  std::vector<std::string_view> rest;
  for (const auto& piece : pieces)
    for (size_t i : piece->missing) rest.push_back(piece->paths[i]);
  const std::vector<std::optional<PathStat>> more = stats_of(repo.root, rest);
  size_t k = 0;
  for (auto& piece : pieces)
    for (size_t i : piece->missing) piece->stats[i] = &more[k++];
  for (const auto& piece : pieces) {
    for (size_t i = 0; i < piece->paths.size(); ++i) {
      const std::string_view path = piece->paths[i];
      const std::optional<PathStat>& stat = *piece->stats[i];
      if (is_matched(path)) continue;
      if (stat && stat->size > options.max_file_size) {
        scan.skipped.push_back({lossy(path), {SkipReason::TooLarge{stat->size}}});
        if (left_out) left_out->emplace_back(path);
        continue;
      }
      if (!stat) {
        // Gone or unreadable: "add -A" decides about it, so names will not do.
        if (recorded) recorded_all = false;
        continue;
      }
      scan.total += stat->size;
      if (recorded) recorded->push_back(std::move(piece->names[i]));
      if (recorded_stats) recorded_stats->push_back(stat->stat);
    }
  }
  std::stable_sort(scan.skipped.begin(), scan.skipped.end(),
                   [](const SkippedPath& a, const SkippedPath& b) { return a.path < b.path; });
  if (left_out) std::sort(left_out->begin(), left_out->end());
  return scan;
}

// Starting from the cache, the paths whose entries git could change: those
// whose stat data no longer matches the file's, new files, files gone,
// submodules and the really tracked files that the cache lacks. The others
// would come out of "add -A" as they are. `cached` is the cache as read before
// the `removed` paths were taken out of it. Nothing when the indexes cannot be
// read here or more paths than a named add takes are in question.
std::optional<std::vector<std::string>> changed_since_cache(
    const Repo& repo, const TempIndex& priv, const IndexFile& cached,
    std::vector<std::string> removed, const std::vector<std::string>& recorded,
    const std::vector<StatData>& recorded_stats, uint32_t racy_s) {
  auto tracked = read_index_entries(priv.source);
  if (!tracked) return std::nullopt;
  std::vector<std::string> tracked_paths;
  tracked_paths.reserve(tracked->entries.size());
  for (const auto& e : tracked->entries) tracked_paths.emplace_back(e.path);
  auto tracked_stats = stats_of(repo.root, tracked_paths);
  // Every file the work tree holds, by path, with its stat data: the scan's
  // list and the real index are each in byte order, so a merge sorts them.
  using Now = std::pair<std::string_view, const StatData*>;
  std::vector<Now> untracked_now, tracked_now, now;
  untracked_now.reserve(recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) untracked_now.emplace_back(recorded[i], &recorded_stats[i]);
  tracked_now.reserve(tracked_paths.size());
  for (size_t i = 0; i < tracked_paths.size(); ++i)
    tracked_now.emplace_back(tracked_paths[i], tracked_stats[i] ? &tracked_stats[i]->stat : nullptr);
  auto by_path = [](const Now& a, const Now& b) { return a.first < b.first; };
  if (!std::is_sorted(untracked_now.begin(), untracked_now.end(), by_path))
    std::sort(untracked_now.begin(), untracked_now.end(), by_path);
  if (!std::is_sorted(tracked_now.begin(), tracked_now.end(), by_path))
    std::sort(tracked_now.begin(), tracked_now.end(), by_path);
  now.reserve(untracked_now.size() + tracked_now.size());
  std::merge(untracked_now.begin(), untracked_now.end(), tracked_now.begin(), tracked_now.end(),
             std::back_inserter(now), by_path);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> names;
  auto note = [&](std::string_view p) {
    names.emplace_back(p);
    return names.size() <= kNamedAddMax;
  };
  const auto& entries = cached.entries;
  for (size_t c = 1; c < entries.size(); ++c)
    if (!(entries[c - 1].path < entries[c].path)) return std::nullopt;
  // Both lists are in byte order: one merge walk.
  size_t i = 0;
  for (const IndexEntry& e : entries) {
    while (i < now.size() && now[i].first < e.path) {
      if (now[i].second && !note(now[i].first)) return std::nullopt;  // new since the cache
      ++i;
    }
    const StatData* st = i < now.size() && now[i].first == e.path ? now[i].second : nullptr;
    while (i < now.size() && now[i].first == e.path) ++i;
    if (st && e.stat.mode != 0160000 && stat_unchanged(e, *st, racy_s)) continue;
    // Taken out of the cache already: no entry left for git to change.
    if (std::binary_search(removed.begin(), removed.end(), e.path)) continue;
    if (!note(e.path)) return std::nullopt;
  }
  for (; i < now.size(); ++i)
    if (now[i].second && !note(now[i].first)) return std::nullopt;
  return names;
}

// "git add" in the private index with pathspecs on stdin.
GitResult<void> add_in(const Repo& repo, const TempIndex& priv, std::vector<std::string> args,
                       std::string_view input) {
  args.insert(args.begin(), "add");
  args.emplace_back("--pathspec-from-file=-");
  args.emplace_back("--pathspec-file-nul");
  Command add = command(repo.root, std::move(args));
  add.set_env("GIT_INDEX_FILE", priv.path.string());
  CV_TRY_ASSIGN(Captured added, capture_input(add, input));
  // In a sparse checkout git adds everything else, then exits 1 to advise
  // that the entries outside the sparse definition were kept as the index
  // has them: that is the snapshot wanted, not a failure.
  constexpr std::string_view kSparseAdvice =
      "The following paths and/or pathspecs matched paths that exist\n"
      "outside of your sparse-checkout definition";
  bool sparse_only = added.code && *added.code == 1 && added.err.rfind(kSparseAdvice, 0) == 0;
  if (!added.success() && !sparse_only) return cv::err(failed(add, added));
  return cv::Ok{};
}
// The private index's entries of `paths` brought to what the work tree
// holds, as "add -A" of exactly those paths does, without its look for
// untracked files that match them (a walk of every folder below the ones
// they share). Plain paths only: a folder's name (a nested repository's ends
// in "/") is left to "add". False when git refused a path; the index is then
// as it was.
bool update_in(const Repo& repo, const fs::path& index, const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) {
    if (p.empty() || p.back() == '/') return false;
    input += p;
    input += '\0';
  }
  return run_with_index_input(repo, {"update-index", "--add", "--remove", "-z", "--stdin"}, index, input).ok();
}

GitResult<Oid> write_tree_of(const Repo& repo, const fs::path& index) {
  Command wt = command(repo.root, {"write-tree"});
  wt.set_env("GIT_INDEX_FILE", index.string());
  CV_TRY_ASSIGN(std::string tree_text, output(wt));
  return Oid::parse(lossy(tree_text));
}

// The cache's copy brought up to date, and its tree written, while the scan
// still walks: the cached entries that the same stats tell changed_since_cache
// to name are updated ahead. Entries the real index holds too are left for
// later, since their files are looked at again after the scan. When the scan
// finds nothing more to change, that tree is the snapshot's; otherwise the
// rest is updated on top. The update run starts as the stats are taken, so
// that git has read the copy by the time the paths are known; it is given
// none, and so changes nothing, when `go` says the cache is not usable.
// Nothing updated when git refused a path.
struct Speculation {
  std::vector<std::string> paths;  // updated in the copy, in byte order
  std::optional<Oid> tree;
};

// The cached entries to update ahead, or nothing: too many to name.
std::optional<std::vector<std::string>> paths_ahead(const IndexFile& cached, const IndexFile& real,
                                                    const CachedStats& stats, uint32_t racy_s,
                                                    uint64_t max_file_size) {
  if (stats.stats.size() != cached.entries.size()) return std::nullopt;
  std::vector<std::string> paths;
  size_t r = 0;
  for (size_t k = 0; k < cached.entries.size(); ++k) {
    const IndexEntry& e = cached.entries[k];
    while (r < real.entries.size() && real.entries[r].path < e.path) ++r;
    if (r < real.entries.size() && real.entries[r].path == e.path) continue;
    const auto& st = stats.stats[k];
    if (st && e.stat.mode != 0160000 && stat_unchanged(e, st->stat, racy_s)) continue;
    // Left out of the snapshot for its size: not worth reading.
    if (st && st->size > max_file_size) continue;
    paths.emplace_back(e.path);
    if (paths.size() > kNamedAddMax) return std::nullopt;
  }
  return paths;
}

Speculation speculate(const Repo& repo, const fs::path& side, std::future<bool>& go,
                      const std::function<std::optional<std::vector<std::string>>()>& which) {
  Speculation out;
  Command cmd = command(repo.root, {"update-index", "--add", "--remove", "-z", "--stdin"});
  cmd.set_env("GIT_INDEX_FILE", side.string());
  auto options = cmd.spawn_options(cv::platform::Stdio::Pipe);
  options.merge_err_into_out = true;
  auto child = cv::platform::spawn(options);
  std::optional<std::vector<std::string>> paths;
  if (go.get()) paths = which();
  if (!child) return out;
  std::string input;
  if (paths) {
    for (const auto& p : *paths) {
      input += p;
      input += '\0';
    }
  }
  bool written = cv::platform::write_all(child->stdin_fd(), input);
  child->close_stdin();
  // Unread, its output could fill the pipe and hold git up for good.
  bool drained = cv::platform::read_all(child->stdout_fd()).ok();
  if (!drained) child->kill();
  bool updated = child->wait().success() && written && drained;
  if (!paths || !updated) return out;
  out.paths = std::move(*paths);
  if (auto tree = write_tree_of(repo, side)) out.tree = *tree;
  return out;
}
}  // namespace

GitResult<UntrackedScan> untracked_and_ignore_files(const Repo& repo,
                                                    const SnapshotOptions& options) {
  bool unused = true;
  return scan_untracked(repo, options, nullptr, unused);
}

GitResult<std::set<std::string>> ignored_tracked(const Repo& repo,
                                                 const std::optional<fs::path>& index_file) {
  Command cmd = command(repo.root, {"ls-files", "-z", "-c", "-i", "--exclude-standard"});
  if (index_file) cmd.set_env("GIT_INDEX_FILE", index_file->string());
  CV_TRY_ASSIGN(std::string out, output(cmd));
  auto paths = nul_paths(out);
  return std::set<std::string>(std::make_move_iterator(paths.begin()),
                               std::make_move_iterator(paths.end()));
}

GitResult<Snapshot> take(const Repo& repo, const SnapshotOptions& options,
                         const std::optional<Oid>& parent, std::string_view message) {
  CV_TRY_ASSIGN(TempIndex priv, TempIndex::create(repo));
  // While the untracked files are listed (the scan reads only the real
  // index and the work tree), the overlay's question is asked and the
  // tracked files are brought up to date in the private index: that copy of
  // the real index holds no untracked file, so nothing the scan could
  // leave out is touched.
  std::optional<GitResult<bool>> gitlinks;
  std::optional<GitResult<void>> updated;
  std::thread probe, update, prepare;
  if (options.submodules)
    probe = beside("snap-gitlinks", [&] { gitlinks.emplace(overlay::has_gitlinks(repo)); });
  // A large snapshot starts from the previous one's index: its copy is made
  // ready beside the scan, in a file of its own until the scan's sizes decide.
  const fs::path cache = priv.source.parent_path() / "corvane-snapshot-index";
  const fs::path side = priv.path.string() + "-cache";
  struct Unlink {
    const fs::path& p;
    ~Unlink() { ::unlink(p.c_str()); }
  } unlink_side{side};
  // Entries written in or after the cache's last second are racy for git.
  struct stat cache_st {};
  const uint32_t racy_s =
      ::stat(cache.c_str(), &cache_st) == 0 ? static_cast<uint32_t>(cache_st.st_mtim.tv_sec) : 0;
  bool cache_ready = false;
  std::vector<std::string> remove, forced;
  std::optional<IndexFile> cached, real;
  CachedStats early_stats;
  Speculation spec;
  std::promise<bool> stats_in;
  std::future<bool> stats_ready = stats_in.get_future();
  // Once the cache's copy is made: an update ahead still waiting is told not to go.
  auto settle = [&] {
    try {
      stats_in.set_value(false);
    } catch (const std::future_error&) {
    }
  };
  std::thread speculation;  // started as the cache's files are stat'ed, joined before `side` is used
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join_speculation{speculation};
  // Made beside the scan when the cache holds many more entries than the real
  // index (many untracked files: a large snapshot is likely), else only once
  // the scan asks for it.
  struct stat real_st {};
  const bool early = racy_s != 0 && (::stat(priv.source.c_str(), &real_st) != 0 ||
                                     cache_st.st_size > real_st.st_size + kEarlyCacheBytes);
  // The real index's copy is brought up to date beside the scan only when
  // the snapshot is unlikely to start from the cache instead.
  if (!early)
    update = beside("snap-update",
                    [&] { updated.emplace(add_in(repo, priv, {"-u"}, std::string_view(".\0", 2))); });
  if (early)
    prepare = beside("snap-cache", [&] {
      cache_ready = copy_cache(
          repo, priv.source, cache, side, remove, forced, cached, real, &early_stats,
          [&] {
            try {
              speculation = cv::platform::start_thread("snap-speculate", [&] {
                spec = speculate(repo, side, stats_ready, [&] {
                  return paths_ahead(*cached, *real, early_stats, racy_s, options.max_file_size);
                });
              });
            } catch (const std::exception&) {
              // No update ahead then.
            }
          },
          [&](bool usable) { stats_in.set_value(usable); });
    });
  std::vector<std::string> recorded;
  std::vector<StatData> recorded_stats;
  bool recorded_all = true;
  std::vector<std::string> left_out;
  auto scanned = scan_untracked(repo, options, &recorded, recorded_all, &left_out, &recorded_stats, [&]() -> CachedStats* {
    if (!early) return nullptr;
    if (prepare.joinable()) prepare.join();
    settle();
    return &early_stats;
  });
  if (probe.joinable()) probe.join();
  if (update.joinable()) update.join();
  if (prepare.joinable()) prepare.join();
  settle();
  if (!scanned) return cv::err(std::move(scanned).error());
  UntrackedScan scan = std::move(*scanned);
  bool up_to_date = updated && updated->ok();
  const bool large = scan.total >= options.cache_threshold;
  if (large && !early && racy_s != 0)
    cache_ready = copy_cache(repo, priv.source, cache, side, remove, forced, cached, real, nullptr);
  // What the cache's copy loses: entries the rules now ignore and skipped files.
  std::vector<std::string> removed = std::move(remove);
  if (large && cache_ready && cached && real && recorded_all) {
    auto unlisted = unlisted_in_cache(repo, *cached, *real, recorded, left_out, early_stats);
    removed.insert(removed.end(), std::make_move_iterator(unlisted.begin()), std::make_move_iterator(unlisted.end()));
  } else if (large && cache_ready && cached && real) {
    // A listed path that could not be looked at is not in `recorded`: git decides.
    if (speculation.joinable()) speculation.join();
    auto b = snapshot::ignored_tracked(repo, side);
    if (b) {
      std::set<std::string> in_real;
      for (const auto& e : real->entries) in_real.emplace(e.path);
      for (const auto& p : *b)
        if (!in_real.count(p)) removed.push_back(p);
    } else {
      cache_ready = false;
    }
  }
  removed.insert(removed.end(), left_out.begin(), left_out.end());
  if (cached) {
    // A path matches its own entry and those below it; one that matches no
    // cached entry needs no "rm" run, nor spoils the tree written ahead.
    const auto& entries = cached->entries;
    auto holds = [&](std::string_view p) {
      auto from = [&](std::string_view key) {
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const IndexEntry& e, std::string_view k) { return e.path < k; });
      };
      auto it = from(p);
      if (it != entries.end() && it->path == p) return true;
      std::string below = p.ends_with('/') ? std::string(p) : std::string(p) + '/';
      it = from(below);
      return it != entries.end() && it->path.starts_with(below);
    };
    std::erase_if(removed, [&](const std::string& p) { return !holds(p); });
  }
  // Worked out from the real index and the cache as read, while the
  // speculative update may still run.
  std::optional<std::vector<std::string>> changed;
  if (large && cache_ready && recorded_all && cached)
    changed = changed_since_cache(repo, priv, *cached, removed, recorded, recorded_stats, racy_s);
  if (speculation.joinable()) speculation.join();
  bool from_cache = large && cache_ready && start_from_cache(repo, priv, side, removed);
  if (!from_cache) {
    forced.clear();
    changed.reset();
  }
  if (from_cache) {
    up_to_date = false;
    if (recorded_all && !changed && !recorded.empty()) {
      // Only the untracked files the cache does not hold yet need naming.
      Command held = command(repo.root, {"ls-files", "-z"});
      held.set_env("GIT_INDEX_FILE", priv.path.string());
      if (auto out = output(held)) {
        // The index lists its paths in byte order: a binary search each.
        auto list = nul_paths_as_listed(*out);
        if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
        std::erase_if(recorded, [&](const std::string& p) {
          return std::binary_search(list.begin(), list.end(), p);
        });
      } else {
        recorded_all = false;
      }
    }
  }
  // The scan has listed the untracked files already: with few of them,
  // "add -u" and those files by name spare git a second walk of the whole
  // tree; many names would cost more to match than the walk.
  bool added = false;
  std::optional<Oid> tree_ahead;
  if (changed) {
    // What the speculative update left out, or took in that the scan does
    // not name (a path taken out of the cache since goes anyway).
    std::vector<std::string> rest, ahead_only;
    std::sort(changed->begin(), changed->end());
    std::sort(removed.begin(), removed.end());
    std::set_difference(changed->begin(), changed->end(), spec.paths.begin(), spec.paths.end(),
                        std::back_inserter(rest));
    std::set_difference(spec.paths.begin(), spec.paths.end(), changed->begin(), changed->end(),
                        std::back_inserter(ahead_only));
    for (auto& p : ahead_only)
      if (!std::binary_search(removed.begin(), removed.end(), p)) rest.push_back(std::move(p));
    std::sort(rest.begin(), rest.end());
    if (rest.empty() && removed.empty() && forced.empty()) tree_ahead = spec.tree;
    // Only the paths whose entries can change are given to git, which then
    // looks at nothing else: the same index as a whole "add -A".
    added = rest.empty() || update_in(repo, priv.path, rest) ||
            add_in(repo, priv, {"-A"}, literal_pathspecs(rest)).ok();
  } else if (recorded_all && recorded.size() <= kNamedAddMax) {
    if (!up_to_date) CV_TRY(add_in(repo, priv, {"-u"}, exclude_input(left_out)));
    // A file removed since the scan fails the named add: the walk decides.
    added = recorded.empty() || add_in(repo, priv, {}, literal_pathspecs(recorded)).ok();
  }
  if (!added) CV_TRY(add_in(repo, priv, {"-A"}, exclude_input(left_out)));
  if (!forced.empty()) {
    CV_TRY(run_with_index_input(
        repo, {"add", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"}, priv.path,
        literal_pathspecs(forced)));
  }
  auto write_tree = [&] { return write_tree_of(repo, priv.path); };
  // write-tree first stores the tree cache in the private index, so that a
  // snapshot starting from the cache rebuilds only the folders that changed.
  CV_TRY_ASSIGN(Oid tree, tree_ahead ? GitResult<Oid>(*tree_ahead) : write_tree());
  {
    // The next large snapshot starts from this index; a failure here only
    // costs that one its head start.
    fs::path tmp =
        priv.source.parent_path() / fmt::format("corvane-snapshot-index-{}-{}", ::getpid(), priv.n);
    // A second name of the private index, put in its place by a rename: the
    // overlay and every later git run replace the private index by a file of
    // their own. When the two are one file already, the rename leaves the
    // name, which goes too.
    if (!link_or_copy(priv.path, tmp)) ::rename(tmp.c_str(), cache.c_str());
    ::unlink(tmp.c_str());
  }
  std::vector<SkippedPath> skipped = std::move(scan.skipped);
  if (gitlinks && !gitlinks->ok()) return cv::err(std::move(*gitlinks).error());
  // A probe that did not answer leaves the decision to the overlay itself.
  if (options.submodules && (!gitlinks || **gitlinks)) {
    struct stat before {};
    ::stat(priv.path.c_str(), &before);
    CV_TRY_ASSIGN(auto more, overlay::build(repo, priv.path, options));
    for (auto& s : more) skipped.push_back(std::move(s));
    // git replaces an index it writes by a rename: a new file means the
    // overlay folded submodules in.
    struct stat after {};
    ::stat(priv.path.c_str(), &after);
    if (after.st_ino != before.st_ino || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec) {
      CV_TRY_ASSIGN(tree, write_tree());
    }
  }
  std::vector<Oid> parents;
  if (parent) parents.push_back(*parent);
  CV_TRY_ASSIGN(Oid commit, review::product_commit(repo, tree, parents, message));
  return Snapshot{std::move(commit), std::move(tree), std::move(skipped)};
}

}  // namespace snapshot
}  // namespace cv::git
