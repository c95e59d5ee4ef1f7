// The submodules of a checkout as the Git page works them: finding the
// repository a path lies in, ordering repositories deepest first, opening a
// submodule only where the checkout records one, putting a detached one on
// a branch, and planning a commit across several. No state; any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/tracking/commits.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core::git {

// The longest non-empty folder of `repos` that `path` lies below.
// A path inside a checkout as git writes it: relative to the top, parts
// split by "/", none empty, "." or "..", and no backslash.
bool plain_relative(std::string_view path);

std::optional<std::string> innermost_repo(std::string_view path, const std::set<std::string>& repos);
// The non-empty folders, in ascending order.
std::vector<std::string> submodule_repos(const std::set<std::string>& repos);
// Most "/"-separated parts first; equal counts keep their order.
void deepest_first(std::vector<std::string>& folders);
// The ids of commit rows, last row first.
template <class Row>
std::vector<std::string> shas_reversed(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(it->sha);
  return out;
}

// A submodule of the checkout at `path` (relative, "/" between parts). A
// path that climbs, is absolute or is no gitlink of the repository holding
// it is refused with "{path} is not a submodule of this checkout", and so is
// one whose folder does not open as its own repository (an uninitialised
// submodule would open the checkout).
Result<cv::git::Repo, CoreError> open_submodule(const cv::git::Repo& top, std::string_view path);

struct SelectionPlan {
  std::vector<std::string> order;                      // submodules, in commit order
  std::map<std::string, std::vector<std::string>> paths;  // repository key ("" the checkout) -> paths
};

// Which repository commits which paths, submodules deepest first, each
// parent committing its submodule's new commit.
Result<SelectionPlan, CoreError> group_selections(const std::vector<RepoPaths>& selections);

// Puts a detached submodule on `branch`: made at its HEAD, or switched to
// when it is there already; elsewhere is refused.
Result<void, CoreError> branch_submodule(const cv::git::Repo& repo, std::string_view path, std::string_view branch);

}  // namespace cv::core::git
