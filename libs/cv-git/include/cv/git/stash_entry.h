// StashEntry: one line of "stash list --format=%H%x1f%ct%x1f%gs". Plain
// value; its reader is Repo::parse_stash_list (repo.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::git {

inline constexpr std::string_view kStashListFormat = "--format=%H%x1f%ct%x1f%gs";

struct StashEntry {
  std::string sha;
  std::string message;                // empty for a stash made without one
  std::optional<std::string> branch;  // absent on a detached HEAD
  uint64_t time_ms = 0;
  friend bool operator==(const StashEntry&, const StashEntry&) = default;
};

}  // namespace cv::git
