// The worktrees of a repository by folder, as "git worktree list" gives
// them. Any thread.
#pragma once

#include <string>
#include <vector>

#include "cv/git/git_error.h"

namespace cv::git {

class Repo;

// Every worktree's folder, the repository's own checkout first.
GitResult<std::vector<std::string>> worktree_folders(const Repo& repo);

}  // namespace cv::git
