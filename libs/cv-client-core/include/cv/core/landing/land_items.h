// The submodules of a landing: per submodule the branch changes, whether
// its recorded commit is on the submodule's own target already, can be
// fast-forwarded there, needs a rebase or cannot land; then moving those
// targets forward before the top level lands. Git processes only, on the
// caller's thread; no engine and no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core::submodules {

struct LandItem {
  std::string path;
  std::string commit;  // what the branch records
  std::string target;  // the submodule's target as its own revision; empty when none was found
  std::string state;   // "missing", "no_target", "landed", "fast_forward", "rebase"
  std::uint32_t commits = 0;  // fast_forward only: commits in target..commit
  bool pushed = false;        // reachable for others already (or the submodule has no remote)
  bool operator==(const LandItem&) const = default;
};

// The rows of the submodules that from..to changes, in git's order. Folders
// that are no checkout of their own, missing targets and missing commits are
// rows; other git failures end it. A failed fetch is ignored.
cv::git::GitResult<std::vector<LandItem>> land_submodules(const cv::git::Repo& repo, std::string_view from,
                                                          std::string_view to, bool fetch);

// Moves the target of every "fast_forward" row to its commit, in order: a
// leased push when the target names one of the submodule's remotes, else a
// guarded update of the local branch. Stops at the first refusal; the paths
// moved, or the sentence that names those moved before.
Result<std::vector<std::string>, std::string> land_fast_forwards(const cv::git::Repo& repo,
                                                                  const std::vector<LandItem>& items);

// What keeps the row's submodule from landing; none for a row that can land.
std::optional<std::string> land_blocker(const LandItem& item);

}  // namespace cv::core::submodules
