// The records of the Git page's commit lists: a commit with the streams
// that made it, another branch's commits, the branch's commits and one
// commit in detail, and the git check. Pure writers.
#pragma once

#include "cv/core/tracking/commit_lists.h"
#include "frame/app_handle.h"

namespace cv::desktop {

// What git_check answers: the version when it passes, else why not.
struct GitCheck {
  std::optional<std::string> version;
  std::optional<std::string> problem;  // "old", "missing"
  std::optional<std::string> detail;
  std::string needed;
};

Json to_json(const core::identity::HistoryCommit& c);
Json to_json(const core::git::BranchCommits& b);
Json to_json(const core::git::OtherBranch& o);
Json to_json(const core::git::CommitDetail& d);
Json to_json(const GitCheck& c);

}  // namespace cv::desktop
