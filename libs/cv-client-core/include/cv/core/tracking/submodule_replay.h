// Rebasing a branch that moves submodule pointers: the plan of which
// submodules' commits must be replayed onto which commit, rebasing them,
// and the top level's replay with its gitlinks rewritten to the replayed
// submodule commits. No engine and no lock; git runs one process at a time
// on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/platform/result.h"
#include "cv/git/git_error.h"
#include "cv/git/repo.h"
#include "cv/git/replay.h"

namespace cv::core::submodules {

// One submodule the branch changes: its commits must go onto `onto` (none
// when the recorded commit already holds it).
struct SubmoduleReplay {
  std::string path;
  cv::git::Repo submodule;
  std::string commit;  // what the branch records at its tip
  std::optional<std::string> onto;
};

// What the top level's replay writes for one submodule path.
struct SubmoduleRewrite {
  std::optional<std::string> tip;
  std::unordered_map<std::string, std::string> commits;  // old id -> new id
};
using Rewrites = std::unordered_map<std::string, SubmoduleRewrite>;

struct RebasedSubmodule {
  SubmoduleReplay entry;
  std::string head_before;
};
using UndoList = std::vector<RebasedSubmodule>;

struct PlannedRebase {
  UndoList undo;
  Rewrites rewrites;
  std::vector<std::string> conflicts;  // "{submodule}/{path}"; then nothing stays rebased
};

// The plan for the branch's changes from..to, against what `target`
// records; `fetch` fetches the submodules' remotes first.
Result<std::vector<SubmoduleReplay>, std::string> replay_submodules(const cv::git::Repo& repo, std::string_view from,
                                                                    std::string_view to, std::string_view target,
                                                                    bool fetch);

// Pairs the commits before and after a replay, element by element; empty
// when the lists differ in length.
SubmoduleRewrite commit_map(const std::vector<std::string>& old_commits, const std::vector<std::string>& new_commits,
                            std::string tip);

// The top level's gitlink rules: each submodule with a new tip points there,
// and its replayed commits at their copies.
cv::git::GitlinkRules gitlink_rules(const Rewrites& rewrites);

cv::git::GitResult<PlannedRebase> rebase_planned(const std::vector<SubmoduleReplay>& plan);

// Puts every rebased submodule back on the head it had; failures ignored.
void undo_rebases(const UndoList& undo);

// Rebases the checkout's branch onto `onto` with its submodules; the
// conflicting paths (nothing moved), empty when it went through. Refuses
// first where `onto` would write over files the checkout has not committed.
cv::git::GitResult<std::vector<std::string>> rebase_with_submodules(const cv::git::Repo& repo, std::string_view onto);
// The same for a caller that has found nothing in the way itself, to say so
// in its own words.
cv::git::GitResult<std::vector<std::string>> rebase_with_submodules_clear(const cv::git::Repo& repo,
                                                                          std::string_view onto);

}  // namespace cv::core::submodules
