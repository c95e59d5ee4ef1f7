/*
 * Works out how each submodule commit changed between two top-level revisions relates to that
 * submodule's target branch, then moves the branches that can simply advance. land_submodules
 * classifies every changed path into a LandItem whose state string drives the rest. land_blocker
 * turns the states that prevent landing into a message, and land_fast_forwards acts on
 * "fast_forward" rows alone, skipping others silently, so a caller has to consult land_blocker
 * itself.
 */
#include "cv/core/landing/land_items.h"

#include <algorithm>

#include <fmt/format.h>

#include "cv/core/tracking/submodule_drift.h"

namespace cv::core::submodules {

cv::git::GitResult<std::vector<LandItem>> land_submodules(const cv::git::Repo& repo, std::string_view from,
                                                          std::string_view to, bool fetch) {
  CV_TRY_ASSIGN(auto changes, repo.changed_gitlinks(from, to));
  std::vector<LandItem> rows;
  for (auto& [path, commit] : changes) {
    // The row starts as "missing", so both an unopenable submodule and an absent commit can leave
    // early without setting a state; only the latter has target filled in.
    LandItem row{path, commit, "", "missing", 0, false};
    // An uninitialised folder opens as the top level; open_own refuses it.
    auto sub = open_own(repo, path);
    if (!sub) {
      rows.push_back(std::move(row));
      continue;
    }
    CV_TRY_ASSIGN(auto remote, sub->preferred_remote());
    // A failed fetch is ignored, and classification goes on with the refs already present locally.
    if (fetch && remote) (void)sub->fetch_prune(remote->name);
    CV_TRY_ASSIGN(auto target, sub->default_branch());
    if (!target) {
      row.state = "no_target";
      rows.push_back(std::move(row));
      continue;
    }
    row.target = *target;
    if (!sub->commit_exists(commit)) {
      rows.push_back(std::move(row));
      continue;
    }
    // With no remote there is nowhere to push, so the commit counts as pushed.
    row.pushed = !remote || sub->ref_on_remote(commit);
    CV_TRY_ASSIGN(bool landed, sub->is_ancestor(commit, *target));
    if (landed) {
      row.state = "landed";
    } else {
      CV_TRY_ASSIGN(bool ahead, sub->is_ancestor(*target, commit));
      if (ahead) {
        row.state = "fast_forward";
        CV_TRY_ASSIGN(row.commits, sub->count_commits(*target, commit));
      } else {
        row.state = "rebase";
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Stops at the first failure without rolling back: submodules moved earlier stay moved, and a
// refusal message lists them.
Result<std::vector<std::string>, std::string> land_fast_forwards(const cv::git::Repo& repo,
                                                                  const std::vector<LandItem>& items) {
  std::vector<std::string> landed;
  for (const auto& item : items) {
    if (item.state != "fast_forward") continue;
    auto sub = cv::git::Repo::open(repo.root / item.path);
    if (!sub) return err(fmt::format("{}: {}", item.path, sub.error().message()));
    auto old = sub->rev_parse_verify(item.target);
    if (!old) return err(fmt::format("{}: {}", item.path, old.error().message()));
    const std::string old_tip = *old ? (*old)->str() : std::string();

    std::optional<std::string> refused;
    // The part before the first slash counts as a remote only if the submodule has one by that
    // name. With a remote "origin", "origin/main" pushes to "main" there; "feature/x" without a
    // remote "feature" is a local branch.
    const auto slash = item.target.find('/');
    bool on_remote = false;
    if (slash != std::string::npos) {
      auto remotes = sub->remotes();
      const std::string remote = item.target.substr(0, slash);
      on_remote = remotes && std::find(remotes->begin(), remotes->end(), remote) != remotes->end();
      if (on_remote) {
        // old_tip, read just before, is the lease value for the push.
        auto pushed = sub->push_with_lease(remote, item.commit, item.target.substr(slash + 1), old_tip);
        (void)sub->fetch_prune(remote);
        if (!pushed) refused = pushed.error().message();
      }
    }
    if (!on_remote) {
      auto new_id = cv::git::Oid::parse(item.commit);
      std::optional<cv::git::Oid> expected;
      std::optional<std::string> bad;
      if (!new_id) bad = new_id.error().message();
      if (!old_tip.empty()) {
        auto o = cv::git::Oid::parse(old_tip);
        if (o) expected = *o;
        else bad = o.error().message();
      }
      // Testing bad first guarantees that new_id holds a value when it is dereferenced.
      if (bad) refused = bad;
      else if (auto moved = sub->update_ref("refs/heads/" + item.target, *new_id, expected); !moved)
        refused = moved.error().message();
    }
    if (refused) {
      std::string note;
      if (!landed.empty()) note = fmt::format(" ({} landed already)", fmt::join(landed, ", "));
      return err(fmt::format("{} refused moving {} forward, so the top level did not land{}: {}", item.path,
                             item.target, note, *refused));
    }
    landed.push_back(item.path);
  }
  return landed;
}

// Returns nullopt for "landed" and "fast_forward", the states that need no manual work.
std::optional<std::string> land_blocker(const LandItem& item) {
  if (item.state == "no_target") return fmt::format("{}: the submodule has no branch to land on.", item.path);
  if (item.state == "missing") return fmt::format("{}: the submodule does not have the commit it should land.", item.path);
  if (item.state == "rebase")
    return fmt::format(
        "{}: its commit is not on top of {}. Rebase the submodule's branch onto it and commit the new pointer.",
        item.path, item.target);
  return std::nullopt;
}

}  // namespace cv::core::submodules
