/*
 * Carries out the git actions a user picks for a workspace and reports the result as text or an
 * error. parse_git_action turns raw strings into a GitAction; sync_submodules opens the
 * repository, runs the action through run and moves submodules along when the checkout may have
 * changed. The rest covers rebasing onto another commit and reading or pushing submodule branches.
 * Nothing is held between calls: each public call given a workspace path opens the repository
 * afresh, and failures travel back as GitResult errors. Names and refs are checked before they
 * reach a git command that changes the checkout.
 */
#include "cv/core/tracking/branch_actions.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/tracking/change_actions.h"
#include "cv/core/tracking/push_refusals.h"
#include "cv/core/tracking/landed_branch.h"
#include "cv/core/tracking/submodule_replay.h"
#include "cv/core/tracking/submodules.h"
#include "cv/git/push_reason.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"

namespace cv::core::git {
namespace {

using cv::git::GitResult;

// A failed lookup and a ref that doesn't exist both count as false, so callers can't tell them
// apart.
bool resolves(const cv::git::Repo& repo, const std::string& ref) {
  auto r = repo.rev_parse_verify(ref);
  return r && *r;
}

// A local branch another worktree stands on is refused in words that name
// that worktree, before git says the same in its own. git's switch writes the
// files the branch tracks over ignored ones, as a rebase's checkout of its
// base does: they are named before anything moves.
GitResult<std::string> switch_to(const cv::git::Repo& repo, const std::string& b) {
  CV_TRY(cv::git::check_branch_name(repo.root, b));
  // The target is a full ref, worked out ahead of the switch so that the checks below look at the
  // branch git will land on.
  CV_TRY_ASSIGN(auto to, switch_target(repo, b));
  // git says itself what it does not find.
  if (!to) return cv::git::run_combined_quiet(repo.root, {"switch", b});
  std::vector<std::string> args{"switch", b};
  if (const std::string_view heads = "refs/heads/"; to->starts_with(heads)) {
    // The local name replaces what was typed: "origin/topic" with a local topic becomes "switch
    // topic". Passing the remote name on would not mean the local branch.
    args.back() = to->substr(heads.size());
    CV_TRY_ASSIGN(auto held, held_elsewhere(repo, args.back()));
    // True only when the remote branch was named in full, like "origin/topic" with no local topic;
    // --track then makes the local branch. For a plain "topic" found on a remote the ref is
    // refs/remotes/origin/topic, which doesn't match, and git creates the branch from the short
    // name itself.
    if (held) return cv::err(cv::git::GitError::other(*held));
  } else if (*to == "refs/remotes/" + b) {
    args = {"switch", "--track", b};
  }
  CV_TRY(repo.refuse_checkout_in_the_way(*to));
  // Read before the switch, as it is the only way to tell afterwards whether a failed command
  // moved the checkout.
  const auto was = repo.current_branch();
  auto switched = cv::git::run_combined_quiet(repo.root, std::move(args));
  if (switched) return switched;
  // A post-checkout hook that failed or hung runs once git moved the
  // checkout: the answer says where it stands.
  const auto now = repo.current_branch();
  // The plain error is enough when the current branch can't be read, when HEAD is on no branch, or
  // when the branch is the same as before. Otherwise the new branch is added to the message.
  if (!now || !*now || (was && *was == *now)) return switched;
  return cv::err(
      cv::git::GitError::other(fmt::format("{}; the checkout is on {}", switched.error().message(), **now)));
}

GitResult<std::string> create(const cv::git::Repo& repo, const GitAction& a) {
  CV_TRY(cv::git::check_branch_name(repo.root, a.branch));
  CV_TRY(cv::git::refuse_option_like("a start point", a.from));
  // The start point is resolved to a commit and git is given that hash, so the commit checked is
  // the commit used. --no-track leaves the new branch without an upstream.
  CV_TRY_ASSIGN(auto start, repo.resolve_commit(a.from));
  if (!start) return cv::err(cv::git::GitError::other(fmt::format("{} is no commit", a.from)));
  return cv::git::run_combined(repo.root, {"switch", "--no-track", "-c", a.branch, start->str()});
}

// A push the remote's hook refused is told first in the remote's own words,
// as the land dialog tells it; git's own report follows after a blank line,
// for the page's record of what git said. How it ended goes to `note` for
// the caller to keep, so that landing the branch does not read as if the
// remote had it.
GitResult<std::string> pushed(const cv::git::Repo& repo, GitResult<std::string> (cv::git::Repo::*push)() const,
                              PushNote* note) {
  // Read before the push so the note names the branch that was sent. On a detached HEAD the name
  // stays empty and no note is written.
  auto branch = repo.current_branch();
  auto r = (repo.*push)();
  const std::string on = branch && *branch ? **branch : std::string();
  // Fills the caller's note if there is one: repository root, branch, the commit the local branch
  // stands on after the push, and the refusal text. An empty refusal means the push went through.
  const auto tell = [&](std::optional<std::string> refused) {
    if (!note || on.empty()) return;
    auto head = repo.rev_parse_verify("refs/heads/" + on);
    *note = {repo.root, on, head && *head ? (*head)->str() : std::string(), std::move(refused)};
  };
  if (r) {
    tell(std::nullopt);
    return r;
  }
  const auto* failed = r.error().as<cv::git::GitError::Failed>();
  // Other failures, such as one with no "remote:" line in git's error output, go back unchanged
  // and leave the note as the caller passed it.
  if (!failed || failed->stderr_text.find("remote:") == std::string::npos) return r;
  const std::string said = cv::git::push_reason(r.error());
  tell(said);
  return cv::err(cv::git::GitError::other(
      fmt::format("The remote refused the push. What it said: {}\n\n{}", said, cv::git::push_report(r.error()))));
}

// Dispatches on the kind alone and checks nothing; the kinds and their required fields are settled
// in parse_git_action.
GitResult<std::string> run(const cv::git::Repo& repo, const GitAction& a, PushNote* note) {
  const std::string& k = a.kind;
  if (k == "fetch") return repo.fetch_all();
  if (k == "pull") return repo.pull_ff_only();
  if (k == "push") return pushed(repo, &cv::git::Repo::push_current, note);
  if (k == "force-push") return pushed(repo, &cv::git::Repo::push_force_with_lease, note);
  if (k == "switch") return switch_to(repo, a.branch);
  if (k == "create") return create(repo, a);
  if (k == "pull-rebase") return repo.pull_rebase();
  if (k == "continue") return repo.continue_op();
  if (k == "abort") return repo.abort_op();
  if (k == "delete-remote-branch") return delete_landed_remote_branch(repo, a.branch);
  // Reached for "delete-branch", but also for any kind not matched above. A kind added to the list
  // in parse_git_action therefore needs its own line here, or it would delete a branch.
  return delete_landed_branch(repo, a.branch);
}

}  // namespace

std::optional<GitAction> parse_git_action(std::string_view action, const std::optional<std::string>& branch,
                                          const std::optional<std::string>& from) {
  static const char* const kinds[] = {"fetch",  "pull",        "push",     "force-push", "switch",
                                      "create", "pull-rebase", "continue", "abort",      "delete-branch",
                                      "delete-remote-branch"};
  bool known = false;
  for (const char* k : kinds) known = known || action == k;
  if (!known) return std::nullopt;
  // Missing values become empty strings in the action, so the tests below look at the optionals,
  // where absent and empty still differ. Only presence is tested here; switch_to and create check
  // the name itself.
  GitAction a{std::string(action), branch.value_or(""), from.value_or("")};
  const bool needs_branch =
      action == "switch" || action == "create" || action == "delete-branch" || action == "delete-remote-branch";
  if (needs_branch && !branch) return std::nullopt;
  if (action == "create" && !from) return std::nullopt;
  return a;
}

GitResult<std::optional<std::string>> switch_target(const cv::git::Repo& repo, const std::string& branch) {
  using Ref = std::optional<std::string>;
  // A local branch wins over a remote one of the same spelling.
  if (resolves(repo, "refs/heads/" + branch)) return Ref{"refs/heads/" + branch};
  if (resolves(repo, "refs/remotes/" + branch)) {
    // Drops the remote's name up to the first slash: "origin/topic" gives "topic". If that local
    // branch exists it is the target, else the remote ref is.
    const std::string local = "refs/heads/" + branch.substr(branch.find('/') + 1);
    return Ref{resolves(repo, local) ? local : "refs/remotes/" + branch};
  }
  // git takes the one remote branch of that name; where remotes share it,
  // the one of checkout.defaultRemote, else it refuses the name itself.
  CV_TRY_ASSIGN(auto remotes, repo.remotes());
  std::vector<std::string> found;
  for (const auto& remote : remotes)
    if (const std::string ref = "refs/remotes/" + remote + "/" + branch; resolves(repo, ref)) found.push_back(ref);
  if (found.size() == 1) return Ref{found.front()};
  // git config fails when the key isn't set; that is treated as no choice and gives an empty
  // result, not an error. switch_to then leaves the wording to git.
  auto chosen = cv::git::run(repo.root, std::vector<std::string>{"config", "--get", "checkout.defaultRemote"});
  if (!chosen || found.empty()) return Ref{};
  const std::string ref = "refs/remotes/" + std::string(cv::git::trim(*chosen)) + "/" + branch;
  // The default remote counts only if it has the branch. With topic on both origin and fork and
  // the setting at fork, the result is refs/remotes/fork/topic; a setting naming a third remote
  // gives no target.
  if (std::find(found.begin(), found.end(), ref) == found.end()) return Ref{};
  return Ref{ref};
}

GitResult<std::string> sync_submodules(std::string_view workspace, const GitAction& action, PushNote* note) {
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open(std::filesystem::path(std::string(workspace))));
  // These kinds can put the checkout on another commit, so they are the ones for which submodules
  // are followed. The others skip both submodule steps.
  const bool follows = action.kind == "pull" || action.kind == "switch" || action.kind == "create" ||
                       action.kind == "pull-rebase";
  // Has to be recorded before run, since afterwards the old submodule state can no longer be read
  // from the checkout. If the action fails, the function returns before move_along.
  const auto before = follows ? submodules::recorded(repo) : decltype(submodules::recorded(repo)){};
  CV_TRY_ASSIGN(auto output, run(repo, action, note));
  auto moved = follows ? submodules::move_along(repo, before) : std::vector<std::string>{};
  if (moved.empty()) return output;
  return fmt::format("{}\nSubmodules moved along: {}", output, fmt::join(moved, ", "));
}

