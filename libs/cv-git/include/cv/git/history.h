// Records of the history-reading operations of Repo (repo_ops_members.inc):
// a changed file of a commit, patch identities and blame records; plus the
// work-tree blame of the review comments. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/git/git_error.h"

namespace cv::git {

class Repo;

// One changed path of a commit.
struct ChangedFile {
  std::string path;
  std::string kind;  // git's status letter ("A", "D", "M", "T" ...); no rename detection
  uint32_t added = 0;
  uint32_t removed = 0;
  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

// (commit id, stable patch id): equal patch ids make the same change.
using PatchIdentity = std::pair<std::string, std::string>;
// (final line number, id of the commit that last changed the line).
using BlameRecord = std::pair<uint64_t, std::string>;

namespace review {
// Attribution of lines first..last of the work-tree file, uncommitted changes
// included (they carry the all-zero id); one record per line.
GitResult<std::vector<BlameRecord>> blame_range(const Repo& repo, std::string_view path,
                                                uint64_t first, uint64_t last);
}  // namespace review

}  // namespace cv::git
