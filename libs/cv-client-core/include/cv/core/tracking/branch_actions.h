// One named branch action of the Git page in a checkout (fetch, pull, push,
// force-push, switch, create, pull-rebase, continue, abort, delete-branch,
// which deletes a branch whose work landed: delete_landed_branch, and
// delete-remote-branch, its remote branch: delete_landed_remote_branch):
// git's output, with the submodules that followed a pull, switch, create or
// pull-rebase named after it. No engine; any thread: how a push of the
// checkout's branch ended goes to `note`, for the caller to keep
// (git::keep_push_note) under the engine lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/tracking/push_refusals.h"
#include "cv/git/git_error.h"
#include "cv/git/repo.h"

namespace cv::core::git {

struct GitAction {
  std::string kind;    // one of the eleven action words
  std::string branch;  // switch, create, delete-branch, delete-remote-branch
  std::string from;    // create
};

// None for an unknown word or a needed argument that is missing.
std::optional<GitAction> parse_git_action(std::string_view action, const std::optional<std::string>& branch,
                                          const std::optional<std::string>& from);

cv::git::GitResult<std::string> sync_submodules(std::string_view workspace, const GitAction& action,
                                                PushNote* note = nullptr);

// The ref a switch to `branch` checks out: the local branch of that name, or
// of a remote branch's own name, else that remote branch, else the one remote
// branch of that name (the one of checkout.defaultRemote where remotes share
// it); none where there is none, or git finds the name ambiguous.
cv::git::GitResult<std::optional<std::string>> switch_target(const cv::git::Repo& repo, const std::string& branch);

// git_rebase: rebases the checkout's branch onto `onto` when no tracked file
// has uncommitted changes ("commit the uncommitted changes first"). The
// paths it would conflict in, the rebase taken back; empty when it went
// through. Submodule commits the branch records are rebased with it.
cv::git::GitResult<std::vector<std::string>> require_clean(std::string_view workspace, std::string_view onto);

// A submodule a stream committed in, as it stands now.
struct SubmoduleBranch {
  std::string path;
  std::optional<std::string> branch;
  std::uint32_t ahead = 0;
  bool pushed = false;
};
// One submodule's branch and push state; none when it cannot be read.
std::optional<SubmoduleBranch> submodule_push_state(const cv::git::Repo& top, const std::string& path);
// Those of `paths` that can be read, in order.
std::vector<SubmoduleBranch> submodule_status(std::string_view workspace, const std::vector<std::string>& paths);

// Pushes each of those submodules that is on a branch and not pushed, then
// the checkout: one line per repository ("{path}: {output}", the checkout's
// without a prefix).
cv::git::GitResult<std::string> push_repos(std::string_view workspace, const std::vector<std::string>& paths,
                                           PushNote* note = nullptr);

}  // namespace cv::core::git
