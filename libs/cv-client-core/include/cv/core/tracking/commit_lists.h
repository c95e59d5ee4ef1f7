// The commit lists of the Git page: the branch's commits since it left its
// target with those already on the upstream, another branch's commits this
// one lacks with their conflicts, and one commit in detail; each commit with
// the streams that made it. Git runs without the engine lock, which is taken
// only around the index lookup. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/core_error.h"
#include "cv/core/tracking/identity.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::git {

inline constexpr std::uint32_t kBranchListLimit = 500;
inline constexpr std::size_t kOtherBranchLimit = 100;

struct BranchCommits {
  std::optional<std::string> target;
  std::vector<identity::HistoryCommit> commits;  // newest first
  std::vector<std::string> on_remote;
};

struct BranchCommit {
  identity::HistoryCommit commit;
  std::vector<std::string> conflicts;
};

struct OtherBranch {
  std::string branch;
  std::vector<BranchCommit> commits;
  bool more = false;
  std::vector<std::string> merge_conflicts;
};

struct CommitFile {
  std::string path;
  std::string op;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
};

struct CommitDetail {
  std::string sha;
  std::string message;  // trailing white space removed
  std::vector<CommitFile> files;
  bool pushed = false;
};

// Without a target given, the remote's default branch; none gives no
// commits.
Result<BranchCommits, CoreError> branch_commits(Engine& engine, agent::NamedMutex& lock, std::string_view root,
                                                const std::optional<std::string>& target);
// At most 100 commits of `branch` that HEAD lacks; `branch` is refused when
// it begins with "-".
Result<OtherBranch, CoreError> other_branch(Engine& engine, agent::NamedMutex& lock, std::string_view root,
                                            std::string_view branch);
// None when the revision names no commit; refused when it begins with "-".
Result<std::optional<CommitDetail>, CoreError> history_at(std::string_view root, std::string_view revision);
Result<std::optional<CommitDetail>, CoreError> last_commit(std::string_view root);

namespace parallel_reads {
// The paths the commit (from its first parent) conflicts on when replayed
// onto HEAD; none when it replays cleanly or the replay fails. A pool body.
std::vector<std::string> conflicts_onto_head(const cv::git::Repo& repo, const std::string& commit);
}  // namespace parallel_reads

}  // namespace cv::core::git
