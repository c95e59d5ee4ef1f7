/*
 * Rewrites the current branch and replays commits elsewhere, or only tells whether a merge or
 * replay would conflict. Dropping, rewording and squashing share one path: rewrite_check vets the
 * commit, a new base for the later commits is chosen or made, replay_after carries them over, and
 * the branch moves as the last step. A refusal or conflict therefore returns before the branch is
 * moved here. The edits hand back the old tip with the new one, which are the two ids
 * move_branch_back takes to undo them.
 */
#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "commit_replay.h"
#include "cv/git/replay.h"
#include "ops_support.h"

namespace cv::git {

namespace {

GitError refusal(std::string_view sentence) { return GitError::other(std::string(sentence)); }

// Moves the branch and leaves index and files alone. That fits rewording and squashing: their
// replacement has the tree of the target commit, so the later commits land on unchanged content.
GitResult<void> reset_soft(const Repo& repo, const std::string& tip) {
  CV_TRY(output(command(repo.root, {"reset", "--soft", "-q", tip})));
  return cv::Ok{};
}

GitResult<Oid> parse_tip(const std::string& text) { return Oid::parse(text); }

}  // namespace

GitResult<RewriteTarget> Repo::rewrite_check(std::string_view commit) const {
  CV_TRY_ASSIGN(auto head, head_oid());
  if (!head) return cv::err(refusal("there are no commits yet"));
  CV_TRY_ASSIGN(auto target, resolve_commit(commit));
  if (!target) return cv::err(GitError::other(fmt::format("no commit {}", commit)));
  // An operation under way is refused before the history is examined, as its own idea of HEAD
  // would clash with a moved branch.
  CV_TRY(refuse_mid_operation());
  CV_TRY_ASSIGN(bool on_branch, is_ancestor(target->str(), head->str()));
  if (!on_branch) return cv::err(refusal("the commit is not on this branch"));
  // The range target..head leaves out the target itself, so the target gets its own merge test:
  // "^2" resolves only where there is a second parent.
  CV_TRY_ASSIGN(auto second_parent, rev_parse_verify(target->str() + "^2"));
  if (second_parent) return cv::err(refusal("the branch has merge commits from there on"));
  CV_TRY_ASSIGN(bool merges, has_merges(fmt::format("{}..{}", target->str(), head->str())));
  if (merges) return cv::err(refusal("the branch has merge commits from there on"));
  return RewriteTarget{std::move(*target), std::move(*head)};
}

// With A-B-C and B dropped, C is replayed from base B onto A, giving A-C'. When the target is HEAD
// nothing is left to replay and the parent becomes the tip.
GitResult<HistoryEdit> Repo::drop_commit(std::string_view commit) const {
  CV_TRY_ASSIGN(auto at, rewrite_check(commit));
  CV_TRY_ASSIGN(auto parent, rev_parse_verify(at.target.str() + "^"));
  if (!parent) return cv::err(refusal("the first commit cannot be dropped"));
  CV_TRY_ASSIGN(auto tip_text, replay_after(at.target.str(), at.head.str(), parent->str()));
  CV_TRY_ASSIGN(auto tip, parse_tip(tip_text));
  // The content changes here, so the files must follow the branch; a soft reset would leave the
  // dropped change staged.
  CV_TRY(move_branch_keep(tip.str(), "dropping"));
  return HistoryEdit{std::move(tip), std::move(at.head), std::nullopt};
}

GitResult<HistoryEdit> Repo::reword_commit(std::string_view commit,
                                           std::string_view message) const {
  if (trim(message).empty()) return cv::err(refusal("a commit needs a message"));
  CV_TRY_ASSIGN(auto at, rewrite_check(commit));
  // An empty parent is passed on, not refused: unlike dropping, rewording works on the first
  // commit too.
  CV_TRY_ASSIGN(auto parent, rev_parse_verify(at.target.str() + "^"));
  CV_TRY_ASSIGN(auto tree, tree_of(at.target.str()));
  CV_TRY_ASSIGN(auto replacement, queue::commit_like(*this, at.target.str(), tree.str(), parent,
                                                     std::string(message)));
  CV_TRY_ASSIGN(auto tip_text, replay_after(at.target.str(), at.head.str(), replacement.str()));
  CV_TRY_ASSIGN(auto tip, parse_tip(tip_text));
  CV_TRY(reset_soft(*this, tip.str()));
  return HistoryEdit{std::move(tip), std::move(at.head), std::move(replacement)};
}

// With G-P-T-D and T squashed, the replacement R is modelled on P, has T's tree and sits on G; D
// is then replayed from T onto R, giving G-R-D'. T's tree already holds the changes of both
// commits, so no merge is needed to combine them.
GitResult<HistoryEdit> Repo::squash_into_parent(std::string_view commit) const {
  CV_TRY_ASSIGN(auto at, rewrite_check(commit));
  CV_TRY_ASSIGN(auto parent, rev_parse_verify(at.target.str() + "^"));
  if (!parent) return cv::err(refusal("there is no commit before it"));
  // rewrite_check looks at the target and what follows it, not at the parent. The replacement gets
  // one parent, so folding into a merge would lose the other side.
  CV_TRY_ASSIGN(auto parent_merge, rev_parse_verify(parent->str() + "^2"));
  if (parent_merge) return cv::err(refusal("the commit before it is a merge"));
  // Empty when the parent is the first commit; the replacement then becomes the first one.
  CV_TRY_ASSIGN(auto grandparent, rev_parse_verify(parent->str() + "^"));
  CV_TRY_ASSIGN(auto tree, tree_of(at.target.str()));
  CV_TRY_ASSIGN(auto replacement, queue::commit_like(*this, parent->str(), tree.str(),
                                                     grandparent, std::nullopt));
  CV_TRY_ASSIGN(auto tip_text, replay_after(at.target.str(), at.head.str(), replacement.str()));
  CV_TRY_ASSIGN(auto tip, parse_tip(tip_text));
  CV_TRY(reset_soft(*this, tip.str()));
  return HistoryEdit{std::move(tip), std::move(at.head), std::move(replacement)};
}

// Moves branch, index and files together, and git stops if that would touch a file with
// uncommitted changes.
GitResult<void> Repo::move_branch_keep(std::string_view commit, std::string_view doing) const {
  // reset reads no "--end-of-options": it gets the object id.
  CV_TRY_ASSIGN(auto to, ops::resolve_for_command(*this, commit));
  // reset --keep writes the files the commit tracks over ignored ones.
  CV_TRY(refuse_checkout_in_the_way(to.str(), doing));
  auto moved = output(command(root, {"reset", "--keep", "-q", to.str()}));
  if (moved.ok()) return cv::Ok{};
  if (const auto* f = moved.error().as<GitError::Failed>()) {
    // Only a failure with one of these words on stderr is retold as uncommitted changes; other
    // failures go up as git gave them.
    if (f->stderr_text.find("overwritten") != std::string::npos ||
        f->stderr_text.find("Cannot") != std::string::npos)
      return cv::err(refusal("uncommitted changes are in the way: commit or set them aside first"));
  }
  return cv::err(std::move(moved).error());
}

// The ids are compared as text, so expected must be the full id. A commit made since the edit
// changes HEAD and stops the undo, which would otherwise take that commit off the branch.
GitResult<void> Repo::move_branch_back(std::string_view expected, std::string_view target) const {
  CV_TRY_ASSIGN(auto head, head_oid());
  if (!head || head->str() != expected) return cv::err(refusal("the branch has moved on since"));
  return move_branch_keep(target, "undoing");
}

std::vector<std::string> Repo::ancestors_only(std::string_view tip,
                                              const std::vector<std::string>& commits) const {
  std::vector<std::string> kept;
  // Input order and duplicates are kept.
  for (const auto& c : commits)
    if (is_ancestor_of(c, tip)) kept.push_back(c);
  return kept;
}

// Three-way merge without touching index or files: the result is the merged tree, or an empty
// optional when the two sides conflict.
GitResult<std::optional<Oid>> Repo::replay_tree(const Oid& base, const Oid& head,
                                                const Oid& onto) const {
  // Nothing changed on the onto side, so the merge could only give head.
  if (base == onto) return std::optional<Oid>{head};
  // "merge-tree --merge-base=" needs git 2.40; the same merge is expressed by
  // structure instead: onto and head become children of one base commit, so
  // that commit is their merge base.
  CV_TRY_ASSIGN(auto base_commit, ops::product_commit(*this, base, {}, "replay base"));
  CV_TRY_ASSIGN(auto head_commit, ops::product_commit(*this, head, {base_commit}, "replay head"));
  CV_TRY_ASSIGN(auto onto_commit, ops::product_commit(*this, onto, {base_commit}, "replay onto"));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"merge-tree", "--write-tree", "--no-messages",
                                               onto_commit.str(), head_commit.str()})));
  // merge-tree exits with 1 for conflicts; other non-zero codes are real failures and must not
  // pass for a conflict.
  if (r.code && *r.code == 1) return std::optional<Oid>{};
  if (!r.success()) return cv::err(ops::failed_as("merge-tree", r));
  std::string text = lossy(r.out);
  auto lines = collect_lines(text);
  // The id of the written tree is the first line of the output.
  CV_TRY_ASSIGN(auto tree, Oid::parse(lines.empty() ? std::string() : lines.front()));
  return std::optional<Oid>{std::move(tree)};
}

