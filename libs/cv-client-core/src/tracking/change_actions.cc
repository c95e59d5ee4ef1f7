/*
 * Runs the git changes a page can ask for and keeps stream records and submodules in step with
 * them. apply_change runs some kinds itself and passes the rest to change_step; it reads HEAD and
 * the recorded submodule commits before the change, then moves the submodules along and reads HEAD
 * again. The was and head it returns are what a later undo works from. The submodule functions
 * move submodules to the commits their parent records, and bring_in_step also deals with those
 * that have gone ahead or diverged.
 */
#include "cv/core/tracking/change_actions.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "../projects/git_support.h"
#include "cv/core/diffs/checkouts.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/commits.h"
#include "cv/core/tracking/identity.h"
#include "cv/core/tracking/submodules.h"
#include "cv/git/runner.h"

namespace cv::core::git {
namespace {

namespace fs = std::filesystem;
using cv::git::GitError;
using cv::git::GitResult;
using project_support::or_git;

// An unborn branch and a failed read both come out as none, so neither stops a change.
std::optional<std::string> head_of(const cv::git::Repo& repo) {
  auto h = repo.head_oid();
  if (!h || !*h) return std::nullopt;
  return (*h)->str();
}

// A revision from the page: never an option, resolved once to its commit.
GitResult<std::string> commit_id(const cv::git::Repo& repo, std::string_view revision) {
  CV_TRY(cv::git::refuse_option_like("a commit", revision));
  CV_TRY_ASSIGN(auto found, repo.resolve_commit(revision));
  if (!found) return cv::err(GitError::other(fmt::format("{} is no commit", revision)));
  return found->str();
}

// The repository a discard works in: the checkout or one of its submodules.
Result<cv::git::Repo, CoreError> discard_repo(const cv::git::Repo& top, const std::string& root) {
  std::error_code ec;
  const fs::path want = fs::canonical(root, ec);
  const fs::path base = fs::canonical(top.root, ec);
  auto refused = [&] { return CoreError::git(fmt::format("{} is not a submodule of this checkout", root)); };
  // canonical returns an empty path on failure, so this test covers both calls even though they
  // share one ec.
  if (want.empty() || base.empty()) return err(refused());
  if (want == base) return top;
  // For base /w/app, /w/app/libs/x gives libs/x and goes on, while /w/other gives ../other and is
  // refused. Both paths are canonical, so a symlink leading out of the checkout is judged by where
  // it ends.
  auto rel = want.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return err(refused());
  return open_submodule(top, rel.generic_string());
}

Result<void, CoreError> reword(Engine& engine, const cv::git::Repo& repo, const GitChange& c, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto sha, or_git(commit_id(repo, c.commit)));
  // Who made it is read before git replaces it.
  CV_TRY_ASSIGN(auto entries, or_git(repo.log(sha, 1)));
  const auto credited = credited_streams(engine, repo, entries);
  CV_TRY_ASSIGN(auto edit, or_git(repo.reword_commit(sha, c.message)));
  // With no replacement there is no new commit to record, so no rewrite is sealed.
  if (!edit.replacement) return Ok{};
  const std::string new_sha = edit.replacement->str();
  // The subject is read back from the commit git made, not taken from c.message.
  CV_TRY_ASSIGN(auto message, or_git(repo.last_message(new_sha)));
  model::Rewrite r{{sha}, new_sha, first_line(message), "amend", commit_identity(repo, new_sha)};
  return seal_rewrite(engine, credited, r, now_ms);
}

Result<void, CoreError> fold(Engine& engine, const cv::git::Repo& repo, const GitChange& c, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto sha, or_git(commit_id(repo, c.commit)));
  // Two entries, the commit and the one before it, since the squash replaces both. As in reword,
  // they are read and credited before git does so.
  CV_TRY_ASSIGN(auto entries, or_git(repo.log(sha, 2)));
  const auto credited = credited_streams(engine, repo, entries);
  CV_TRY_ASSIGN(auto edit, or_git(repo.squash_into_parent(sha)));
  const std::string new_sha = edit.replacement ? edit.replacement->str() : edit.head.str();
  CV_TRY_ASSIGN(auto message, or_git(repo.last_message(new_sha)));
  // Oldest first: the commit before it, then the folded one.
  const std::vector<std::string> old = shas_reversed(entries);
  model::Rewrite r{old, new_sha, first_line(message), "squash", commit_identity(repo, new_sha)};
  return seal_rewrite(engine, credited, r, now_ms);
}

}  // namespace

