/*
 * Runs Repo's gitlink, range, rebase and branch-moving calls on small repositories built for each
 * test, and compares the answers with what git reports for the same repository.
 * parse_raw_diff_line needs no repository and is fed handwritten lines. Many calls return either a
 * value or a GitError, so a leading * takes success for granted and reads the answer, while the
 * failure paths look at the error itself.
 */
#include "cv/git/index_ops.h"

#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST_F(GitTest, GitlinksOfTheIndexATreeAndAChange) {
  auto super = testing::submodule_repo(tmp.path());
  std::string sub_commit = testing::rev(super / "sub", "HEAD");
  testing::UntouchedIndex guard(super);
  auto repo = testing::open_repo(super);

  EXPECT_EQ(*repo.index_gitlink("sub"), std::optional<std::string>(sub_commit));
  // A path that is not a gitlink is a successful answer holding nullopt, not an error; the *
  // removes the outer result and leaves the inner optional to compare.
  EXPECT_EQ(*repo.index_gitlink("top.txt"), std::nullopt);
  EXPECT_THAT(*repo.index_gitlinks(), ElementsAre(GitlinkPair{"sub", sub_commit}));
  EXPECT_EQ(*repo.tree_gitlink("HEAD", "sub"), std::optional<std::string>(sub_commit));
  // A tree that cannot be resolved also reads as "no gitlink here" and not as a failure.
  EXPECT_EQ(*repo.tree_gitlink("no-such-tree", "sub"), std::nullopt);
  EXPECT_THAT(*repo.changed_gitlinks("HEAD~1", "HEAD"), ElementsAre(GitlinkPair{"sub", sub_commit}));
  EXPECT_THAT(*repo.changed_gitlinks("HEAD", "HEAD~1"), ElementsAre()) << "a removal is not listed";

  auto fresh = testing::linear_repo(tmp / "plain", 1);
  EXPECT_THAT(*testing::open_repo(fresh).index_gitlinks(), ElementsAre());
}

TEST(RawDiffLine, OnlyGitlinksAfterTheChangeAreRead) {
  // In a raw diff line the modes and hashes stand as old, then new. Here a is the old commit and b
  // the new one, so a result holding a would mean the wrong side was read. Mode 160000 marks a
  // gitlink.
  std::string a(40, 'a'), b(40, 'b');
  EXPECT_EQ(parse_raw_diff_line(":160000 160000 " + a + " " + b + " M\tsub"),
            (GitlinkPair{"sub", b}));
  EXPECT_EQ(parse_raw_diff_line(":000000 160000 " + a + " " + b + " A\tnew"),
            (GitlinkPair{"new", b}));
  // The mode after the change decides: 000000 means the path is gone, although it was a gitlink
  // before.
  EXPECT_EQ(parse_raw_diff_line(":160000 000000 " + a + " " + b + " D\tgone"), std::nullopt);
  EXPECT_EQ(parse_raw_diff_line(":100644 100644 " + a + " " + b + " M\tfile"), std::nullopt);
  // A line cut off after the first hash gives nullopt.
  EXPECT_EQ(parse_raw_diff_line(":160000 160000 " + a), std::nullopt);
}

