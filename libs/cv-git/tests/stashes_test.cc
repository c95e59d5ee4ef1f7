/*
 * Runs Repo's stash and discard calls on real git repositories built in a temporary folder, and
 * checks the outcome through git itself (porcelain status, refs/stash, file contents) as well as
 * through Repo. The tests build a repository, dirty its checkout, call Repo and then compare what
 * moved with what stayed. Results come in two layers, an error on the outside and a bool, id or
 * list within, so a refusal is told apart from a call that found nothing to do. Stashes are named
 * by commit id, since positions shift as others are pushed or dropped. FailingStashTest puts a
 * wrapper script ahead of git on PATH to make a push fail at a chosen moment.
 */
#include <cstdlib>

#include "cv/git/repo.h"
#include "cv/platform/process.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

TEST_F(GitTest, StashPushReportsWhetherAStashWasMade) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  {
    // The guard covers only the calls that have nothing to set aside; the pushes after this scope
    // do rewrite the index.
    testing::UntouchedIndex guard(dir);
    EXPECT_THAT(*repo.stash_list(), IsEmpty());
    // With a clean checkout, both forms of the argument (no list for the whole checkout, and an
    // empty list) give a plain false, not an error.
    EXPECT_FALSE(*repo.stash_push_paths(std::nullopt)) << "nothing to set aside";
    EXPECT_FALSE(*repo.stash_push_paths(std::vector<std::string>{}));
  }
  testing::write_file(dir / "f.txt", "changed\n");
  testing::write_file(dir / "new.txt", "new\n");
  testing::write_file(dir / testing::kNonAsciiName, "x\n");
  // Both named files are untracked, one with a name outside ASCII, so this covers new files and
  // the passing of such names to git. The edit to f.txt is not named and has to survive the push.
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"new.txt", testing::kNonAsciiName}));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), " M f.txt");
  // Takes what the first push left, the edit to f.txt, which makes a second stash.
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  auto list = repo.stash_list();
  ASSERT_THAT(*list, SizeIs(2));
  // refs/stash points at the newest stash, so the list has to run from newest to oldest.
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
  // The whole checkout and a single named path are refused with the same words.
  for (const auto& paths : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"b.txt"})}) {
    EXPECT_EQ(testing::error_text(repo.stash_push_paths(paths)),
              "nothing is committed yet: changes can be set aside once there is a first commit");
  }
  // The staged file is still staged and the untracked one still untracked, so the refusals changed
  // neither the index nor the files.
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
  // Three ways to reach inner/: the whole checkout, the folder's name without its slash, and "."
  // that merely contains it.
  for (const auto& paths : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"inner"}),
                            std::optional(std::vector<std::string>{"."})}) {
    EXPECT_EQ(testing::error_text(repo.stash_push_paths(paths)), set_aside);
    // discard_paths takes a plain list, so the whole-checkout case has no counterpart there.
    if (paths) {
      EXPECT_EQ(testing::error_text(repo.discard_paths(*paths)), discarded);
    }
  }
  // One path that cannot be set aside refuses the whole call: f.txt could be discarded by itself,
  // yet the status below still shows it as modified.
  EXPECT_EQ(testing::error_text(repo.discard_paths({"inner/", "f.txt"})), discarded);
  EXPECT_THAT(*repo.stash_list(), IsEmpty());
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), " M f.txt\n?? inner/");

  // What leaves it out is set aside as before.
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "?? inner/");
  // Empties the stash list again, so that the count of one further down can only be the stash git
  // leaves behind.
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
  // Leaves inner/ as the one repository without a commit for the direct git run that follows.
  fs::remove_all(dir / "other");

  // The stash git leaves when it fails holds no change.
  EXPECT_NE(testing::git_raw(dir, {"stash", "push", "-q", "--include-untracked", "--", "inner/"}).code, 0);
  auto left = repo.stash_list();
  ASSERT_THAT(*left, SizeIs(1));
  // The empty stash is recognised from its id alone and answered with an error, not with a
  // successful restore of no files.
  EXPECT_EQ(testing::error_text(repo.stash_restore((*left)[0].sha, false)),
            "that stash holds no changes, so there is nothing to bring back");
}

