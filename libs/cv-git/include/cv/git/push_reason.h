#pragma once

#include <string>

#include "cv/git/git_error.h"

namespace cv::git {

// Why a remote refused a push, in its own words: the lines its hooks wrote
// ("remote: …", their terminal escapes dropped), else the refused refs'
// states of a porcelain push, else the error's own message.
std::string push_reason(const GitError& e);

}  // namespace cv::git
