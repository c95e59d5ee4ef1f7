// The Git page's deletion of a branch whose work is on the checkout's
// branch. Git's own "branch -d" asks whether the branch is merged into its
// upstream, and a landing that replayed the commits (a rebase, the merge
// queue) leaves the remote branch at the commits from before, so git
// refuses a branch whose work has landed. No engine; any thread.
#pragma once

#include <optional>
#include <string>

#include "cv/git/git_error.h"
#include "cv/git/repo.h"

namespace cv::core::git {

// Deletes the local `branch` when each of its commits is on HEAD, by
// ancestry or as the same change; the ref only moves from the commit that
// was checked. Answers what it did in words, and what becomes of the
// remote branch, which stays. Refused, and kept, while checked out or
// while one of its commits is not on HEAD.
cv::git::GitResult<std::string> delete_landed_branch(const cv::git::Repo& repo, const std::string& branch);

// Deletes `name` ("origin/feature") on the remote where work lands when
// each of its commits is on the target there ("origin/main"), by ancestry
// or as the same change, and only while the remote still has it at the
// commit that was checked. Refused, and kept, otherwise; the target itself
// always stays.
cv::git::GitResult<std::string> delete_landed_remote_branch(const cv::git::Repo& repo, const std::string& name);

// Why `branch` cannot be switched to or deleted from `repo`'s checkout: git
// keeps a branch to one worktree, and another linked worktree of the same
// repository stands on it ("{branch} is checked out in {folder}; switch that
// checkout to another branch first"), or a worktree whose folder is gone still
// holds it until git prunes it ("{branch} is held by a checkout at {folder}
// that no longer exists; run git worktree prune in this checkout to let it
// go"). None when no other worktree holds it.
cv::git::GitResult<std::optional<std::string>> held_elsewhere(const cv::git::Repo& repo, const std::string& branch);

}  // namespace cv::core::git