// A git first on PATH that writes each command it runs to "log" and, while
// there is a file "fail", fails a stash push after storing its stash, with
// the checkout as the push left it and then as "fail" (a shell script run
// in the checkout) leaves it.
class FailingStashTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    // The old PATH is stored before anything can fail, because TearDown runs even after a fatal
    // failure in SetUp and writes this value back.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // Looked up while PATH is still the old one. After the change the search would find the
    // wrapper, which would then call itself without end.
    real_ = cv::platform::find_program("git", saved_path_);
    ASSERT_FALSE(real_.empty());
    fs::create_directories(tmp / "bin");
    // The loop remembers the previous argument to spot "-C dir" and "stash push": for "git -C /r
    // stash push -q" it ends with dir=/r and push=1. With "fail" present the real push runs first,
    // then "fail" is sourced inside the checkout, then the wrapper exits with 1 and "it failed".
    // Exits 2 and 3 mean that the push or the script itself broke; they print no "it failed", so a
    // broken setup does not pass for the planned failure. Every other command is handed to the
    // real git by exec.
    testing::write_file(tmp / "bin" / "git",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$*\" >> " + quoted(tmp / "log") + "\n"
                        "dir=.; prev=; push=\n"
                        "for a in \"$@\"; do\n"
                        "  [ \"$prev\" = -C ] && dir=\"$a\"\n"
                        "  [ \"$prev\" = stash ] && [ \"$a\" = push ] && push=1\n"
                        "  prev=\"$a\"\n"
                        "done\n"
                        "if [ -n \"$push\" ] && [ -e " + quoted(tmp / "fail") + " ]; then\n"
                        "  " + quoted(real_) + " \"$@\" || exit 2\n"
                        "  (cd \"$dir\" && . " + quoted(tmp / "fail") + ") || exit 3\n"
                        "  echo 'it failed' >&2; exit 1\n"
                        "fi\n"
                        "exec " + quoted(real_) + " \"$@\"\n");
    // Without the execute permission the search along PATH would pass over the script and run the
    // real git.
    fs::permissions(tmp / "bin" / "git", fs::perms::owner_all);
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  // PATH belongs to the whole process: left as it is, later tests would look for git in this
  // test's temporary folder first.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    GitTest::TearDown();
  }
  // Quoted for the shell: the temporary folder may hold spaces or quotes.
  static std::string quoted(const fs::path& p) {
    // Inside single quotes the shell takes everything literally except a single quote, so each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  // saved_path_ is the PATH to search and to restore; real_ is the git that the wrapper and the
  // "fail" scripts call.
  std::string saved_path_, real_;
};

