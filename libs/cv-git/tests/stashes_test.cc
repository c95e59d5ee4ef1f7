#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
namespace fs = std::filesystem;

TEST_F(GitTest, StashPushReportsWhetherAStashWasMade) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  {
    testing::UntouchedIndex guard(dir);
    EXPECT_THAT(*repo.stash_list(), IsEmpty());
    EXPECT_FALSE(*repo.stash_push_paths(std::nullopt)) << "nothing to set aside";
    EXPECT_FALSE(*repo.stash_push_paths(std::vector<std::string>{}));
  }
  testing::write_file(dir / "f.txt", "changed\n");
  testing::write_file(dir / "new.txt", "new\n");
  testing::write_file(dir / testing::kNonAsciiName, "x\n");
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"new.txt", testing::kNonAsciiName}));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), " M f.txt");
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  auto list = repo.stash_list();
  ASSERT_THAT(*list, SizeIs(2));
  EXPECT_EQ((*list)[0].sha, testing::rev(dir, "refs/stash"));
  EXPECT_EQ((*list)[0].branch, std::optional<std::string>("main"));
  testing::expect_fsck_clean(dir);
}

// Before the first commit git has nothing to stash against and says no
// more than that it failed: the refusal says why, and the files stay.
TEST_F(GitTest, NothingIsSetAsideBeforeTheFirstCommit) {
  auto dir = testing::init_repo(tmp / "r");
  testing::write_file(dir / "a.txt", "a\n");
  testing::git(dir, {"add", "a.txt"});
  testing::write_file(dir / "b.txt", "b\n");
  auto repo = testing::open_repo(dir);
  for (const auto& paths : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"b.txt"})}) {
    EXPECT_EQ(testing::error_text(repo.stash_push_paths(paths)),
              "nothing is committed yet: changes can be set aside once there is a first commit");
  }
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "A  a.txt\n?? b.txt");
}

// git stores the stash and then fails on a repository of its own with no
// commit, listing a stash that holds nothing: refused before git runs, and
// such a stash brings nothing back and does not say it did.
TEST_F(GitTest, ARepositoryOfItsOwnWithNoCommitIsNeitherSetAsideNorDiscarded) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::init_repo(dir / "inner");
  testing::write_file(dir / "inner" / "x.txt", "x\n");
  testing::write_file(dir / "f.txt", "changed\n");
  auto repo = testing::open_repo(dir);
  const std::string set_aside =
      "inner/ is a git repository of its own with no commit yet, which git cannot set aside: commit in it first, "
      "or leave it out";
  const std::string discarded =
      "inner/ is a git repository of its own with no commit yet, which git cannot set aside, so Undo could not "
      "bring it back: commit in it first, or leave it out";
  for (const auto& paths : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"inner"}),
                            std::optional(std::vector<std::string>{"."})}) {
    EXPECT_EQ(testing::error_text(repo.stash_push_paths(paths)), set_aside);
    if (paths) {
      EXPECT_EQ(testing::error_text(repo.discard_paths(*paths)), discarded);
    }
  }
  EXPECT_EQ(testing::error_text(repo.discard_paths({"inner/", "f.txt"})), discarded);
  EXPECT_THAT(*repo.stash_list(), IsEmpty());
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), " M f.txt\n?? inner/");

  // What leaves it out is set aside as before.
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "?? inner/");
  testing::git(dir, {"stash", "drop", "-q"});

  // Several are named together.
  testing::init_repo(dir / "other");
  testing::write_file(dir / "other" / "y.txt", "y\n");
  EXPECT_EQ(testing::error_text(repo.stash_push_paths(std::nullopt)),
            "inner/, other/ are each a git repository of their own with no commit yet, which git cannot set aside: "
            "commit in each first, or leave them out");
  EXPECT_EQ(testing::error_text(repo.discard_paths({"."})),
            "inner/, other/ are each a git repository of their own with no commit yet, which git cannot set aside, "
            "so Undo could not bring them back: commit in each first, or leave them out");
  fs::remove_all(dir / "other");

  // The stash git leaves when it fails holds no change.
  EXPECT_NE(testing::git_raw(dir, {"stash", "push", "-q", "--include-untracked", "--", "inner/"}).code, 0);
  auto left = repo.stash_list();
  ASSERT_THAT(*left, SizeIs(1));
  EXPECT_EQ(testing::error_text(repo.stash_restore((*left)[0].sha, false)),
            "that stash holds no changes, so there is nothing to bring back");
}

