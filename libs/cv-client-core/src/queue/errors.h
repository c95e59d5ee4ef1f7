// Inside the queue: a refusal and a git failure as the sync errors its
// steps return.
#pragma once

#include <string>
#include <utility>

#include "cv/core/account/account.h"
#include "cv/core/core_error.h"
#include "cv/git/git_error.h"

namespace cv::core::queue {

inline sync::SyncError refusal(std::string sentence) {
  return account::from_core(CoreError::refused(std::move(sentence)));
}

inline sync::SyncError git_failure(const cv::git::GitError& e) { return account::from_core(CoreError::git(e.message())); }

// A team server without a merge queue answers the queue's routes 404; the
// user is told what works instead of the bare status.
inline sync::SyncError without_queue(sync::SyncError e) {
  if (e.kind != sync::SyncError::Kind::Refused || e.text.rfind("404:", 0) != 0) return e;
  return refusal("the team server has no merge queue (it answered " + e.text +
                 "): ask whoever runs it to turn the queue on, or take [queue] out of .corvane/policy.toml to land "
                 "without the queue");
}

}  // namespace cv::core::queue
