// The commit replay under the history edits, the copy of a commit onto
// another branch and the conflict questions: commits of base..head written
// again, oldest first, on top of another commit with git's object commands
// only (no work tree, index or ref is touched). Each commit's own change is
// merged by making its parent the merge base by structure, since
// "merge-tree --merge-base=" needs a newer git than the one required.
// Private to the library; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cv/git/repo.h"

namespace cv::git::ops {

struct Replayed {
  Oid tip;  // the last new commit, or onto when nothing was replayed
  std::vector<std::pair<std::string, Oid>> replaced;  // (old id, new commit), in order
};
struct ReplayConflict {
  std::string commit;              // the commit that did not apply
  std::vector<std::string> paths;  // conflicted paths, in git's order
};
using ReplayOutcome = std::variant<Replayed, ReplayConflict>;

// Replays base..head onto `onto`. A range holding a merge commit is refused
// (Failed "replay": "<range> has merge commits; the queue lands linear
// history"); a conflict is an outcome, not an error.
GitResult<ReplayOutcome> replay(const Repo& repo, std::string_view base, std::string_view head,
                                std::string_view onto);

// A commit of `tree` with the source commit's author and date, and the given
// message (written followed by "\n") or the source's own.
GitResult<Oid> commit_like(const Repo& repo, std::string_view source, std::string_view tree,
                           const std::optional<Oid>& parent,
                           const std::optional<std::string>& message);

// A commit of the program's own identity, never signed.
GitResult<Oid> product_commit(const Repo& repo, const Oid& tree, const std::vector<Oid>& parents,
                              std::string_view message);

}  // namespace cv::git::ops