GitResult<std::vector<std::string>> Repo::merge_conflicts(std::string_view theirs,
                                                          std::string_view ours) const {
  CV_TRY(refuse_option_like("a revision", theirs));
  CV_TRY(refuse_option_like("a revision", ours));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"merge-tree", "--write-tree", "--name-only",
                                               "--no-messages", kEndOfOptions, ours, theirs})));
  if (r.success()) return std::vector<std::string>{};
  if (r.code && *r.code == 1) return parse_merge_conflicts(lossy(r.out));
  return cv::err(ops::failed_as("merge-tree", r));
}

// Replays the one commit, from its parent as base, and keeps only the conflicting paths; no ref is
// moved here.
GitResult<std::vector<std::string>> Repo::replay_conflicts(std::string_view commit,
                                                         std::string_view onto) const {
  // A replay that fails is reported, never read as "no conflicts".
  CV_TRY(refuse_option_like("a commit", commit));
  CV_TRY_ASSIGN(auto outcome,
                queue::replay_with_defaults(*this, fmt::format("{}^", commit), commit, onto));
  if (auto* conflict = std::get_if<ReplayOutcome::Conflict>(&outcome.value))
    return std::move(conflict->paths);
  return std::vector<std::string>{};
}

GitResult<std::string> Repo::replay_after(std::string_view base, std::string_view head,
                                          std::string_view onto) const {
  // No commits follow the base, so the new base is itself the tip.
  if (base == head) return std::string(onto);
  CV_TRY_ASSIGN(auto outcome, queue::replay_with_defaults(*this, base, head, onto));
  if (auto* done = std::get_if<ReplayOutcome::Replayed>(&outcome.value)) return done->tip.str();
  const auto& conflict = std::get<ReplayOutcome::Conflict>(outcome.value);
  // The subject only serves the message: if it cannot be read, the conflict is still reported,
  // with empty quotes.
  auto subject = run(root, {"log", "-1", "--format=%s", kEndOfOptions, conflict.commit, "--"});
  return cv::err(GitError::other(fmt::format("\u201c{}\u201d builds on it: they conflict in {}",
                                             subject.ok() ? *subject : std::string(),
                                             ops::join(conflict.paths, ", "))));
}

