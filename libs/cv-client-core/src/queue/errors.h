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

}  // namespace cv::core::queue
