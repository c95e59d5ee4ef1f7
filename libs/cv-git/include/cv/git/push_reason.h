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

// Git's own report of a failed push, line by line as it wrote it, with the
// same care: no progress lines, terminal escapes or hidden controls, the
// passwords of addresses masked, at most 20 lines and 2,000 characters. An
// error that is not a failed git run gives its message.
std::string push_report(const GitError& e);

}  // namespace cv::git