// Five of these, reword, fold, copy-to-branch, discard and undo, are run by apply_change and the
// other eleven by change_step. A new kind needs a branch in one of the two, or it ends as an empty
// list with nothing run.
const std::vector<std::string_view>& change_kinds() {
  static const std::vector<std::string_view> kinds = {
      "revert",  "cherry-pick", "merge",   "rebase",     "drop",      "reword", "fold",             "copy-to-branch",
      "discard", "stash",       "unstash", "drop-stash", "take-side", "skip",   "finish-conflicts", "undo"};
  return kinds;
}

// Returns the paths left in conflict. The kinds whose git call reports no paths return an empty
// list on success.
GitResult<std::vector<std::string>> change_step(const cv::git::Repo& repo, const GitChange& c) {
  using Paths = std::vector<std::string>;
  const std::string& k = c.kind;
  // Each of these moves HEAD: off the commit a bisect tests.
  if (k == "revert" || k == "cherry-pick" || k == "merge" || k == "rebase") CV_TRY(repo.refuse_bisect());
  if (k == "revert") {
    CV_TRY_ASSIGN(auto sha, commit_id(repo, c.commit));
    return repo.revert(sha);
  }
  if (k == "cherry-pick") {
    if (c.commits.empty()) return Paths{};
    Paths shas;
    // All revisions are resolved before the single cherry_pick call, so a bad one in the list ends
    // the step before any commit is picked.
    for (const auto& x : c.commits) {
      CV_TRY_ASSIGN(auto sha, commit_id(repo, x));
      shas.push_back(std::move(sha));
    }
    return repo.cherry_pick(shas);
  }
  if (k == "merge") {
    // The branch's name stays in the merge message; cv-git keeps it no option.
    CV_TRY(cv::git::refuse_option_like("a branch", c.branch));
    return repo.merge(c.branch);
  }
  if (k == "rebase") {
    CV_TRY_ASSIGN(auto onto, commit_id(repo, c.onto));
    return repo.rebase(onto);
  }
  if (k == "drop") {
    CV_TRY_ASSIGN(auto sha, commit_id(repo, c.commit));
    CV_TRY(repo.drop_commit(sha));
    return Paths{};
  }
  if (k == "stash") {
    CV_TRY(repo.stash_push_paths(c.paths));
    return Paths{};
  }
  if (k == "unstash") return repo.stash_restore(c.id, c.keep);
  if (k == "drop-stash") {
    CV_TRY(repo.stash_drop(c.id));
    return Paths{};
  }
  if (k == "take-side") {
    CV_TRY(repo.resolve_conflict(c.path, c.mine));
    return Paths{};
  }
  if (k == "skip") {
    CV_TRY(repo.skip_step());
    return Paths{};
  }
  if (k == "finish-conflicts") {
    CV_TRY(repo.stage_resolved());
    return Paths{};
  }
  return Paths{};
}

// There are two ways back: with restore set, saved file changes are applied again; otherwise the
// branch goes from head back to was, and both must be given.
Result<void, CoreError> undo(const cv::git::Repo& repo, std::string_view workspace, const GitUndo& done) {
  if (done.restore) {
    CV_TRY(or_git(cv::git::refuse_option_like("a saved change", *done.restore)));
    // Starts as the checkout itself. A root, as a discard returns it, picks the repository the
    // files came from, through the same check the discard used.
    cv::git::Repo at = repo;
    if (done.root) {
      CV_TRY_ASSIGN(auto top, or_git(cv::git::Repo::open(fs::path(std::string(workspace)))));
      CV_TRY_ASSIGN(at, discard_repo(top, *done.root));
    }
    return or_git(at.stash_apply(*done.restore));
  }
  if (!done.head || !done.was) return err(CoreError::git("there is nothing to undo"));
  CV_TRY(or_git(cv::git::refuse_option_like("a commit", *done.head)));
  CV_TRY(or_git(cv::git::refuse_option_like("a commit", *done.was)));
  // apply_change reports keeps_files for reword and fold, and an undo that carries it goes through
  // uncommit instead of move_branch_back.
  if (done.keeps_files) return or_git(repo.uncommit(*done.head, *done.was));
  return or_git(repo.move_branch_back(*done.head, *done.was));
}

