// The Git page's commands that change a checkout: git_action, git_change,
// git_commit, git_commit_repos, git_amend, git_undo_amend and git_squash. Each wakes the
// watch after its work whatever came of it (git_squash excepted), never
// after a refusal before it.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_git_page_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
