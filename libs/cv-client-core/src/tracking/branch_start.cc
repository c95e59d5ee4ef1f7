/*
 * Starts a stream on the current branch, on a new one or with no branch yet, and answers two
 * questions that go with it: where work lands and which stream holds a branch. start_stream makes
 * its checks and the git switch before it creates the stream, so a refused start leaves none
 * behind. It then either records the branch or marks the stream as pending for the workspace.
 * fetch_start_point stands apart and only returns a warning text.
 */
#include "cv/core/tracking/branch_start.h"

#include <tuple>

#include <fmt/format.h>

#include "../projects/git_support.h"
#include "cv/core/id_text.h"
#include "cv/git/fetch_within.h"

namespace cv::core::track {

using project_support::or_git;
using project_support::short_branch;

// A new-branch start needs both a branch and a from; lacking either, it ends in the same error as
// an unknown word.
Result<StreamStart, std::string> parse_start(std::string_view start, const std::optional<std::string>& branch,
                                             const std::optional<std::string>& from) {
  if (start == "current-branch") return StreamStart{CurrentBranch{}};
  if (start == "later") return StreamStart{Later{}};
  if (start == "new-branch" && branch && from) return StreamStart{NewBranch{*branch, *from}};
  return err(fmt::format("unknown start {}", start));
}

cv::git::GitResult<std::optional<std::string>> target_of(const cv::git::Repo& repo) {
  CV_TRY_ASSIGN(auto found, repo.default_branch());
  if (!found) return std::optional<std::string>{};
  // The git layer falls back to local branch names. With a remote, only a
  // remote's branch is where work lands; a repository with no remote lands
  // on its local main line, with nothing to push.
  CV_TRY_ASSIGN(auto remotes, repo.remotes());
  if (remotes.empty()) return found;
  for (const auto& r : remotes) {
    // With a remote named origin, origin/main matches because position 6 is the slash. The slash
    // test keeps a remote named up from claiming upstream/main, and the size test keeps the index
    // in range.
    if (found->size() > r.size() && found->starts_with(r) && (*found)[r.size()] == '/') return found;
  }
  return std::optional<std::string>{};
}

std::optional<std::string> stream_on_branch(Engine& engine, std::string_view project, std::string_view folder,
                                            std::string_view branch) {
  const StreamSummary* best = nullptr;
  // Tuples compare left to right: a stream in this folder beats one elsewhere, then the latest
  // update wins, and the id settles a tie, so the order of the list does not matter.
  auto rank = [&](const StreamSummary& s) {
    return std::make_tuple(s.repo && *s.repo == folder, s.updated_ms, std::string_view(s.id));
  };
  // Kept in a local because best points into it until the id is copied out.
  auto listed = engine.list_streams();
  for (const auto& s : listed) {
    if (!s.own || s.earlier || s.project != project || s.branch != branch) continue;
    if (!best || rank(s) > rank(*best)) best = &s;
  }
  if (!best) return std::nullopt;
  return best->id;
}

Result<void, CoreError> mark_pending_workspace(Engine& engine, std::string_view folder, std::string_view stream) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(folder))));
  CV_TRY_ASSIGN(auto branch, or_git(repo.current_branch()));
  // The keys use the repository root because the watch looks them up by root; a subfolder passed
  // as folder would otherwise not be found. Both key texts must match the constants in
  // branch_following.cc.
  const std::string top = repo.root.string();
  CV_TRY(engine.store.meta_set("workspace.pending:" + top, stream));
  // Stays empty on a detached HEAD, so there is no branch to compare with later.
  std::optional<std::string_view> from;
  if (branch) from = *branch;
  CV_TRY(engine.store.meta_set("workspace.pending-from:" + top, from));
  return Ok{};
}

std::optional<std::string> fetch_start_point(std::string_view workspace, const StreamStart& start) {
  const auto* made = std::get_if<NewBranch>(&start);
  if (!made) return std::nullopt;
  auto repo = cv::git::Repo::open(std::string(workspace));
  if (!repo) return std::nullopt;
  auto remotes = repo->remotes();
  if (!remotes) return std::nullopt;
  for (const auto& r : *remotes) {
    if (made->from.size() <= r.size() || !made->from.starts_with(r) || made->from[r.size()] != '/') continue;
    auto fetched = cv::git::fetch_within(*repo, r);
    // Nothing is returned both when the fetch worked and when none was needed. Only a failed fetch
    // gives a text, and it is a warning, not an error.
    if (fetched) return std::nullopt;
    return fmt::format("{} starts from {} as this computer last fetched it: {}", trim_white_space(made->branch),
                       made->from, fetched.error().message());
  }
  return std::nullopt;
}

Result<StreamSummary, CoreError> start_stream(Engine& engine, std::string_view workspace, std::string_view title,
                                              const StreamStart& start, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(workspace))));
  const std::string top = repo.root.string();
  CV_TRY_ASSIGN(auto target, or_git(target_of(repo)));
  std::optional<std::string> branch;
  if (std::holds_alternative<CurrentBranch>(start)) {
    CV_TRY_ASSIGN(branch, or_git(repo.current_branch()));
    if (!branch) return err(CoreError::git("HEAD is detached"));
    // Work may not start on the landing branch itself: with target origin/main, a checkout on main
    // is refused. Without a target this test is skipped.
    if (target && *branch == short_branch(*target)) {
      return err(CoreError::git(fmt::format("{} is where work lands; start on a new branch", *branch)));
    }
    CV_TRY_ASSIGN(auto identity, or_git(repo.identity()));
    if (auto other = stream_on_branch(engine, identity.id, top, *branch)) {
      return err(CoreError::branch_taken(*branch, *other));
    }
  } else if (const auto* made = std::get_if<NewBranch>(&start)) {
    std::string name(trim_white_space(made->branch));
    // git will not switch half-way through one of these: said before it
    // runs, with what holds the checkout and what ends it.
    CV_TRY_ASSIGN(auto busy, or_git(repo.in_progress()));
    if (busy) {
      return err(CoreError::refused(fmt::format(
          "a {} is under way in this checkout, so no new branch can start here: finish or abort it in the Git tab "
          "or a terminal first",
          cv::git::in_progress_text(*busy))));
    }
    // git switches mid-bisect, but off the commit under test, leaving the
    // bisect running on the new branch.
    CV_TRY_ASSIGN(bool bisecting, or_git(repo.bisecting()));
    if (bisecting) {
      return err(CoreError::refused(
          "a bisect is under way in this checkout, so no new branch can start here: end it with git bisect reset "
          "in a terminal first"));
    }
    CV_TRY(or_git(repo.switch_branch(name, std::string_view(made->from))));
    branch = std::move(name);
  }
  CV_TRY_ASSIGN(auto summary, engine.create_stream(title, std::string_view(top), now_ms));
  // Only Later leaves branch empty here, as a detached HEAD was already refused above.
  if (!branch) {
    CV_TRY(mark_pending_workspace(engine, top, summary.id));
    return summary;
  }
  std::optional<std::string_view> target_view;
  if (target) target_view = *target;
  return engine.set_branch(summary.id, *branch, target_view, now_ms);
}

}  // namespace cv::core::track
