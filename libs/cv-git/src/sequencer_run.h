// Running a git operation that can stop half-way "to completion": its exit
// status and output are collected, and only a failure to start it is an
// error. Shared by the operations in progress and the sequencer commands.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/repo.h"
#include "cv/git/status.h"

namespace cv::git {

struct Sequenced {
  std::optional<int32_t> code;
  std::string text;         // stdout then stderr, decoded, untrimmed
  std::string stderr_text;  // stderr alone, trimmed
  std::string command;      // the arguments joined by blanks
  bool stalled = false;     // ended after writing nothing for the quiet limit
  bool success() const { return code && *code == 0; }
};

// With editor_true, GIT_EDITOR=true: git takes its prepared messages. With
// `quiet`, git and what it started are ended once it wrote nothing that long.
GitResult<Sequenced> run_to_completion(const std::filesystem::path& root,
                                       std::vector<std::string> args, bool editor_true,
                                       std::optional<std::chrono::milliseconds> quiet = std::nullopt);

// A rebase whose commits all went in and whose branch already stands at its
// new tip, though git's rebase folder is still there: git was stopped in its
// last steps (a post-rewrite hook that did not end) before removing it. git's
// own abort would take the branch back to before the rebase, over every
// commit made since.
struct RebaseLeftDone {
  std::string branch;
  Oid tip;
};
GitResult<std::optional<RebaseLeftDone>> rebase_left_done(const Repo& repo);

// The sentence for a rebase step ended after `seconds` of silence that had
// in fact gone through: git's folder is removed as "rebase --quit" removes
// it, moving nothing (an autostash goes to the stash list, and the sentence
// says so), and the text reads "<done>: <branch> is at <sha>, but a hook of
// this checkout did not end within <seconds> seconds". None when the rebase
// had not gone through.
GitResult<std::optional<std::string>> rebase_done_but_hook_hung(const Repo& repo, std::string_view done,
                                                                int64_t seconds);

// "conflicts are left in a, b": the files not yet resolved.
GitError unresolved_error(const std::vector<ConflictFile>& files);

}  // namespace cv::git
