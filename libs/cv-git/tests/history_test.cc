/*
 * Checks Repo's history queries (logs, changed files, patch ids, missing commits, blame, reflog)
 * against small repositories built with git. Each test first finishes its commits and file edits,
 * then creates the UntouchedIndex guard, and only then opens the repo and queries it. That order
 * matters because the setup's own git commands write the index. Expected ids are asked of git at
 * run time instead of being hard-coded.
 */
#include "cv/git/history.h"

#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
namespace fs = std::filesystem;

TEST_F(GitTest, LogListsNewestFirstWithinTheLimit) {
  auto dir = testing::linear_repo(tmp / "r", 3);
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  auto two = repo.log("HEAD", 2);
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_THAT(*two, SizeIs(2));
  EXPECT_EQ((*two)[0].subject, "commit 3");
  EXPECT_EQ((*two)[0].sha, testing::rev(dir, "HEAD"));
  EXPECT_EQ((*two)[1].author_email, "author@example.org");
  // A range that holds no commits is a success with an empty list, unlike the unknown branch
  // below, which is an error.
  EXPECT_THAT(*repo.log("HEAD..HEAD", 10), ElementsAre());
  // The base is excluded: of three commits, HEAD~2..HEAD leaves 3 and 2, below the limit of 5. Git
  // formats the expected lines itself, so the length of the short ids always agrees.
  EXPECT_THAT(*repo.short_log(std::string_view("HEAD~2"), "HEAD", 5),
              ElementsAre(testing::git(dir, {"log", "-1", "--format=%h commit 3"}),
                          testing::git(dir, {"log", "-1", "--format=%h commit 2", "HEAD~1"})));
  EXPECT_EQ(*repo.last_message("HEAD~1"), "commit 2");
  EXPECT_FALSE(repo.log("no-such-branch", 5));
}

TEST_F(GitTest, LogFilesKeepsNonAsciiNamesUnquoted) {
  auto dir = testing::non_ascii_repo(tmp / "r");
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  auto text = repo.log_files("HEAD", 5);
  ASSERT_TRUE(text) << text.error().message();
  // With its default core.quotePath, git would print this name in quotes with octal escapes. The
  // expected text also pins the separator byte before the file list and the absence of a trailing
  // newline.
  EXPECT_EQ(*text, "\x1e\n\n" + testing::kNonAsciiName);
}

TEST_F(GitTest, ChangedFilesOfRootRenameAndBinaryCommits) {
  auto dir = testing::init_repo(tmp / "r");
  testing::write_file(dir / "a.txt", "1\n2\n3\n");
  // The explicit length is needed: built from the bare literal, the string would end at the
  // leading NUL and be empty. That NUL is also what makes git treat the file as binary.
  testing::write_file(dir / "b.bin", std::string("\0\1\2", 3));
  testing::git(dir, {"add", "-A"});
  testing::git(dir, {"commit", "-q", "-m", "root"});
  testing::git(dir, {"mv", "a.txt", "moved.txt"});
  testing::write_file(dir / "b.bin", std::string("\0\3", 2));
  testing::git(dir, {"commit", "-q", "-am", "move"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  auto root = repo.changed_files_of("HEAD~1");
  ASSERT_TRUE(root) << root.error().message();
  // The root commit has no parent, yet its files are listed as added. Binary files have no line
  // counts and come back as 0 and 0.
  EXPECT_THAT(*root, ElementsAre(ChangedFile{"a.txt", "A", 3, 0}, ChangedFile{"b.bin", "A", 0, 0}));
  auto moved = repo.changed_files_of("HEAD");
  ASSERT_TRUE(moved) << moved.error().message();
  // A rename is reported as two entries, a deletion of 3 lines and an addition of 3, in path
  // order.
  EXPECT_THAT(*moved, ElementsAre(ChangedFile{"a.txt", "D", 0, 3}, ChangedFile{"b.bin", "M", 0, 0},
                                  ChangedFile{"moved.txt", "A", 3, 0}));
}

TEST_F(GitTest, PatchIdsSurviveARebaseAndMissingCommitsSkipPickedOnes) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::git(dir, {"switch", "-q", "-c", "other"});
  testing::commit_file(dir, "x.txt", "x\n", "x");
  testing::commit_file(dir, "y.txt", "y\n", "y");
  testing::git(dir, {"switch", "-q", "main"});
  // Commit m gives the picked x another parent, so the two x commits differ in id while their
  // diffs stay the same.
  testing::commit_file(dir, "m.txt", "m\n", "m");
  testing::git(dir, {"cherry-pick", "other~1"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  EXPECT_THAT(*repo.patch_ids({}), ElementsAre());
  std::string original = testing::rev(dir, "other~1"), picked = testing::rev(dir, "HEAD");
  auto ids = repo.patch_ids({original, picked});
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_THAT(*ids, SizeIs(2));
  EXPECT_EQ((*ids)[0].first, original);
  EXPECT_EQ((*ids)[1].first, picked);
  EXPECT_EQ((*ids)[0].second, (*ids)[1].second);

  // "other" has x and y beyond main, but main already carries x's change under another id, so only
  // y is missing.
  auto missing = repo.missing_commits("other", 10);
  ASSERT_TRUE(missing) << missing.error().message();
  ASSERT_THAT(*missing, SizeIs(1));
  EXPECT_EQ((*missing)[0].subject, "y");
  EXPECT_THAT(*repo.missing_commits("other", 0), ElementsAre());
}

TEST_F(GitTest, BlameFindsTheLastChangeAndMarksUncommittedLines) {
  auto dir = testing::linear_repo(tmp / "r", 3);
  testing::write_file(dir / "f.txt", "line 1\nline 2\nchanged\n");
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  auto line2 = repo.blame_lines("HEAD", "f.txt", 2);
  ASSERT_TRUE(line2) << line2.error().message();
  EXPECT_EQ(*line2, std::optional<std::string>(testing::rev(dir, "HEAD~1")));
  EXPECT_FALSE(repo.blame_lines("HEAD", "f.txt", 99)) << "beyond the end is git's error";

  auto range = review::blame_range(repo, "f.txt", 1, 3);
  ASSERT_TRUE(range) << range.error().message();
  EXPECT_THAT(*range, ElementsAre(BlameRecord{1, testing::rev(dir, "HEAD~2")},
                                  BlameRecord{2, testing::rev(dir, "HEAD~1")},
                                  BlameRecord{3, std::string(40, '0')}));
}

TEST_F(GitTest, ReflogTellsRenamesAndRecentHeads) {
  auto dir = testing::linear_repo(tmp / "r", 2);
  testing::git(dir, {"branch", "old"});
  testing::git(dir, {"branch", "-m", "old", "new"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  // Only "new" has a reflog that records the rename from "old". A branch without such an entry and
  // a branch that does not exist both give false.
  EXPECT_TRUE(repo.reflog_subjects("new", "old"));
  EXPECT_FALSE(repo.reflog_subjects("main", "old"));
  EXPECT_FALSE(repo.reflog_subjects("absent", "old"));
  EXPECT_TRUE(repo.made_here("main", "HEAD~1"));
  EXPECT_FALSE(repo.made_here("main", "no-such-rev"));
  EXPECT_FALSE(repo.made_here("absent", "HEAD"));
}

}  // namespace
}  // namespace cv::git