// A set-aside or discard lists no untracked file of the checkout before git
// runs; where git fails after storing its stash, the stash goes again only
// while the checkout still has all it holds.
TEST_F(FailingStashTest, AStashLeftByAFailedPushStaysOnlyWhileItHoldsWhatTheCheckoutLacks) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  testing::write_file(dir / "f.txt", "changed\n");
  testing::write_file(dir / "staged.txt", "staged\n");
  testing::git(dir, {"add", "staged.txt"});
  testing::write_file(dir / "new.txt", "new\n");
  // One tracked edit, one staged new file and one untracked file: the state each failing case
  // below starts from.
  const std::string as_it_was = " M f.txt\nA  staged.txt\n?? new.txt";
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  // --index brings staged.txt back as staged; a plain pop need not restore the index as it was.
  testing::git(dir, {"stash", "pop", "-q", "--index"});
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"f.txt", "new.txt"}));
  testing::git(dir, {"stash", "pop", "-q", "--index"});
  ASSERT_TRUE(*repo.discard_paths({"new.txt"}));
  // The discard took new.txt away, so it is written again to return to the starting state.
  testing::write_file(dir / "new.txt", "new\n");
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), as_it_was);
  // The log holds the whole-checkout push, the push of some paths and the discard, all of which
  // succeeded. The failing pushes come later and are not covered by this check.
  EXPECT_THAT(testing::read_file(tmp / "log"), Not(HasSubstr("untracked-files=all")));

  // Apply, unlike pop, leaves the stash on the list. The checkout then has its changes back while
  // the stash still exists, which is the one situation where the stash is surplus. The real git is
  // called by its path, so this run does not reach the log.
  const std::string put_back = quoted(real_) + " stash apply -q --index\n";
  const std::vector<std::string> all{"f.txt", "staged.txt", "new.txt"};
  // "fail" is the script run after the stash is stored, and "kept" says whether the stash has to
  // be on the list afterwards. A script of ":" does nothing, so the changes exist only in the
  // stash. The later cases put everything back and then alter or remove one file, which again
  // leaves the stash as the only holder of that content.
  struct Case {
    std::string what, fail;
    std::optional<std::vector<std::string>> paths;
    bool kept;
  } cases[] = {
      {"put back", put_back, std::nullopt, false},
      {"put back, some paths", put_back, std::vector<std::string>{"f.txt", "new.txt"}, false},
      {"taken away", ":\n", std::nullopt, true},
      {"some taken away", ":\n", std::vector<std::string>{"f.txt", "new.txt"}, true},
      {"a tracked file other", put_back + "echo other > f.txt\n", std::nullopt, true},
      {"a staged file other", put_back + "echo other > staged.txt\n" + quoted(real_) + " add staged.txt\n", all, true},
      {"a new file other", put_back + "echo other > new.txt\n", std::nullopt, true},
      {"a new file gone", put_back + "rm new.txt\n", all, true},
  };
  for (const auto& c : cases) {
    testing::write_file(tmp / "fail", c.fail);
    // The failure is reported in every case, whether or not the stash is cleared away.
    EXPECT_THAT(testing::error_text(repo.stash_push_paths(c.paths)), HasSubstr("it failed")) << c.what;
    fs::remove(tmp / "fail");
    EXPECT_THAT(*repo.stash_list(), SizeIs(c.kept ? 1 : 0)) << c.what;
    // As it was again, for the next.
    testing::git(dir, {"reset", "-q", "--hard"});
    // The hard reset leaves untracked files alone. A new.txt still lying there would make the pop
    // below refuse to overwrite it.
    testing::git(dir, {"clean", "-q", "-f"});
    // A kept stash is popped, which restores the files and also empties the list for the next
    // case. Where it was dropped, the three files are made again by hand.
    if (c.kept) testing::git(dir, {"stash", "pop", "-q", "--index"});
    else {
      testing::write_file(dir / "f.txt", "changed\n");
      testing::write_file(dir / "staged.txt", "staged\n");
      testing::git(dir, {"add", "staged.txt"});
      testing::write_file(dir / "new.txt", "new\n");
    }
    // Fatal, because a case that starts from another state would say nothing about its own script.
    ASSERT_EQ(testing::git(dir, {"status", "--porcelain"}), as_it_was) << c.what;
  }
}

