// The programs that a repository's own config names (its local and worktree
// config and what they include), kept from the program's own git runs that
// only read a working folder or talk to a remote: an agent's shell can plant
// them there, and the program would run them long after the agent is gone.
// What the user's own config (global and system) names still runs, as the
// user's git would run it. Private to the runner; safe on any thread.
#pragma once

#include "cv/git/runner.h"

namespace cv::git::repo_config {

// Adds to `c` (a command of the program's own git, its arguments in place)
// the settings that replace each such program its operation could start:
// the filter drivers of a run that reads the working folder (status, a diff
// against it, blame), the merge drivers of a run that joins two sides of a
// file (merge-tree, merge, cherry-pick, rebase, revert, stash, pull), and
// the ssh command, password prompt, credential helpers, proxy and
// upload-pack or receive-pack of a fetch, pull or push.
// Asks git for the settings first; a command that starts none is unchanged.
void confine(Command& c);

}  // namespace cv::git::repo_config