Result<GitChangeResult, CoreError> apply_change(Engine& engine, std::string_view workspace, const GitChange& c,
                                                std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(fs::path(std::string(workspace)))));
  GitChangeResult out;
  // HEAD and the submodule commits must be read before the change: undo needs the old HEAD, and
  // move_along compares against the old commits.
  out.was = head_of(repo);
  const auto before = submodules::recorded(repo);
  const std::string& k = c.kind;
  if (k == "reword") {
    CV_TRY(reword(engine, repo, c, now_ms));
    out.keeps_files = true;
  } else if (k == "fold") {
    CV_TRY(fold(engine, repo, c, now_ms));
    out.keeps_files = true;
  } else if (k == "copy-to-branch") {
    CV_TRY_ASSIGN(auto sha, or_git(commit_id(repo, c.commit)));
    CV_TRY(or_git(cv::git::check_branch_name(repo.root, c.branch)));
    std::optional<std::string> from;
    if (c.from) {
      CV_TRY_ASSIGN(from, or_git(commit_id(repo, *c.from)));
    }
    // start is a view into from, which has to live until the copy is made.
    std::optional<std::string_view> start;
    if (from) start = *from;
    CV_TRY_ASSIGN(auto made, or_git(repo.copy_commit_to_branch(sha, c.branch, start)));
    out.made = made.str();
  } else if (k == "discard") {
    // Only a checkout this computer knows, or a submodule of it.
    CV_TRY(diff::known_checkout(engine, std::string(workspace)));
    CV_TRY_ASSIGN(auto at, discard_repo(repo, c.root));
    CV_TRY_ASSIGN(out.restore, or_git(at.discard_paths(c.paths.value_or(std::vector<std::string>{}))));
    out.root = c.root;
  } else if (k == "undo") {
    CV_TRY(undo(repo, workspace, c.done));
  } else {
    CV_TRY_ASSIGN(out.conflicts, or_git(change_step(repo, c)));
  }
  // A failed change has returned before this point. Conflicts are not a failure here, so
  // submodules are moved along in that case too.
  submodules::move_along(repo, before);
  out.head = head_of(repo);
  return out;
}

}  // namespace cv::core::git

