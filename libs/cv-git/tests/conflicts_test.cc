/*
 * Runs merges, cherry-picks, reverts and conflict resolution of Repo on small real repositories
 * and checks both the returned value and what is left on disk. A stop at conflicts counts as
 * success: the value lists the conflicted paths and in_progress names the open operation, while a
 * refusal or a failed git command comes back as an error. The fixture's git helpers build each
 * history, and abort_op closes a stopped merge before the same repository is used for another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/git/repo.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Gives success a text too, so one EXPECT_EQ checks a refusal's wording and still prints something
// readable if the call unexpectedly succeeds.
std::string text_of(const GitResult<void>& r) { return r ? "(ok)" : r.error().message(); }

TEST_F(GitTest, MergeStartsFinishOrStopAtConflicts) {
  auto path = testing::merge_conflict_repo(tmp / "r");
  Repo repo{path};
  // This branch sits on main's own parent, so merging it brings in nothing: the list is empty and
  // no merge is opened.
  testing::git(path, {"branch", "behind", "HEAD~1"});
  auto contained = repo.merge("behind");
  ASSERT_TRUE(contained) << contained.error().message();
  EXPECT_TRUE(contained->empty());
  EXPECT_FALSE(repo.in_progress().value());

  auto stopped = repo.merge("other");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_THAT(*stopped, ElementsAre("conflict.txt"));
  EXPECT_EQ(repo.in_progress().value(), InProgress::Merge);
  // The stopped merge has to be closed first, or the next call would fail because of it and not
  // because of the unknown revision.
  ASSERT_TRUE(repo.abort_op());

  auto bad = repo.merge("nosuch");
  ASSERT_FALSE(bad);
  auto* f = bad.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr);
  // The recorded command omits the leading git. The --end-of-options in it is what makes git read
  // a following --abort as a name to look up.
  EXPECT_EQ(f->command, "merge --no-edit --end-of-options nosuch");
  EXPECT_FALSE(f->stderr_text.empty());
  // A revision that looks like an option is still a revision.
  EXPECT_FALSE(repo.merge("--abort"));
}

TEST_F(GitTest, CherryPickSkipsAPickAlreadyOnTheBranch) {
  auto path = testing::linear_repo(tmp / "r", 2);
  testing::git(path, {"switch", "-q", "-c", "side", "HEAD~1"});
  // Commit 2 also added a line to f.txt, so the two patches differ. Picking this one onto main
  // comes out empty because main already holds file2.txt with the same content.
  testing::commit_file(path, "file2.txt", "2\n", "same change as commit 2");
  std::string dup = testing::git(path, {"rev-parse", "HEAD"});
  testing::commit_file(path, "side.txt", "s\n", "side only");
  std::string side = testing::git(path, {"rev-parse", "HEAD"});
  testing::git(path, {"switch", "-q", "main"});
  Repo repo{path};
  EXPECT_TRUE(repo.cherry_pick({}).value().empty());
  // The empty pick comes first, so the call has to get past it and still take the second one,
  // which becomes main's tip.
  auto r = repo.cherry_pick({dup, side});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "-1", "--format=%s"}), "side only");

  // Only picks already on the branch: nothing taken, and told so.
  const std::string head = testing::git(path, {"rev-parse", "HEAD"});
  auto none = repo.cherry_pick({dup});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "its change is already on this branch, so nothing was cherry-picked");
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), head);
  EXPECT_FALSE(repo.in_progress().value());
  // Two of them, one after the other: both skipped, nothing left under way.
  testing::git(path, {"switch", "-q", "-c", "twice", "side~2"});
  // This commit has the same parent and tree as dup; the different message guarantees it a
  // different id, so two separate commits are picked below.
  testing::commit_file(path, "file2.txt", "2\n", "the same change again");
  const std::string again = testing::git(path, {"rev-parse", "HEAD"});
  testing::git(path, {"switch", "-q", "main"});
  auto both = repo.cherry_pick({dup, again});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "their changes are already on this branch, so nothing was cherry-picked");
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), head);
  EXPECT_FALSE(repo.in_progress().value());
}

TEST_F(GitTest, CherryPickOfThreeStopsAtTheConflictingSecond) {
  auto path = testing::merge_conflict_repo(tmp / "r");
  // The branch starts at the base commit, where conflict.txt still reads "base". Its second commit
  // therefore clashes with main's "mine", while the first only adds a.txt and applies cleanly.
  testing::git(path, {"switch", "-q", "-c", "three", "main~1"});
  testing::commit_file(path, "a.txt", "a\n", "first");
  testing::commit_file(path, "conflict.txt", "third side\n", "second");
  testing::commit_file(path, "b.txt", "b\n", "third");
  testing::git(path, {"switch", "-q", "main"});
  Repo repo{path};
  auto r = repo.cherry_pick({"three~2", "three~1", "three"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(*r, ElementsAre("conflict.txt"));
  EXPECT_EQ(repo.in_progress().value(), InProgress::CherryPick);
}

TEST_F(GitTest, RevertRefusesAMergeCommit) {
  auto path = testing::linear_repo(tmp / "r", 1);
  testing::git(path, {"switch", "-q", "-c", "side"});
  testing::commit_file(path, "s.txt", "s\n", "side");
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "m.txt", "m\n", "main");
  testing::git(path, {"merge", "-q", "--no-edit", "side"});
  Repo repo{path};
  std::string head = testing::git(path, {"rev-parse", "HEAD"});
  // HEAD has two parents here, since both branches gained a commit after the fork. The call must
  // refuse without moving HEAD.
  auto r = repo.revert("HEAD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a merge commit cannot be reverted here");
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), head);
  // HEAD~1 follows the first parent to the commit that added m.txt, so reverting it deletes that
  // file.
  auto plain = repo.revert("HEAD~1");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_TRUE(plain->empty());
  EXPECT_FALSE(fs::exists(path / "m.txt"));
}

TEST_F(GitTest, MineIsOursInAMergeAndTheirsInARebase) {
  auto merge_path = testing::stopped_merge_repo(tmp / "m");
  Repo merge{merge_path};
  // The flag true keeps the user's own version. In a merge that is git's "ours", the checked-out
  // branch.
  ASSERT_TRUE(merge.resolve_conflict("conflict.txt", true));
  EXPECT_EQ(testing::read_file(merge_path / "conflict.txt"), "mine\n");
  EXPECT_TRUE(merge.conflicted_paths().value().empty());

  auto rebase_path = testing::stopped_rebase_repo(tmp / "rb");
  Repo rebase{rebase_path};
  // A rebase replays feature's commits on top of main, so git's "ours" is main and the user's
  // version is "theirs". The same flag must therefore pick the other side.
  ASSERT_TRUE(rebase.resolve_conflict("shared.txt", true));
  EXPECT_EQ(testing::read_file(rebase_path / "shared.txt"), "feature\n");
  EXPECT_EQ(text_of(rebase.resolve_conflict("shared.txt", true)), "shared.txt is not in conflict");
}

TEST_F(GitTest, KeepingTheDeletingSideRemovesTheFile) {
  auto path = testing::init_repo(tmp / "r");
  testing::commit_file(path, "*.txt", "base\n", "base");
  testing::commit_file(path, "plain.txt", "p\n", "plain");
  testing::git(path, {"switch", "-q", "-c", "other"});
  // Without the literal prefix git would expand the star and delete plain.txt as well.
  testing::git(path, {"rm", "-q", "--", ":(literal)*.txt"});
  testing::git(path, {"commit", "-q", "-m", "delete"});
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "*.txt", "changed\n", "change");
  Repo repo{path};
  // One side deleted the file and the other changed it, so git has no content to offer for the
  // deleting side; keeping that side means removing the file.
  ASSERT_THAT(repo.merge("other").value(), ElementsAre("*.txt"));
  ASSERT_TRUE(repo.resolve_conflict("*.txt", false));
  EXPECT_FALSE(fs::exists(path / "*.txt"));
  EXPECT_TRUE(fs::exists(path / "plain.txt"));  // "*" matched only itself
  ASSERT_TRUE(repo.abort_op());
  ASSERT_THAT(repo.merge("other").value(), ElementsAre("*.txt"));
  ASSERT_TRUE(repo.resolve_conflict("*.txt", true));
  EXPECT_EQ(testing::read_file(path / "*.txt"), "changed\n");
  EXPECT_TRUE(repo.conflicted_paths().value().empty());
}

TEST_F(GitTest, StageResolvedRefusesBlocksThenLeavesPlainChanges) {
  auto path = testing::init_repo(tmp / "r");
  testing::commit_file(path, "f.txt", "base\n", "base");
  testing::write_file(path / "f.txt", "stashed\n");
  testing::git(path, {"stash", "-q"});
  testing::commit_file(path, "f.txt", "committed\n", "change");
  // Applying the stash conflicts and exits non-zero, which the git helper would count as a test
  // failure. It leaves f.txt unmerged with no merge or rebase open.
  EXPECT_NE(testing::git_raw(path, {"stash", "apply"}).code, 0);
  Repo repo{path};
  EXPECT_EQ(text_of(repo.stage_resolved()), "conflicts are left in f.txt");
  testing::write_file(path / "f.txt", "settled\n");
  ASSERT_TRUE(repo.stage_resolved());
  auto st = repo.status().value();
  ASSERT_EQ(st.entries.size(), 1u);
  EXPECT_EQ(st.entries[0].path, "f.txt");
  EXPECT_FALSE(st.entries[0].unmerged);
  // A dot in x means the index equals HEAD, and M in y means the edit is only in the work tree.
  // The conflict is cleared without leaving "settled" staged.
  EXPECT_EQ(st.entries[0].x, '.');
  EXPECT_EQ(st.entries[0].y, 'M');
  // Nothing unmerged: nothing to stage, and the user's staging is left alone.
  testing::git(path, {"add", "f.txt"});
  ASSERT_TRUE(repo.stage_resolved());
  EXPECT_EQ(repo.status().value().entries[0].x, 'M');
  testing::expect_fsck_clean(path);
}

}  // namespace
}  // namespace cv::git