TEST_F(GitTest, StashingTheNewSideOfARenameTakesTheOldSideToo) {
  auto dir = testing::rename_repo(tmp / "r");
  auto repo = testing::open_repo(dir);
  // Only the new name is given. Stashing that alone would leave the removal of a.txt behind, so
  // the empty status and the return of a.txt show that both halves were taken.
  ASSERT_TRUE(*repo.stash_push_paths(std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "");
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, DiscardedChangesLeaveTheListAndComeBackById) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto repo = testing::open_repo(dir);
  testing::git(dir, {"stash", "list"});
  // Success without an id means nothing was discarded; an empty list does not stand for the whole
  // checkout.
  EXPECT_EQ(*repo.discard_paths({}), std::nullopt);
  EXPECT_EQ(*repo.discard_paths({"f.txt"}), std::nullopt) << "no changes, nothing discarded";

  testing::write_file(dir / "f.txt", "edited\n");
  testing::write_file(dir / "fresh.txt", "fresh\n");
  testing::write_file(dir / "keep.txt", "keep\n");
  auto id = repo.discard_paths({"f.txt", "fresh.txt"});
  // Checks both layers: the call succeeded, and it did discard something and so returned an id.
  ASSERT_TRUE(id && *id) << testing::error_text(id);
  // The discarded changes are held outside the stash list, so the returned id is the way back to
  // them.
  EXPECT_THAT(*repo.stash_list(), IsEmpty());
  EXPECT_EQ(testing::read_file(dir / "f.txt"), "line 1\n");
  EXPECT_FALSE(fs::exists(dir / "fresh.txt"));
  // keep.txt was not named in the discard and has to stay.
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
  // Read right after the push, because refs/stash moves on with the next one.
  std::string first = testing::rev(dir, "refs/stash");
  testing::write_file(dir / "two.txt", "2\n");
  ASSERT_TRUE(*repo.stash_push_paths(std::nullopt));
  std::string second = testing::rev(dir, "refs/stash");
  // The newer stash took position 0 and pushed the first to position 1; its id did not change.
  EXPECT_EQ(*repo.stash_selector(first), "stash@{1}");

  testing::git(dir, {"stash", "drop", "-q", "stash@{0}"});  // dropped elsewhere
  // The first stash has moved up to position 0, where the second one used to be. Dropping by a
  // remembered position would delete the wrong stash, whereas a lookup by id finds that the second
  // is gone.
  EXPECT_EQ(testing::error_text(repo.stash_drop(second)), "that stash is gone");
  EXPECT_EQ(testing::error_text(repo.stash_restore(second, true)), "that stash is gone");

  // An untracked file now stands where the stash would write its own one.txt, and the restore
  // refuses to overwrite it.
  testing::write_file(dir / "one.txt", "local edit\n");
  EXPECT_EQ(testing::error_text(repo.stash_restore(first, false)),
            "one.txt changed here since: commit, stash or discard that first");
  fs::remove(dir / "one.txt");
  // An untracked folder that shares no path with the stash must not block the restore.
  fs::create_directories(dir / "d");
  testing::write_file(dir / "d" / "x.txt", "x\n");
  // True as the second argument keeps the stash after restoring. The returned list names files
  // left in conflict, and here there are none.
  auto kept = repo.stash_restore(first, true);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_THAT(*kept, IsEmpty());
  EXPECT_THAT(*repo.stash_list(), SizeIs(1)) << "kept on the list";
  // The file just restored would count as a local change and block the second restore.
  fs::remove(dir / "one.txt");
  // With false the stash is dropped once it has been restored, which empties the list.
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
  // d/in.txt itself does not exist now, only a neighbour of it. Git's short status reports such a
  // folder as "d/" without naming its files, and the restore is refused on that basis, naming the
  // file from the stash.
  testing::write_file(dir / "d" / "other.txt", "local\n");
  EXPECT_EQ(testing::error_text(repo.stash_restore(id, false)),
            "d/in.txt changed here since: commit, stash or discard that first");
  // The refused restore left the stash on the list, so it can still be found and dropped.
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
  // A local change to a file outside the stash: it must neither block the restore nor be altered
  // by it.
  testing::write_file(dir / "d.txt", "changed here\n");

  // The stash is not asked to be kept, but it stays on the list because only part of it was
  // restored.
  auto one = repo.stash_restore(id, false, std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_THAT(*one, IsEmpty());
  EXPECT_EQ(testing::read_file(dir / "a.txt"), "stashed a\n");
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "base\n");
  EXPECT_FALSE(fs::exists(dir / "u.txt"));
  EXPECT_EQ(testing::read_file(dir / "d.txt"), "changed here\n");
  // The blank in the first status column shows that a.txt came back as an edit in the checkout,
  // not in the index.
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
  // The same line now differs in three versions: "base" under the stash, "stashed a" in it and
  // "moved on" in the branch, which cannot be merged.
  testing::commit_file(dir, "a.txt", "moved on\n", "a again");
  auto r = repo.stash_restore(id, false, std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(r) << r.error().message();
  // A conflict is a successful restore that lists the file, unlike the refusals, which come back
  // as errors.
  EXPECT_THAT(*r, ElementsAre("a.txt"));
  // b.txt is in the stash too but was not asked for, so it keeps its committed content.
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "base\n");
}

}  // namespace
}  // namespace cv::git
