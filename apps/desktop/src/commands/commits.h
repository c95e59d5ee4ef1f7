// The Git page's commit commands: git_check, git_last_commit,
// git_commit_view, git_other_branch and branch_commits, each on a blocking
// worker (git runs there; the engine lock only around the index lookup).
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_commit_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
