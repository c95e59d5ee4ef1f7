// Records of a rebase, merge, cherry-pick, revert or git am that stopped half-way,
// as the Git page shows it: the operation's kind, a listed commit, and the
// described state. Plain values; the operations are members of Repo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::git {

// "rebase", "merge", "cherry-pick", "revert" or "git am" (patches applied
// from mail, stopped on one): in_progress_command is the first argument of
// the operation's --continue, --skip and --abort.
enum class InProgress { Rebase, Merge, CherryPick, Revert, Am };
std::string_view in_progress_text(InProgress kind);
std::string_view in_progress_command(InProgress kind);

struct CommitLine {
  std::string sha;
  std::string subject;
  friend bool operator==(const CommitLine&, const CommitLine&) = default;
};

struct OperationState {
  InProgress kind = InProgress::Merge;
  std::optional<std::string> branch;
  std::optional<std::string> other;
  std::optional<CommitLine> commit;
  uint32_t step = 0;
  uint32_t steps = 0;
  std::vector<CommitLine> pending;
  std::optional<std::string> start;
  // git am only: the patch it stopped on left the checkout as it was.
  bool nothing_applied = false;
};

}  // namespace cv::git
