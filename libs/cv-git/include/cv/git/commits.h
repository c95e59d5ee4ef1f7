// Result of squashing a branch (Repo::squash_branch, repo_ops_members.inc).
// Plain value; any thread.
#pragma once

#include <vector>

#include "cv/git/log.h"
#include "cv/git/oid.h"

namespace cv::git {

struct SquashResult {
  Oid head;
  std::vector<LogEntry> folded;  // oldest first, at most the newest 10000
};

}  // namespace cv::git
