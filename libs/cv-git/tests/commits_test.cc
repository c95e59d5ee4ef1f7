#include "cv/git/commits.h"

#include <functional>

#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string staged_names(const fs::path& dir) {
  return testing::git(dir, {"diff", "--cached", "--name-only"});
}

TEST_F(GitTest, CommitPathsTakesOnlyTheChosenPathsAndKeepsOtherStagedChanges) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::write_file(dir / "staged.txt", "staged\n");
  testing::git(dir, {"add", "staged.txt"});
  testing::write_file(dir / "*.txt", "a star\n");
  testing::write_file(dir / "f.txt", "changed\n");
  auto repo = testing::open_repo(dir);

  {
    testing::UntouchedIndex guard(dir);
    EXPECT_EQ(testing::error_text(repo.commit_paths("nothing chosen", {})),
              "there are no files chosen to commit");
  }
  auto head = repo.commit_paths("only the star", {"*.txt"});
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->str(), testing::rev(dir, "HEAD"));
  EXPECT_EQ(testing::git(dir, {"show", "--format=", "--name-only", "HEAD"}), "*.txt");
  EXPECT_EQ(staged_names(dir), "staged.txt");
  EXPECT_EQ(testing::git(dir, {"diff", "--name-only"}), "f.txt");

  auto all = repo.commit_all("everything", true);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "");
  testing::expect_fsck_clean(dir);
}

// Git gives its reason for making no commit on standard output; the error
// must carry it.
TEST_F(GitTest, ACommitWithNothingToCommitSaysWhy) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::write_file(dir / "other.txt", "left out\n");
  auto repo = testing::open_repo(dir);
  struct Case {
    const char* name;
    GitResult<Oid> result;
    const char* reason;
  };
  Case cases[] = {
      {"nothing staged, nothing added", repo.commit_all("none", false), "nothing added to commit"},
      {"an unchanged path", repo.commit_paths("none", {"f.txt"}), "nothing added to commit"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_THAT(c.result.error().message(), HasSubstr("failed (exit status 1): On branch")) << c.name;
    EXPECT_THAT(c.result.error().message(), HasSubstr(c.reason)) << c.name;
  }
}

// A folder holding a repository of its own with no commit fails git's add
// of the whole commit; the refusal names it before git runs, and a commit
// that leaves it out, or once it has a commit, goes through.
TEST_F(GitTest, ACommitOverARepositoryOfItsOwnWithNoCommitSaysSoFirst) {
  auto dir = testing::init_repo(tmp / "r");
  testing::write_file(dir / "a.txt", "a\n");
  testing::write_file(dir / "sub/b.txt", "b\n");
  testing::init_repo(dir / "sub/inner");
  auto repo = testing::open_repo(dir);
  const std::string refusal =
      "sub/inner/ is a git repository of its own with no commit yet, and a commit here takes in only the commit "
      "checked out in it: commit in it first, or leave it out";
  struct Case {
    const char* name;
    std::function<GitResult<Oid>()> run;
  } cases[] = {
      {"everything", [&] { return repo.commit_all("all", true); }},
      {"its parent folder", [&] { return repo.commit_paths("sub", {"sub/"}); }},
      {"the folder itself", [&] { return repo.commit_paths("inner", {"sub/inner"}); }},
      {"the whole checkout", [&] { return repo.commit_paths("all", {"."}); }},
      {"a file inside it", [&] { return repo.commit_paths("in it", {"sub/inner/x.txt"}); }},
  };
  for (const auto& c : cases) {
    testing::UntouchedIndex guard(dir);
    EXPECT_EQ(testing::error_text(c.run()), refusal) << c.name;
  }
  ASSERT_TRUE(repo.commit_paths("beside it", {"a.txt", "sub/b.txt"}));
  // Amending takes them in as a commit does; several are named together.
  testing::init_repo(dir / "other");
  EXPECT_EQ(testing::error_text(repo.amend_paths(std::nullopt, {"other"}, {})),
            "other/ is a git repository of its own with no commit yet, and a commit here takes in only the commit "
            "checked out in it: commit in it first, or leave it out");
  EXPECT_EQ(testing::error_text(repo.amend_all(std::nullopt)),
            "other/, sub/inner/ are each a git repository of their own with no commit yet, and a commit here takes in "
            "only the commit checked out in each: commit in them first, or leave them out");
  testing::git(dir / "other", {"commit", "-q", "--allow-empty", "-m", "first"});
  testing::git(dir / "sub/inner", {"commit", "-q", "--allow-empty", "-m", "first"});
  ASSERT_TRUE(repo.commit_all("with it", true));
  EXPECT_EQ(testing::git(dir, {"ls-tree", "--format=%(objecttype) %(path)", "HEAD", "sub/inner"}), "commit sub/inner");
}

