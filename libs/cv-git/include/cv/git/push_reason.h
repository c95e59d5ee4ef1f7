#pragma once

#include <string>

#include "cv/git/git_error.h"

namespace cv::git {

// Why a remote refused a push, in its own words: the lines its hooks wrote
// ("remote: …", without git's progress, terminal escapes, hidden Unicode
// controls or the passwords of addresses), else the refused refs' states of
// a porcelain push, else the first sentence of the error's message. At most
// 20 lines and 2,000 characters; a longer reason ends "…".
std::string push_reason(const GitError& e);

}  // namespace cv::git
