// A private scratch folder for git work: "corvane-<pid>-<n>-XXXXXX" made by
// mkdtemp (random suffix, mode 0700) in the system's temporary folder, n from
// a process-wide counter, so that concurrent callers and processes never
// share one. Safe to call from any thread; the caller removes the folder.
#pragma once

#include <filesystem>

#include "cv/git/git_error.h"

namespace cv::git {

// A new folder; a failure is GitError::Io.
GitResult<std::filesystem::path> temp_folder();

}  // namespace cv::git
