// Reading git's index file directly, for the snapshot's cheap check of which
// cached entries a work-tree file still matches. Only the plain forms (versions
// 2 and 3, stage 0, no intent-to-add or skip-worktree entries) are read; any
// other index is refused, and the caller then lets git decide.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::git {

// The stat data git keeps per entry (each field cut to 32 bits, as git does).
struct StatData {
  uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
  uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;

  static StatData of(const struct stat& st);
};

struct IndexEntry {
  std::string_view path;  // into the IndexFile's bytes
  StatData stat;  // `mode` is the entry's git mode (100644, 100755, 120000, 160000)
  bool assume_unchanged = false;  // git takes the file as unchanged without looking
};

// An index file's bytes and its entries in the file's order (by path).
struct IndexFile {
  std::string bytes;
  std::vector<IndexEntry> entries;

  IndexFile() = default;
  IndexFile(IndexFile&&) = default;
  IndexFile& operator=(IndexFile&&) = default;
};

// The file's entries, none for a missing file, or nothing for an index this
// reader does not take. Unless `checked`, the trailing checksum is left to the
// caller (index_bytes_intact on the bytes), who may look at it meanwhile.
std::optional<IndexFile> read_index_entries(const std::filesystem::path& file, bool checked = true);

// Whether an index file's trailing checksum (SHA-1, or SHA-256 in a
// repository of that hash) matches its bytes, or is left out (all zeros, as
// git writes it when told to); nothing when the file cannot be read.
bool index_bytes_intact(std::string_view bytes);
std::optional<bool> index_file_intact(const std::filesystem::path& file);

// Whether git would take the entry as unchanged on a work-tree file of stat
// `now` without reading it: all stat data equal, the same kind of file and
// executable bit, and not written in or after the second `racy_s` (git then
// compares contents). A size of 0 is never trusted: git marks racy entries so.
bool stat_unchanged(const IndexEntry& entry, const StatData& now, uint32_t racy_s);

}  // namespace cv::git
