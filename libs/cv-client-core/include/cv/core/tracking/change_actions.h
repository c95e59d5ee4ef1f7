// The Git page's one-step changes of a checkout (revert, cherry-pick, merge,
// rebase, drop, reword, fold, copy to another branch, discard, stash and
// unstash, conflict handling, undo) with what an undo needs, the
// submodules following the commits the change recorded, and rewrites of
// reworded and folded commits recorded in the streams that made them. Call
// with the engine lock held; git runs under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::git {

// The undo description: a change's own result sent back.
struct GitUndo {
  std::optional<std::string> head;
  std::optional<std::string> was;
  bool keeps_files = false;
  std::optional<std::string> restore;
  std::optional<std::string> root;
};

// One change; `kind` names it and only its own fields are read.
struct GitChange {
  std::string kind;
  std::string commit;
  std::vector<std::string> commits;
  std::string branch;
  std::string onto;
  std::string message;
  std::optional<std::string> from;
  std::string root;
  std::optional<std::vector<std::string>> paths;
  std::string id;
  bool keep = false;
  std::string path;
  bool mine = false;
  GitUndo done;
};

// The sixteen kinds, in their fixed order.
const std::vector<std::string_view>& change_kinds();

struct GitChangeResult {
  std::optional<std::string> head;
  std::optional<std::string> was;
  bool keeps_files = false;
  std::vector<std::string> conflicts;
  std::optional<std::string> restore;
  std::optional<std::string> root;
  std::optional<std::string> made;
};

Result<GitChangeResult, CoreError> apply_change(Engine& engine, std::string_view workspace, const GitChange& change,
                                                std::uint64_t now_ms);

// The git step of the kinds that are one repository operation; the paths
// left in conflict.
cv::git::GitResult<std::vector<std::string>> change_step(const cv::git::Repo& repo, const GitChange& change);

// Takes an earlier change back from its result.
Result<void, CoreError> undo(const cv::git::Repo& repo, std::string_view workspace, const GitUndo& done);

}  // namespace cv::core::git

namespace cv::core::submodules {

// (path, commit) of every submodule the index records.
std::vector<std::pair<std::string, std::string>> recorded(const cv::git::Repo& repo);

// Moves each submodule whose recorded commit changed since `before` and
// that still stood on the old one, with no uncommitted tracked change, to
// the new one (onto a branch that points there when one does), and the same
// inside it. The moved paths, `prefix` before each, parents first; a
// failure leaves that submodule where it was.
std::vector<std::string> move_along(const cv::git::Repo& repo,
                                    const std::vector<std::pair<std::string, std::string>>& before,
                                    const std::string& prefix = "");

// Puts a submodule on `commit` (fetched when it is missing): onto the
// preferred branch, the current one or the first by name among those
// pointing there, else a fast-forward of the current branch when its
// upstream holds the commit, else detached there.
cv::git::GitResult<void> check_out_commit(const cv::git::Repo& sub, const std::string& commit,
                                          const std::optional<std::string>& preferred);

// git_update_submodules: each submodule of `paths` that is behind (or
// missing) the commit the checkout records moves there, one that split from
// it has its own commits rebased onto it; one line per submodule changed.
Result<std::string, CoreError> bring_in_step(std::string_view workspace, const std::vector<std::string>& paths);

}  // namespace cv::core::submodules
