/*
 * Rebases a branch together with the submodule commits it records. A plan first says which
 * submodules must move and onto what; the submodules are rebased next, and their old-to-new commit
 * maps become rules by which the parent's commits are replayed with rewritten gitlinks. The
 * parent's own head moves last. A conflict in a submodule or in the parent puts the submodules
 * already rebased back where they stood.
 */
#include "cv/core/tracking/submodule_replay.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "cv/core/tracking/change_actions.h"
#include "cv/git/replay.h"

namespace cv::core::submodules {
namespace {

namespace fs = std::filesystem;
using cv::git::GitError;
using cv::git::GitResult;

std::optional<std::string> text_of(const GitResult<std::optional<cv::git::Oid>>& r) {
  if (!r || !*r) return std::nullopt;
  return (*r)->str();
}

// The submodule's folder opened as a repository of its own.
std::optional<cv::git::Repo> own_checkout(const cv::git::Repo& repo, const std::string& path) {
  auto sub = cv::git::Repo::open(repo.root / path);
  if (!sub) return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::canonical(repo.root / path, ec);
  if (ec) return std::nullopt;
  const fs::path top = fs::canonical(sub->root, ec);
  if (ec || top != folder) return std::nullopt;
  return std::move(sub).value();
}

}  // namespace

// Plans without moving a checkout, though it may fetch. A changed submodule that is not checked
// out fails the whole plan, since its commits cannot be replayed here.
Result<std::vector<SubmoduleReplay>, std::string> replay_submodules(const cv::git::Repo& repo, std::string_view from,
                                                                    std::string_view to, std::string_view target,
                                                                    bool fetch) {
  auto changes = repo.changed_gitlinks(from, to);
  if (!changes) return err(changes.error().message());
  std::vector<SubmoduleReplay> plan;
  for (const auto& [path, commit] : *changes) {
    // Submodules the branch adds have nothing to replay.
    auto before = repo.tree_gitlink(from, path);
    if (!before || !*before) continue;
    auto sub = own_checkout(repo, path);
    if (!sub) return err(fmt::format("{} is not checked out here, so its commits cannot be moved", path));
    auto at_target = repo.tree_gitlink(target, path);
    std::optional<std::string> recorded = at_target && *at_target ? std::optional<std::string>(**at_target) : std::nullopt;
    if (fetch) {
      auto remote = sub->preferred_remote();
      // A failed fetch is ignored: the plan then rests on the commits already here.
      if (remote && *remote) (void)sub->fetch_prune((*remote)->name);
    }
    // The wider fetch is made only when a commit the plan needs is still absent.
    if ((recorded && !sub->commit_exists(*recorded)) || !sub->commit_exists(commit)) (void)sub->fetch_all();
    std::optional<std::string> tip;
    if (auto name = sub->default_branch(); name && *name) tip = text_of(sub->rev_parse_verify(**name));
    const bool has_recorded = recorded && sub->commit_exists(*recorded);
    std::optional<std::string> base;
    // Without a usable recorded commit or a default branch tip there is nothing to rebase onto, so
    // the submodule is left out.
    if (!has_recorded && !tip) continue;
    // The base is the further of two commits: the one the target records and the tip of the
    // submodule's default branch. If the target records A and the tip is B, built on A, the base
    // is B; if A is built on B, it is A. When neither contains the other, no choice keeps both,
    // and the plan fails.
    if (!has_recorded) base = tip;
    else if (!tip) base = recorded;
    else if (auto a = sub->is_ancestor(*recorded, *tip); a && *a) base = tip;
    else if (auto b = sub->is_ancestor(*tip, *recorded); b && *b) base = recorded;
    else return err(fmt::format("{}: {} records {}, which is not on the submodule's target", path, target,
                                recorded->substr(0, 10)));
    auto contains = sub->is_ancestor(*base, commit);
    // An empty `onto` means the branch's commit already contains the base and stays as it is. An
    // ancestry question that fails counts as not contained.
    std::optional<std::string> onto = contains && *contains ? std::nullopt : base;
    plan.push_back(SubmoduleReplay{path, std::move(*sub), commit, std::move(onto)});
  }
  return plan;
}

SubmoduleRewrite commit_map(const std::vector<std::string>& old_commits, const std::vector<std::string>& new_commits,
                            std::string tip) {
  SubmoduleRewrite r{std::move(tip), {}};
  // Commits are paired by position, which holds only when both lists are equally long. If three
  // commits became two because a rebase dropped one, the pairs could be wrong, so the map stays
  // empty and only the tip is known.
  if (old_commits.size() == new_commits.size())
    for (size_t i = 0; i < old_commits.size(); ++i) r.commits.emplace(old_commits[i], new_commits[i]);
  return r;
}

cv::git::GitlinkRules gitlink_rules(const Rewrites& rewrites) {
  cv::git::GitlinkRules rules;
  for (const auto& [path, rw] : rewrites) {
    // Submodules that stay put carry a rewrite without a tip; they get no rule.
    if (!rw.tip) continue;
    cv::git::GitlinkRule rule;
    rule.to = rw.tip;
    rule.remap.insert(rw.commits.begin(), rw.commits.end());
    rules.emplace(path, std::move(rule));
  }
  return rules;
}

// Works as far as it can: a reset that fails does not stop the ones after it.
void undo_rebases(const UndoList& undo) {
  for (const auto& done : undo) (void)done.entry.submodule.reset_hard(done.head_before);
}

GitResult<PlannedRebase> rebase_planned(const std::vector<SubmoduleReplay>& plan) {
  // Each submodule's rebase checks out its new base there and replays the
  // commits after the merge base, writing over the files they track that the
  // user keeps untracked or ignored: all are asked before any of them moves.
  for (const auto& entry : plan) {
    if (!entry.onto) continue;
    CV_TRY_ASSIGN(auto from, entry.submodule.merge_base(entry.commit, *entry.onto));
    CV_TRY(entry.submodule.refuse_rebase_in_the_way(*entry.onto, "rebasing " + entry.path,
                                                    from ? from->str() : *entry.onto));
  }
  PlannedRebase out;
  for (const auto& entry : plan) {
    if (!entry.onto) {
      out.rewrites[entry.path] = SubmoduleRewrite{};
      continue;
    }
    const cv::git::Repo& sub = entry.submodule;
    CV_TRY_ASSIGN(auto head, sub.head_oid());
    // The rebase works on what is checked out, so that must be the commit the branch records. It
    // also makes `entry.commit` the right place for an undo to return to.
    if (!head || head->str() != entry.commit) {
      undo_rebases(out.undo);
      return cv::err(GitError::other(
          fmt::format("{} is not checked out at the commit the branch records; update it first", entry.path)));
    }
    CV_TRY_ASSIGN(auto base_oid, sub.merge_base(entry.commit, *entry.onto));
    const std::string base = base_oid ? base_oid->str() : "";
    CV_TRY_ASSIGN(auto old_commits, sub.commits_oldest_first(base + ".." + entry.commit));
    CV_TRY_ASSIGN(auto conflicts, sub.rebase_onto(base, *entry.onto));
    if (!conflicts.empty()) {
      undo_rebases(out.undo);
      // Conflicts are told as paths from the parent's root: "x.c" in submodule "libs/a" becomes
      // "libs/a/x.c".
      for (const auto& c : conflicts) out.conflicts.push_back(entry.path + "/" + c);
      // These submodules are already back, so the caller gets no list to undo a second time.
      out.undo.clear();
      return out;
    }
    // Entered once the rebase has gone through, so that a later submodule's conflict takes this
    // one back too.
    out.undo.push_back(RebasedSubmodule{entry, entry.commit});
    CV_TRY_ASSIGN(auto new_head, sub.head_oid());
    const std::string tip = new_head ? new_head->str() : "";
    CV_TRY_ASSIGN(auto new_commits, sub.commits_oldest_first(*entry.onto + ".." + tip));
    out.rewrites[entry.path] = commit_map(old_commits, new_commits, tip);
  }
  return out;
}

GitResult<std::vector<std::string>> rebase_with_submodules(const cv::git::Repo& repo, std::string_view onto) {
  // Both ways of the rebase write `onto`'s files over untracked or ignored ones.
  CV_TRY(repo.refuse_rebase_in_the_way(onto));
  return rebase_with_submodules_clear(repo, onto);
}

// Does not ask about files in the way in the parent; a caller that comes here directly must have
// done so.
GitResult<std::vector<std::string>> rebase_with_submodules_clear(const cv::git::Repo& repo, std::string_view onto) {
  // Taken before the rebase changes what the parent records, as it is used afterwards to move
  // submodules along.
  const auto in_step = recorded(repo);
  CV_TRY_ASSIGN(auto base_oid, repo.merge_base("HEAD", onto));
  // Without a common ancestor there is no range to plan from, so the parent is rebased plainly.
  if (!base_oid) return repo.rebase_conflicts(onto);
  const std::string base = base_oid->str();
  CV_TRY_ASSIGN(auto head_oid, repo.head_oid());
  const std::string head = head_oid ? head_oid->str() : "";
  auto plan = replay_submodules(repo, base, head, onto, true);
  if (!plan) return cv::err(GitError::other(plan.error()));
  CV_TRY_ASSIGN(bool merges, repo.has_merges(base + "..HEAD"));
  const bool replays = std::any_of(plan->begin(), plan->end(), [](const SubmoduleReplay& e) { return e.onto.has_value(); });
  // With no planned submodule, or with merges but no submodule that has to move, no gitlink needs
  // rewriting and the ordinary rebase will do. Merges together with a submodule to move are turned
  // down just below.
  if (plan->empty() || (merges && !replays)) {
    CV_TRY_ASSIGN(auto conflicts, repo.rebase_conflicts(onto));
    if (conflicts.empty()) move_along(repo, in_step);
    return conflicts;
  }
  if (merges) return cv::err(GitError::other("the branch has merge commits; rebase it by hand, then bring its submodules in step"));
  CV_TRY_ASSIGN(auto done, rebase_planned(*plan));
  if (!done.conflicts.empty()) return done.conflicts;
  const cv::git::GitlinkRules rules = gitlink_rules(done.rewrites);
  CV_TRY_ASSIGN(auto onto_oid, repo.resolve_commit(onto));
  if (!onto_oid) {
    undo_rebases(done.undo);
    return cv::err(GitError::other(fmt::format("{} is no commit", onto)));
  }
  auto replayed = cv::git::queue::replay(repo, base, "HEAD", onto_oid->str(), rules);
  if (!replayed) return cv::err(std::move(replayed).error());
  if (auto* conflict = std::get_if<cv::git::ReplayOutcome::Conflict>(&replayed->value)) {
    undo_rebases(done.undo);
    return conflict->paths;
  }
  const auto& tip = std::get<cv::git::ReplayOutcome::Replayed>(replayed->value).tip;
  // A replay that ends on the current head leaves nothing to move. Otherwise the branch takes the
  // new tip here, and if that is refused the submodules go back, so that they match the old
  // commits again.
  if (!head_oid || tip != *head_oid) {
    if (auto moved = repo.reset_keep(tip.str()); !moved) {
      undo_rebases(done.undo);
      return cv::err(std::move(moved).error());
    }
  }
  // The planned submodules stand where the rebase put them; the others follow.
  std::set<std::string> planned;
  for (const auto& e : *plan) planned.insert(e.path);
  std::vector<std::pair<std::string, std::string>> others;
  for (const auto& p : in_step)
    if (!planned.count(p.first)) others.push_back(p);
  move_along(repo, others);
  return std::vector<std::string>{};
}

}  // namespace cv::core::submodules
