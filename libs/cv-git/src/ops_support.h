// Small shared steps of the repository operations: the runner calls in the
// shape these operations use them (on a repository root, with extra
// environment or input), number reading, and the object id of a revision for
// the commands that take no "--end-of-options". Private to the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/git/repo.h"
#include "cv/git/runner.h"

namespace cv::git::ops {

// Every rebase the program starts takes git's merge backend, whatever the
// user's rebase.backend says: what a stopped or stalled rebase left is then
// always the rebase-merge folder, which Continue and Abort know how to read.
inline constexpr std::string_view kRebaseMerge = "--merge";

using Args = std::vector<std::string>;
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Starts git and collects both streams and the exit status; only a failure to
// start is an error. `input`, when given, goes to standard input.
GitResult<Captured> capture(const Repo& repo, Args args, const EnvChanges& env = {},
                            std::optional<std::string_view> input = std::nullopt);
// A Failed error of a captured run under a short fixed command text.
GitError failed_as(std::string command, const Captured& run);

// A count in git's output: 0 where it cannot be read.
uint32_t count_or_zero(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The remote of an upstream "<remote>/<branch>" among the repository's
// `remotes`, and the branch on it: the longest name that starts it, since a
// remote's name may hold "/" ("team" beside "team/ci"); none when no remote
// starts it or nothing of a branch follows.
std::optional<std::pair<std::string, std::string>> upstream_parts(const std::vector<std::string>& remotes,
                                                                  std::string_view upstream);

// The object id a revision names, for the commands that take no
// "--end-of-options" (reset, blame, checkout --detach): a text beginning
// with "-" is refused, and one that does not resolve is the failure of
// "rev-parse --verify".
GitResult<Oid> resolve_for_command(const Repo& repo, std::string_view revision);

// Refuses, naming them, when bringing in `commit` would write over files the
// checkout has untracked or ignored; `doing` starts the sentence ("pulling").
GitResult<void> refuse_in_the_way(const Repo& repo, std::string_view commit, std::string_view doing);

// A piece of a sentence, worded for one thing and for several.
struct OneOrSeveral {
  std::string_view one, several;
};

// Refuses, naming them, when `chosen` (literal paths; absent: every
// untracked path) takes in folders holding a git repository of their own
// with no commit: "{folder} is a git repository of its own with no commit
// yet{why}: commit in {it} first, or leave it out", worded for several
// where there are more.
GitResult<void> refuse_repositories_without_commit(const Repo& repo, const std::vector<std::string>* chosen,
                                                   OneOrSeveral why, OneOrSeveral commit_in);

}  // namespace cv::git::ops
