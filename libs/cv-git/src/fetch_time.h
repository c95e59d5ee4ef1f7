#pragma once

// The time of a checkout's last fetch, as the Git tab and the watch read it:
// FETCH_HEAD's modification time, except while a fetch of this program runs
// there. git empties that file and gives it a new time as a fetch starts,
// whether or not the fetch then works, so a read in that window would tell
// the new fetch's time as if it had worked. Safe from any thread.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cv/git/repo.h"

namespace cv::git {

// The FETCH_HEAD a fetch in this checkout writes, or nothing when git
// cannot name it.
GitResult<std::filesystem::path> fetch_head_file(const Repo& repo);

// The FETCH_HEADs of the repository's checkouts (the main one's first), whose
// newest time is the last fetch of the remotes they share; nothing when git
// cannot name the common git folder.
GitResult<std::vector<std::filesystem::path>> fetch_head_files(const Repo& repo);

// The last fetch's time in ms; nothing when there is none or it lies before
// 1970. While fetches of this program run on `file`, the time of the last
// one that worked (before them, or one of them that has ended).
std::optional<uint64_t> fetch_time_of(const std::filesystem::path& file);

// One fetch of this program, from construction to `kept`. A failed fetch
// leaves the time (or the absence of FETCH_HEAD) of the last one that
// worked; reads meanwhile tell that time too.
class FetchTime {
 public:
  explicit FetchTime(const Repo& repo);
  ~FetchTime();
  FetchTime(const FetchTime&) = delete;
  FetchTime& operator=(const FetchTime&) = delete;

  // The fetch's result, unchanged, once the time is settled.
  GitResult<std::string> kept(GitResult<std::string> fetched);

 private:
  void end(bool worked);
  std::string key_;
};

}  // namespace cv::git
