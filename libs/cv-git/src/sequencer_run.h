// Running a git operation that can stop half-way "to completion": its exit
// status and output are collected, and only a failure to start it is an
// error. Shared by the operations in progress and the sequencer commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/status.h"

namespace cv::git {

struct Sequenced {
  std::optional<int32_t> code;
  std::string text;         // stdout then stderr, decoded, untrimmed
  std::string stderr_text;  // stderr alone, trimmed
  std::string command;      // the arguments joined by blanks
  bool success() const { return code && *code == 0; }
};

// With editor_true, GIT_EDITOR=true: git takes its prepared messages.
GitResult<Sequenced> run_to_completion(const std::filesystem::path& root,
                                       std::vector<std::string> args, bool editor_true);

// "conflicts are left in a, b": the files not yet resolved.
GitError unresolved_error(const std::vector<ConflictFile>& files);

}  // namespace cv::git