GitResult<std::vector<std::string>> require_clean(std::string_view workspace, std::string_view onto) {
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open(std::filesystem::path(std::string(workspace))));
  // The refusals come before any change: an operation in progress, then uncommitted changes to
  // tracked files, then a target that is no commit. Untracked files don't count as dirty. Once all
  // pass, this goes on to the rebase itself, with the resolved hash in place of the name.
  CV_TRY(repo.refuse_mid_operation());
  CV_TRY_ASSIGN(bool dirty, repo.has_tracked_changes());
  if (dirty) return cv::err(cv::git::GitError::other("commit the uncommitted changes first"));
  CV_TRY(cv::git::refuse_option_like("a branch", onto));
  CV_TRY_ASSIGN(auto target, repo.resolve_commit(onto));
  if (!target) return cv::err(cv::git::GitError::other(fmt::format("{} is no commit", onto)));
  return submodules::rebase_with_submodules(repo, target->str());
}

std::optional<SubmoduleBranch> submodule_push_state(const cv::git::Repo& top, const std::string& path) {
  auto sub = open_submodule(top, path);
  if (!sub) return std::nullopt;
  auto st = sub->status();
  if (!st) return std::nullopt;
  // Without an upstream there is nothing to count against, so ahead is 0. That zero doesn't mean
  // pushed, which is why the next line also asks for a branch and an upstream: two commits ahead,
  // no upstream and a detached HEAD all give false.
  SubmoduleBranch b{path, st->head, st->upstream ? st->ahead : 0, false};
  b.pushed = b.branch && st->upstream && b.ahead == 0;
  return b;
}