TEST_F(GitTest, RebaseOntoReportsConflictsAndNeverStaysInProgress) {
  auto dir = testing::merge_conflict_repo(tmp / "r");
  testing::git(dir, {"switch", "-q", "other"});
  auto repo = testing::open_repo(dir);
  std::string before = testing::rev(dir, "HEAD");

  // The commits after main~1 are replayed onto main. A conflict is a successful result listing the
  // paths; HEAD must be back at its old commit and the rebase state directory gone.
  auto conflicts = repo.rebase_onto("main~1", "main");
  ASSERT_TRUE(conflicts) << conflicts.error().message();
  EXPECT_THAT(*conflicts, ElementsAre("conflict.txt"));
  EXPECT_EQ(testing::rev(dir, "HEAD"), before);
  EXPECT_FALSE(fs::exists(dir / ".git" / "rebase-merge"));

  // A base that does not exist is a GitError, which keeps it apart from a rebase that merely
  // conflicted.
  auto bad = repo.rebase_onto("main~1", "no-such-base");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().as<GitError::Failed>(), nullptr);
  EXPECT_EQ(bad.error().as<GitError::Failed>()->command, "rebase --onto");

  testing::git(dir, {"switch", "-q", "main"});
  // This branch leaves main before its last commit and adds an unrelated file, so the replay has
  // nothing to conflict with. Its single commit then sits directly on main, which makes HEAD~1
  // equal to main.
  testing::git(dir, {"switch", "-q", "-c", "clean", "main~1"});
  testing::commit_file(dir, "else.txt", "e\n", "else");
  EXPECT_THAT(*repo.rebase_onto("main~1", "main"), ElementsAre());
  EXPECT_EQ(testing::rev(dir, "HEAD~1"), testing::rev(dir, "main"));
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, HistoryQuestionsOfRanges) {
  auto dir = testing::merge_conflict_repo(tmp / "r");
  testing::git(dir, {"switch", "-q", "-c", "merged"});
  EXPECT_NE(testing::git_raw(dir, {"merge", "--no-edit", "other"}).code, 0);
  // The merge stopped on a conflict, so the commit below concludes it with two parents while the
  // marker lines stay in the file.
  testing::write_file(dir / "conflict.txt", "<<<<<<< a\nx\n=======\ny\n>>>>>>> b\n");
  testing::git(dir, {"commit", "-q", "-am", "merge with markers left"});
  // This edit is left uncommitted to give has_tracked_changes something to find. The whitespace
  // check still reports the file, since it compares two commits.
  testing::write_file(dir / "conflict.txt", "edited\n");
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  EXPECT_TRUE(*repo.has_tracked_changes());
  EXPECT_TRUE(*repo.has_merges("main..merged"));
  EXPECT_FALSE(*repo.has_merges("merged..merged"));
  EXPECT_THAT(*repo.commits_oldest_first("merged..merged"), ElementsAre());
  EXPECT_THAT(*repo.commits_oldest_first("main~1..main"), ElementsAre(testing::rev(dir, "main")));
  EXPECT_THAT(*repo.whitespace_check("main", "merged"), ElementsAre("conflict.txt"));
  EXPECT_THAT(*repo.branches_at(testing::rev(dir, "main")), ElementsAre("main"));
  EXPECT_TRUE(repo.is_ancestor_of("main", "merged"));
  // A commit counts as its own ancestor, and an unknown revision below yields false.
  EXPECT_TRUE(repo.is_ancestor_of("main", "main"));
  EXPECT_FALSE(repo.is_ancestor_of("no-such", "main"));
  EXPECT_FALSE(repo.ref_on_remote("main"));
  EXPECT_FALSE(*testing::open_repo(testing::linear_repo(tmp / "clean", 1)).has_tracked_changes());
}

TEST_F(GitTest, BranchMovingOperations) {
  auto dir = testing::linear_repo(tmp / "r", 2);
  // "ahead" keeps the second commit while the reset moves the current branch back by one, which is
  // what makes a fast-forward possible.
  testing::git(dir, {"branch", "ahead"});
  testing::git(dir, {"reset", "-q", "--hard", "HEAD~1"});
  auto repo = testing::open_repo(dir);
  ASSERT_TRUE(repo.merge_ff_only_quiet("ahead"));
  EXPECT_EQ(testing::rev(dir, "HEAD"), testing::rev(dir, "ahead"));
  ASSERT_TRUE(repo.reset_hard("HEAD~1"));
  EXPECT_FALSE(fs::exists(dir / "file2.txt"));
  ASSERT_TRUE(repo.checkout_detach("ahead"));
  // With -q, symbolic-ref exits with 1 when HEAD is detached.
  EXPECT_EQ(testing::git_raw(dir, {"symbolic-ref", "-q", "HEAD"}).code, 1);
  EXPECT_FALSE(repo.reset_hard("no-such-rev"));
  testing::expect_fsck_clean(dir);
}

}  // namespace
}  // namespace cv::git
