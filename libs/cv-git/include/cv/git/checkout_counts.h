// What the checkout's status tells beyond git status itself: how many files
// an untracked folder holds, and which marks a bisect under way has.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/git/repo.h"

namespace cv::git {

// How many untracked, not ignored files each of `folders` (untracked folders
// as status reports them, ending with "/") holds: what adding it takes. One
// listing for all of them.
GitResult<std::unordered_map<std::string, uint32_t>> untracked_counts(const Repo& repo,
                                                                      const std::vector<std::string>& folders);

// The marks a bisect has so far (refs/bisect/bad and refs/bisect/good-*, by
// the terms it was started with): git gives no commit to test before it has
// one of each.
struct BisectMarks {
  bool bad = false;
  uint32_t good = 0;
  friend bool operator==(const BisectMarks&, const BisectMarks&) = default;
};
GitResult<BisectMarks> bisect_marks(const Repo& repo);

}  // namespace cv::git