// Submodules that can't be opened or read are left out, and a workspace that can't be opened gives
// an empty list. The result can be shorter than paths, so match entries by their path and not by
// position.
std::vector<SubmoduleBranch> submodule_status(std::string_view workspace, const std::vector<std::string>& paths) {
  std::vector<SubmoduleBranch> out;
  auto top = cv::git::Repo::open(std::filesystem::path(std::string(workspace)));
  if (!top) return out;
  for (const auto& path : paths)
    if (auto b = submodule_push_state(*top, path)) out.push_back(std::move(*b));
  return out;
}

GitResult<std::string> push_repos(std::string_view workspace, const std::vector<std::string>& paths, PushNote* note) {
  CV_TRY_ASSIGN(auto top, cv::git::Repo::open(std::filesystem::path(std::string(workspace))));
  std::vector<std::string> lines;
  // Submodules go first and the top repository last. A failed submodule push returns at once, so
  // the top repository isn't pushed, while submodules already pushed stay so.
  for (const auto& b : submodule_status(workspace, paths)) {
    // Skips a submodule on no branch or with nothing to send. One whose branch has no upstream
    // isn't marked pushed, so it is pushed here.
    if (!b.branch || b.pushed) continue;
    auto sub = open_submodule(top, b.path);
    if (!sub) return cv::err(cv::git::GitError::other(sub.error().text()));
    CV_TRY_ASSIGN(auto out, sub->push_current());
    lines.push_back(fmt::format("{}: {}", b.path, trim_white_space(out)));
  }
  // Runs even when no submodule needed a push. The note describes this push alone; submodule
  // pushes don't go through pushed and leave no note.
  CV_TRY_ASSIGN(auto out, pushed(top, &cv::git::Repo::push_current, note));
  lines.push_back(std::string(trim_white_space(out)));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace cv::core::git