TEST_F(GitTest, AmendsRefuseAnEmptyRepositoryAndTrimTheirMessage) {
  auto empty = testing::init_repo(tmp / "empty");
  auto none = testing::open_repo(empty);
  EXPECT_EQ(testing::error_text(none.amend_all(std::nullopt)), "there is no commit to amend yet");
  EXPECT_EQ(testing::error_text(none.amend_paths("m", {}, {})), "there is no commit to amend yet");

  auto dir = testing::linear_repo(tmp / "r", 2);
  auto repo = testing::open_repo(dir);
  testing::write_file(dir / "new.txt", "new\n");
  ASSERT_TRUE(repo.amend_all("  \n"));
  EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%B"}), "commit 2");
  EXPECT_EQ(testing::git(dir, {"show", "--format=", "--name-only", "HEAD", "--", "new.txt"}),
            "new.txt");
  ASSERT_TRUE(repo.amend_all("  reworded \n"));
  EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%B"}), "reworded");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, AmendPathsMovesChosenChangesInAndOut) {
  auto dir = testing::linear_repo(tmp / "r", 2);  // commit 2 changed f.txt and added file2.txt
  testing::write_file(dir / "file1.txt", "edited\n");
  testing::write_file(dir / "other.txt", "not chosen\n");
  testing::write_file(dir / "staged.txt", "staged\n");
  testing::git(dir, {"add", "staged.txt"});
  auto repo = testing::open_repo(dir);

  auto amended = repo.amend_paths(std::nullopt, {"file1.txt"}, {"file2.txt"});
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(testing::git(dir, {"show", "--format=", "--name-status", "HEAD"}),
            "M\tf.txt\nM\tfile1.txt");
  EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%s"}), "commit 2");
  EXPECT_EQ(staged_names(dir), "staged.txt") << "staging of other paths stays";
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain", "--", "file2.txt"}), "?? file2.txt")
      << "the taken-out file matches the amended commit in the index";
  EXPECT_TRUE(fs::exists(dir / "file2.txt")) << "the work tree is not written";
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, AmendPathsThatLeavesNothingChangesNothing) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  std::string head = testing::rev(dir, "HEAD");
  {
    testing::UntouchedIndex guard(dir);
    EXPECT_EQ(testing::error_text(repo.amend_paths("x", {}, {"f.txt", "file1.txt"})),
              "the commit would have no change left in it")
        << "a first commit is compared with the empty tree";
  }
  EXPECT_EQ(testing::rev(dir, "HEAD"), head);
  auto reword = repo.amend_paths("  just the message ", {}, {});
  ASSERT_TRUE(reword) << reword.error().message();
  EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%B"}), "just the message");
  EXPECT_EQ(testing::rev(dir, "HEAD^{tree}"), testing::git(dir, {"rev-parse", head + "^{tree}"}));
}

TEST_F(GitTest, AmendPathsOfARenameTakesBothSides) {
  auto dir = testing::rename_repo(tmp / "r");
  testing::git(dir, {"reset", "-q"});  // the move is in the work tree only
  testing::commit_file(dir, "c.txt", "c\n", "second");
  auto repo = testing::open_repo(dir);
  testing::git(dir, {"add", "-A"});
  auto amended = repo.amend_paths(std::nullopt, {"b.txt"}, {});
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(testing::git(dir, {"show", "--format=", "--name-status", "--no-renames", "HEAD"}),
            "D\ta.txt\nA\tb.txt\nA\tc.txt");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, UncommitKeepsTheChangesAndResetsOnlyLiteralPaths) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::commit_file(dir, "*.txt", "star\n", "star");
  testing::write_file(dir / "plain.txt", "staged\n");
  testing::git(dir, {"add", "plain.txt"});
  auto repo = testing::open_repo(dir);
  std::string head = testing::rev(dir, "HEAD"), parent = testing::rev(dir, "HEAD~1");

  EXPECT_EQ(testing::error_text(repo.uncommit(head.substr(0, 12), parent)),
            "the branch has moved on since");
  auto undone = repo.uncommit_head(head, parent);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(testing::rev(dir, "HEAD"), parent);
  EXPECT_EQ(staged_names(dir), "plain.txt") << "a path named *.txt resets only itself";
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain", "--", ":(literal)*.txt"}), "?? *.txt");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, SquashBranchFoldsTheCommitsSinceTheFork) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::git(dir, {"switch", "-q", "-c", "topic"});
  auto repo = testing::open_repo(dir);
  testing::commit_file(dir, "a.txt", "a\n", "a");
  EXPECT_EQ(testing::error_text(repo.squash_branch("main", "m")),
            "there is nothing to squash: the branch has fewer than two commits");
  testing::commit_file(dir, "b.txt", "b\n", "b");
  testing::write_file(dir / "s.txt", "s\n");
  testing::git(dir, {"add", "s.txt"});
  EXPECT_EQ(testing::error_text(repo.squash_branch("main", "m")),
            "unstage or commit the staged changes first");
  testing::git(dir, {"reset", "-q"});
  testing::git(dir, {"switch", "-q", "--orphan", "alone"});
  testing::commit_file(dir, "z.txt", "z\n", "z");
  testing::git(dir, {"switch", "-q", "topic"});
  EXPECT_EQ(testing::error_text(repo.squash_branch("alone", "m")), "no common history with alone");

  auto squashed = repo.squash_branch("main", "a and b");
  ASSERT_TRUE(squashed) << squashed.error().message();
  ASSERT_EQ(squashed->folded.size(), 2u);
  EXPECT_EQ(squashed->folded[0].subject, "a");
  EXPECT_EQ(testing::rev(dir, "HEAD~1"), testing::rev(dir, "main"));
  EXPECT_EQ(testing::git(dir, {"show", "--format=%s", "--name-only", "HEAD"}), "a and b\n\na.txt\nb.txt");
  testing::expect_fsck_clean(dir);
}

}  // namespace
}  // namespace cv::git
