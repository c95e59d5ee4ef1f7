// Commit log records: LogEntry read from the log format below, its identity
// key (which follows a commit through rebases and squashes), the log filter
// and the changed-line map of a zero-context diff. Pure values and
// functions; safe from any thread. The git runs are Repo::log_each and
// Repo::changed_lines (repo.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::git {

// Nine fields separated by 0x1F, each record ended by 0x1E.
inline constexpr std::string_view kLogFormat =
    "--format=%H%x1f%h%x1f%s%x1f%an%x1f%at%x1f%ae%x1f%at%x1f%ct%x1f%B%x1e";

struct LogEntry {
  std::string sha;
  std::string short_sha;
  std::string subject;
  std::string author_name;
  std::string author_email;
  std::string body_hash;  // first 32 hex digits of BLAKE3 of the trimmed body
  uint64_t time_ms = 0;   // author time in milliseconds
  int64_t author_time = 0;
  int64_t commit_time = 0;
  std::string body;

  // author_email, 0x1F, author_time in decimal, 0x1F, body_hash.
  std::string identity_key() const;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// What narrows a log walk; blank texts count as absent.
struct LogFilter {
  std::optional<std::string> author;
  std::optional<std::string> path;
  uint64_t skip = 0;
  // At most this many commits after the skipped ones: git stops by itself
  // instead of walking on until the reader stops it.
  std::optional<uint64_t> max_count;
};

// Path (as git prints it after "b/") to its changed line ranges in the newer
// revision, first and last inclusive, 1-based, in diff order.
using ChangedLines = std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>>;

namespace ops {
// One record of the log format; nothing for a record that cannot be read.
std::optional<LogEntry> parse_log_entry(std::string_view record);
// A backslash before each of \ . ^ $ * + ? ( ) [ ] { } |.
std::string regex_escape(std::string_view text);
}  // namespace ops

}  // namespace cv::git
