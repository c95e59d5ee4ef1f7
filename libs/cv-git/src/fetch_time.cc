#include "fetch_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "cv/git/runner.h"

namespace cv::git {

namespace {

// FETCH_HEAD as the last fetch that worked left it.
struct LastGood {
  int fetches = 0;  // of this program, under way on the file
  bool had = false;
  bool filled = false;  // git empties the file as a fetch starts, fills it once one works
  struct timespec times[2] = {};
};

struct UnderWay {
  std::mutex mutex;
  std::map<std::string, LastGood> files;
};

UnderWay& under_way() {
  static UnderWay u;
  return u;
}

LastGood read_now(const std::string& file) {
  LastGood now;
  struct stat st {};
  now.had = ::stat(file.c_str(), &st) == 0;
  now.filled = now.had && st.st_size > 0;
  now.times[0] = st.st_atim;
  now.times[1] = st.st_mtim;
  return now;
}

std::optional<uint64_t> ms_of(const LastGood& at) {
  const struct timespec& t = at.times[1];
  if (!at.had || t.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// One key per file, however the checkout or its linked work trees name it.
std::string key_of(const std::filesystem::path& file) {
  std::error_code ec;
  auto full = std::filesystem::weakly_canonical(file, ec);
  return (ec ? file.lexically_normal() : full).string();
}

}  // namespace

GitResult<std::filesystem::path> fetch_head_file(const Repo& repo) { return repo.git_path("FETCH_HEAD"); }

GitResult<std::vector<std::filesystem::path>> fetch_head_files(const Repo& repo) {
  CV_TRY_ASSIGN(std::string dir, run(repo.root, {"rev-parse", "--git-common-dir"}));
  const std::filesystem::path common = repo.root / std::filesystem::path(dir);
  std::vector<std::filesystem::path> files{common / "FETCH_HEAD"};
  // Each linked work tree's fetch writes a FETCH_HEAD of its own.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(common / "worktrees", ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path() / "FETCH_HEAD");
  return files;
}

std::optional<uint64_t> fetch_time_of(const std::filesystem::path& file) {
  const std::string key = key_of(file);
  UnderWay& u = under_way();
  // Held over the stat too: a fetch that starts meanwhile empties the file
  // only once it is listed.
  std::lock_guard held(u.mutex);
  auto it = u.files.find(key);
  if (it == u.files.end()) return ms_of(read_now(key));
  // Filled meanwhile, the file is what a fetch brought (a terminal's too).
  const LastGood now = read_now(key);
  return ms_of(now.filled ? now : it->second);
}

FetchTime::FetchTime(const Repo& repo) {
  auto file = fetch_head_file(repo);
  if (!file) return;
  key_ = key_of(*file);
  UnderWay& u = under_way();
  std::lock_guard held(u.mutex);
  auto [it, first] = u.files.try_emplace(key_);
  // A fetch beside another keeps the time before both, not the one the
  // other's start gave the file.
  if (first) it->second = read_now(key_);
  ++it->second.fetches;
}

FetchTime::~FetchTime() {
  if (!key_.empty()) end(false);
}

GitResult<std::string> FetchTime::kept(GitResult<std::string> fetched) {
  if (!key_.empty()) end(static_cast<bool>(fetched));
  key_.clear();
  return fetched;
}

void FetchTime::end(bool worked) {
  UnderWay& u = under_way();
  std::lock_guard held(u.mutex);
  auto it = u.files.find(key_);
  if (it == u.files.end()) return;
  LastGood& good = it->second;
  if (worked) {
    const int fetches = good.fetches;
    good = read_now(key_);
    good.fetches = fetches;
  }
  if (--good.fetches > 0) return;
  // A filled file is a fetch's that worked since (one in a terminal, say):
  // only the empty one a failed fetch leaves is put back.
  if (!worked && !read_now(key_).filled) {
    if (good.had) (void)::utimensat(AT_FDCWD, key_.c_str(), good.times, 0);
    else (void)::unlink(key_.c_str());
  }
  u.files.erase(it);
}

}  // namespace cv::git