namespace cv::core::submodules {

// Pairs each submodule path with the commit the index holds for it. A failed read gives an empty
// list, the same as having no submodules.
std::vector<std::pair<std::string, std::string>> recorded(const cv::git::Repo& repo) {
  auto links = repo.index_gitlinks();
  if (!links) return {};
  return std::move(links).value();
}

// Puts the submodule at a commit and keeps it on a branch where one fits: first a branch already
// at the commit, then a fast-forward of the current branch, and a detached HEAD last.
cv::git::GitResult<void> check_out_commit(const cv::git::Repo& sub, const std::string& commit,
                                          const std::optional<std::string>& preferred) {
  if (!sub.commit_exists(commit)) CV_TRY(sub.fetch_all());
  CV_TRY_ASSIGN(auto current, sub.current_branch());
  CV_TRY_ASSIGN(auto at, sub.branches_at(commit));
  if (!at.empty()) {
    auto has = [&](const std::string& b) { return std::find(at.begin(), at.end(), b) != at.end(); };
    // With main and feat both at the commit, a preferred feat wins. If the preferred branch is
    // absent or stands elsewhere, the current branch is kept, and failing that the first one
    // listed is taken.
    const std::string chosen = preferred && has(*preferred) ? *preferred : current && has(*current) ? *current : at.front();
    if (current && chosen == *current) return {};
    CV_TRY(sub.switch_branch(chosen));
    return {};
  }
  CV_TRY_ASSIGN(auto head, sub.head_oid());
  if (current && head) {
    // The branch moves only if its upstream contains the commit and its own head is an ancestor of
    // it, so no local commit falls off the branch. If the upstream cannot be checked, the
    // submodule ends up detached instead.
    auto upstream = sub.is_ancestor(commit, "@{upstream}");
    if (upstream && *upstream) {
      CV_TRY_ASSIGN(bool behind, sub.is_ancestor(head->str(), commit));
      if (behind) return sub.merge_ff_only_quiet(commit);
    }
  }
  return sub.checkout_detach(commit);
}

// Moves the submodules whose recorded commit differs between before and now, and returns the paths
// moved. One that cannot be read or moved is skipped without an error, and the rest go on.
std::vector<std::string> move_along(const cv::git::Repo& repo, const std::vector<std::pair<std::string, std::string>>& before,
                                    const std::string& prefix) {
  std::vector<std::string> moved;
  std::map<std::string, std::string> old(before.begin(), before.end());
  auto branch = repo.current_branch();
  const std::optional<std::string> super_branch = branch ? *branch : std::nullopt;
  for (const auto& [path, now] : recorded(repo)) {
    auto it = old.find(path);
    if (it == old.end() || it->second == now) continue;
    auto sub = core::git::open_submodule(repo, path);
    if (!sub) continue;
    auto head = sub->head_oid();
    // A submodule moves only if it stood at the old recorded commit. If the link went from A to B
    // but HEAD is at C, it was moved on its own and stays.
    if (!head || !*head || (*head)->str() != it->second) continue;
    auto dirty = sub->has_tracked_changes();
    if (!dirty || *dirty) continue;
    // Read before the checkout changes the inner index, as the recursion compares against the old
    // links.
    const auto inner = recorded(*sub);
    if (!check_out_commit(*sub, now, super_branch)) continue;
    moved.push_back(prefix + path);
    // The prefix keeps nested paths relative to the outermost repository: submodule b inside
    // libs/a is listed as libs/a/b.
    auto deeper = move_along(*sub, inner, prefix + path + "/");
    moved.insert(moved.end(), deeper.begin(), deeper.end());
  }
  return moved;
}

// Brings each submodule to the commit its parent records: one that is ahead is left, one behind is
// moved forward, and one that diverged is rebased. Unlike move_along, it stops at the first
// failure and returns it.
Result<std::string, CoreError> bring_in_step(std::string_view workspace, const std::vector<std::string>& paths) {
  using core::project_support::or_git;
  CV_TRY_ASSIGN(auto top, or_git(cv::git::Repo::open(std::filesystem::path(std::string(workspace)))));
  CV_TRY_ASSIGN(auto branch, or_git(top.current_branch()));
  std::vector<std::string> lines;
  for (const auto& path : paths) {
    CV_TRY_ASSIGN(auto sub, core::git::open_submodule(top, path));
    CV_TRY_ASSIGN(auto link, or_git(top.index_gitlink(path)));
    CV_TRY_ASSIGN(auto head, or_git(sub.head_oid()));
    if (!link || !head || head->str() == *link) continue;
    const std::string recorded = *link;
    if (!sub.commit_exists(recorded)) {
      CV_TRY(or_git(sub.fetch_all()));
      CV_TRY_ASSIGN(head, or_git(sub.head_oid()));
      if (!head || head->str() == recorded) continue;
    }
    const std::string short_id = recorded.substr(0, 10);
    const bool missing = !sub.commit_exists(recorded);
    if (!missing && sub.is_ancestor_of(recorded, "HEAD")) continue;  // ahead
    // A commit still missing after the fetch cannot be compared with HEAD, so it goes this way
    // too: check_out_commit fetches once more, and any error it gives is returned.
    if (missing || sub.is_ancestor_of("HEAD", recorded)) {
      const auto inner = core::submodules::recorded(sub);
      CV_TRY(or_git(check_out_commit(sub, recorded, branch)));
      move_along(sub, inner, path + "/");
      lines.push_back(fmt::format("{}: updated to {}", path, short_id));
      continue;
    }
    // From here neither side contains the other, so the submodule's own commits have to be
    // replayed. Uncommitted changes are refused before that begins.
    CV_TRY_ASSIGN(bool dirty, or_git(sub.has_tracked_changes()));
    if (dirty) return err(CoreError::refused(fmt::format("{} has uncommitted changes; commit them first", path)));
    CV_TRY_ASSIGN(auto base, or_git(sub.merge_base(recorded, "HEAD")));
    if (!base) return err(CoreError::refused(fmt::format("{} has no history in common with the branch", path)));
    // If the recorded commit is B and HEAD is C, both made on top of A, the base is A and C is
    // replayed on top of B.
    CV_TRY_ASSIGN(auto conflicts, or_git(sub.rebase_onto(base->str(), recorded)));
    if (!conflicts.empty())
      return err(CoreError::refused(fmt::format("rebasing {} conflicts in {}; nothing changed", path, fmt::join(conflicts, ", "))));
    lines.push_back(fmt::format("{}: rebased onto {}", path, short_id));
  }
  diff::forget_recent_diffs();
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace cv::core::submodules
