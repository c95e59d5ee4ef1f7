/*
 * Reads a checkout's git history into lists: the commits since the fork from a target, what
 * another branch has that HEAD lacks with the conflicts it would bring, and one commit in detail.
 * Both lists go through views_of, which joins the commits to the streams that match them. Names
 * are refused if they look like an option before git gets them, and git errors come back as
 * CoreErrors.
 */
#include "cv/core/tracking/commit_lists.h"

#include <algorithm>
#include <filesystem>

#include "../projects/git_support.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/git/parallel.h"
#include "cv/git/runner.h"

namespace cv::core::git {
namespace {

using project_support::or_git;

Result<cv::git::Repo, CoreError> open(std::string_view root) {
  return or_git(cv::git::Repo::open(std::filesystem::path(std::string(root))));
}

std::vector<identity::HistoryCommit> views_of(Engine& engine, agent::NamedMutex& lock, const cv::git::Repo& repo,
                                              const std::vector<cv::git::LogEntry>& commits) {
  identity::CommitMatches matches;
  {
    // Held only for the lookup in the engine; the views are built from the repository after it is
    // let go.
    agent::NamedMutex::Guard held(lock);
    matches = identity::streams_of_commits(engine, commits);
  }
  return identity::commit_views(std::move(matches), repo, commits);
}

// The cast matters because std::isspace is undefined for a negative char, which a UTF-8 byte can
// be.
std::string trim_end(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

Result<BranchCommits, CoreError> branch_commits(Engine& engine, agent::NamedMutex& lock, std::string_view root,
                                                const std::optional<std::string>& target) {
  CV_TRY_ASSIGN(auto repo, open(root));
  BranchCommits out;
  out.target = target;
  if (!out.target) {
    CV_TRY_ASSIGN(out.target, or_git(track::target_of(repo)));
  }
  // Having no target at all gives an empty list, not an error.
  if (!out.target) return out;
  CV_TRY(or_git(cv::git::refuse_option_like("a target", *out.target)));
  CV_TRY_ASSIGN(auto commits, or_git(repo.head_commits_since_fork(*out.target, kBranchListLimit)));
  // Newest first, as git log lists them.
  std::reverse(commits.begin(), commits.end());
  CV_TRY_ASSIGN(auto status, or_git(repo.status()));
  // Without an upstream there is nothing to compare with, and on_remote keeps its default.
  if (status.upstream) {
    std::vector<std::string> shas;
    for (const auto& c : commits) shas.push_back(c.sha);
    out.on_remote = repo.ancestors_only(*status.upstream, shas);
  }
  out.commits = views_of(engine, lock, repo, commits);
  return out;
}

namespace parallel_reads {
std::vector<std::string> conflicts_onto_head(const cv::git::Repo& repo, const std::string& commit) {
  // A replay that fails reads as no conflicts, so one commit cannot fail the whole list.
  auto paths = repo.replay_conflicts(commit, "HEAD");
  return paths ? std::move(paths).value() : std::vector<std::string>{};
}
}  // namespace parallel_reads

Result<OtherBranch, CoreError> other_branch(Engine& engine, agent::NamedMutex& lock, std::string_view root,
                                            std::string_view branch) {
  CV_TRY(or_git(cv::git::refuse_option_like("a branch", branch)));
  CV_TRY_ASSIGN(auto repo, open(root));
  // Asks for one more than the limit, which shows whether there are more without counting them. If
  // the limit were 3, a fourth commit coming back would be cut off and set more.
  CV_TRY_ASSIGN(auto commits, or_git(repo.missing_commits(branch, kOtherBranchLimit + 1)));
  OtherBranch out;
  out.branch = std::string(branch);
  if (commits.size() > kOtherBranchLimit) {
    commits.resize(kOtherBranchLimit);
    out.more = true;
  }
  // Runs after the list is cut, since each commit costs a replay.
  auto conflicts = cv::git::parallel::map(
      8, commits, [&](const cv::git::LogEntry& c) { return parallel_reads::conflicts_onto_head(repo, c.sha); });
  if (!commits.empty()) {
    CV_TRY_ASSIGN(out.merge_conflicts, or_git(repo.merge_conflicts(branch, "HEAD")));
  }
  auto views = views_of(engine, lock, repo, commits);
  // Views and conflicts are paired by index, so both must keep the order of commits.
  for (std::size_t i = 0; i < views.size(); ++i) out.commits.push_back({std::move(views[i]), std::move(conflicts[i])});
  return out;
}

Result<std::optional<CommitDetail>, CoreError> history_at(std::string_view root, std::string_view revision) {
  // The revision comes from the page: never an option to git.
  CV_TRY(or_git(cv::git::refuse_option_like("a commit", revision)));
  CV_TRY_ASSIGN(auto repo, open(root));
  CV_TRY_ASSIGN(auto commit, or_git(repo.resolve_commit(revision)));
  // A revision that names no commit is an empty answer, not an error.
  if (!commit) return std::optional<CommitDetail>{};
  // The resolved id is used from here on, so all the details describe one commit even if the name
  // moves meanwhile.
  const std::string sha = commit->str();
  CV_TRY_ASSIGN(auto files, or_git(repo.changed_files_of(sha)));
  CV_TRY_ASSIGN(auto status, or_git(repo.status()));
  // Stays false for a branch with no upstream.
  bool pushed = false;
  if (status.upstream) {
    CV_TRY_ASSIGN(pushed, or_git(repo.is_ancestor(sha, *status.upstream)));
  }
  CV_TRY_ASSIGN(auto message, or_git(repo.last_message(sha)));
  CommitDetail d{sha, trim_end(std::move(message)), {}, pushed};
  for (auto& f : files) d.files.push_back({std::move(f.path), std::move(f.kind), f.added, f.removed});
  return std::optional<CommitDetail>(std::move(d));
}

Result<std::optional<CommitDetail>, CoreError> last_commit(std::string_view root) { return history_at(root, "HEAD"); }

}  // namespace cv::core::git
