// One writer at a time of the program's own refs (refs/corvane/...) in a
// repository: its watch pass, a command's pass, a turn and sync may move
// the same ref at once, and git then refuses all but one ("cannot lock
// ref ... File exists"). Checkouts of one repository share their refs, so
// they share a writer's turn.
#pragma once

#include <mutex>
#include <string_view>

#include "cv/git/repo.h"

namespace cv::git::own_refs {

// True for a ref under refs/corvane/.
bool is_own(std::string_view ref);
// The repository's turn for writers of its own refs, taken; an empty lock
// for any other ref. Taken again on the same thread, it nests.
std::unique_lock<std::recursive_mutex> writer(const Repo& repo, std::string_view ref);
// git's refusal because another process held the ref's lock file.
bool lock_was_held(const GitError& error);

}  // namespace cv::git::own_refs
