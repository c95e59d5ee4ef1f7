// The programs that a repository's own config names (its local and worktree
// config and what they include, and a checked-out submodule's), kept from
// every git run the program makes by itself: an agent's shell can plant them
// there, and the program would run them long after the agent is gone. What
// the user's own config (global and system) names still runs, as the user's
// git would run it. Private to the runner; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "cv/git/runner.h"

namespace cv::git::repo_config {

// Adds to `c` (a command of the program's own git, its arguments in place)
// the settings that replace each such program: the filter drivers (clean,
// smudge, process), the merge drivers (git's own line merge stands in), the
// ssh command, password prompt, credential helpers, proxy and alternate-refs
// command that a fetch or push may start (any run does in a partial clone),
// the repository's own submodule.recurse; and for a fetch, pull or push the
// remote's upload-pack or receive-pack. A run that compares the working
// folder with the index (status, a diff against the folder), and any run
// while the user's own config recurses into submodules, starts a git in each
// checked-out submodule: their own settings are replaced too.
// Asks git for the settings first, unless the repository's own config files
// plainly name none and the run cannot look into a submodule (a "config" run
// itself is left as it is); a command that starts none is unchanged.
void confine(Command& c);

// The repository folder of the checkout whose top is `folder`: its ".git"
// folder, or where its ".git" file points; nothing when it holds neither.
std::optional<std::filesystem::path> checkout_git_dir(const std::filesystem::path& folder);

// The repository folder a linked worktree's git folder `git_dir` shares with
// its main checkout (what its "commondir" names); nothing for a main checkout
// or a submodule. `unreadable`, when given, is set when the file is there but
// cannot be read.
std::optional<std::filesystem::path> shared_git_dir(const std::filesystem::path& git_dir,
                                                    bool* unreadable = nullptr);

}  // namespace cv::git::repo_config