TEST_F(GitTest, StashingTheNewSideOfARenameTakesTheOldSideToo) {
  auto dir = testing::rename_repo(tmp / "r");
  auto repo = testing::open_repo(dir);
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "");
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, DiscardedChangesLeaveTheListAndComeBackById) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  testing::git(dir, {"stash", "list"});
  EXPECT_EQ(*repo.discard_paths({}), std::nullopt);
  EXPECT_EQ(*repo.discard_paths({"f.txt"}), std::nullopt) << "no changes, nothing discarded";

  testing::write_file(dir / "f.txt", "edited\n");
  testing::write_file(dir / "fresh.txt", "fresh\n");
  testing::write_file(dir / "keep.txt", "keep\n");
  auto id = repo.discard_paths({"f.txt", "fresh.txt"});
  ASSERT_TRUE(id && *id) << testing::error_text(id);
  EXPECT_THAT(*repo.stash_list(), IsEmpty());
  EXPECT_EQ(testing::read_file(dir / "f.txt"), "line 1\n");
  EXPECT_FALSE(fs::exists(dir / "fresh.txt"));
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));

  ASSERT_TRUE(repo.stash_apply(**id));
  EXPECT_EQ(testing::read_file(dir / "f.txt"), "edited\n");
  EXPECT_EQ(testing::read_file(dir / "fresh.txt"), "fresh\n");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, StashesAreFoundByIdWhateverTheirPosition) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  testing::write_file(dir / "one.txt", "1\n");
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  std::string first = testing::rev(dir, "refs/stash");
  testing::write_file(dir / "two.txt", "2\n");
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  std::string second = testing::rev(dir, "refs/stash");
  EXPECT_EQ(*repo.stash_selector(first), "stash@{1}");

  testing::git(dir, {"stash", "drop", "-q", "stash@{0}"});  // dropped elsewhere
  EXPECT_EQ(testing::error_text(repo.stash_drop(second)), "that stash is gone");
  EXPECT_EQ(testing::error_text(repo.stash_restore(second, true)), "that stash is gone");

  testing::write_file(dir / "one.txt", "local edit\n");
  EXPECT_EQ(testing::error_text(repo.stash_restore(first, false)),
            "one.txt changed here since: commit, stash or discard that first");
  fs::remove(dir / "one.txt");
  fs::create_directories(dir / "d");
  testing::write_file(dir / "d" / "x.txt", "x\n");
  auto kept = repo.stash_restore(first, true);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_THAT(*kept, IsEmpty());
  EXPECT_THAT(*repo.stash_list(), SizeIs(1)) << "kept on the list";
  fs::remove(dir / "one.txt");
  auto popped = repo.stash_restore(first, false);
  ASSERT_TRUE(popped) << popped.error().message();
  EXPECT_THAT(*repo.stash_list(), IsEmpty());
  EXPECT_EQ(testing::read_file(dir / "one.txt"), "1\n");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, RestoringIntoAnUntrackedFolderIsRefused) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  testing::write_file(dir / "d" / "in.txt", "stashed\n");
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  std::string id = testing::rev(dir, "refs/stash");
  testing::write_file(dir / "d" / "other.txt", "local\n");
  EXPECT_EQ(testing::error_text(repo.stash_restore(id, false)),
            "d/in.txt changed here since: commit, stash or discard that first");
  ASSERT_TRUE(repo.stash_drop(id));
  EXPECT_THAT(*repo.stash_list(), IsEmpty());
  testing::expect_fsck_clean(dir);
}

// Only the files asked for come back; the stash's others, and a file changed
// here that the stash does not hold, stay as they are.
TEST_F(GitTest, RestoringSomeFilesOfAStashTouchesOnlyThose) {
  auto dir = testing::init_repo(tmp / "r");
  for (const char* f : {"a.txt", "b.txt", "d.txt"}) testing::commit_file(dir, f, "base\n", f);
  testing::write_file(dir / "a.txt", "stashed a\n");
  testing::write_file(dir / "b.txt", "stashed b\n");
  testing::write_file(dir / "u.txt", "stashed u\n");
  auto repo = testing::open_repo(dir);
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  std::string id = testing::rev(dir, "refs/stash");
  testing::write_file(dir / "d.txt", "changed here\n");

  auto one = repo.stash_restore(id, false, std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_THAT(*one, IsEmpty());
  EXPECT_EQ(testing::read_file(dir / "a.txt"), "stashed a\n");
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "base\n");
  EXPECT_FALSE(fs::exists(dir / "u.txt"));
  EXPECT_EQ(testing::read_file(dir / "d.txt"), "changed here\n");
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), " M a.txt\n M d.txt") << "nothing staged";
  EXPECT_THAT(*repo.stash_list(), SizeIs(1)) << "the stash still holds b.txt and u.txt";

  // An untracked file of the stash comes back untracked; a name without "/"
  // covers no folder and a file the stash lacks is nothing to restore.
  ASSERT_TRUE(repo.stash_restore(id, true, std::vector<std::string>{"u.txt", "b", "zzz.txt"}));
  EXPECT_EQ(testing::read_file(dir / "u.txt"), "stashed u\n");
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "base\n");
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), " M a.txt\n M d.txt\n?? u.txt");

  // Asking again for a file restored meanwhile is refused by name.
  EXPECT_EQ(testing::error_text(repo.stash_restore(id, true, std::vector<std::string>{"a.txt", "b.txt"})),
            "a.txt changed here since: commit, stash or discard that first");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, ARestoredFileThatChangedOnTheBranchSinceIsLeftInConflict) {
  auto dir = testing::init_repo(tmp / "r");
  testing::commit_file(dir, "a.txt", "base\n", "a");
  testing::commit_file(dir, "b.txt", "base\n", "b");
  testing::write_file(dir / "a.txt", "stashed a\n");
  testing::write_file(dir / "b.txt", "stashed b\n");
  auto repo = testing::open_repo(dir);
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  std::string id = testing::rev(dir, "refs/stash");
  testing::commit_file(dir, "a.txt", "moved on\n", "a again");
  auto r = repo.stash_restore(id, false, std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(*r, ElementsAre("a.txt"));
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "base\n");
}

}  // namespace
}  // namespace cv::git