// Without a start the branch must exist and the copy goes on its tip; with a start the branch must
// be new and the copy goes on that point.
GitResult<Oid> Repo::copy_commit_to_branch(std::string_view commit, std::string_view branch,
                                           std::optional<std::string_view> start) const {
  CV_TRY(refuse_option_like("a commit", commit));
  CV_TRY(refuse_option_like("a branch name", branch));
  if (start) CV_TRY(refuse_option_like("a start point", *start));
  CV_TRY_ASSIGN(auto parent, rev_parse_verify(fmt::format("{}^", commit)));
  if (!parent) return cv::err(GitError::other("a first commit cannot be copied"));
  if (!output(command(root, {"check-ref-format", "--branch", branch})).ok())
    return cv::err(GitError::other(fmt::format("{} is no branch name", branch)));
  // The full ref name keeps a tag or remote branch of the same name from being taken for the
  // branch.
  const std::string ref = fmt::format("refs/heads/{}", branch);
  CV_TRY_ASSIGN(auto tip, rev_parse_verify(ref));
  // The tip the replay was built on, handed to update_ref along with the new one; it stays empty
  // for a new branch.
  std::optional<Oid> expected;
  std::string onto;
  if (!start) {
    if (!tip) return cv::err(GitError::other(fmt::format("there is no branch {}", branch)));
    expected = tip;
    onto = tip->str();
  } else {
    if (tip) return cv::err(GitError::other(fmt::format("a branch {} exists already", branch)));
    CV_TRY_ASSIGN(auto s, rev_parse_verify(*start));
    if (!s) return cv::err(GitError::other(fmt::format("{} does not exist", *start)));
    onto = s->str();
  }
  // Only the ref is moved below, so a checkout holding this branch would keep the files and index
  // of the old tip.
  CV_TRY_ASSIGN(auto holder, checkout_of(branch));
  if (holder)
    return cv::err(GitError::other(fmt::format(
        "{} is checked out; switch to it and take the commit from there", branch)));
  CV_TRY_ASSIGN(auto outcome, queue::replay_with_defaults(*this, parent->str(), commit, onto));
  if (auto* conflict = std::get_if<ReplayOutcome::Conflict>(&outcome.value))
    return cv::err(GitError::other(
        fmt::format("it conflicts with {} in {}", branch, ops::join(conflict->paths, ", "))));
  Oid made = std::get<ReplayOutcome::Replayed>(outcome.value).tip;
  // The ref is written after the replay succeeded, so a conflict neither moves nor creates a
  // branch.
  CV_TRY(update_ref(ref, made, expected));
  return made;
}

}  // namespace cv::git
