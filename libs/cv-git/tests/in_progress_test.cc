#include "cv/git/in_progress.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string error_text(const GitResult<std::string>& r) { return r ? "(ok)" : r.error().message(); }

TEST(Todo, InstructionLines) {
  auto entries = Repo::parse_todo_lines(
      "pick abc first subject\r\n"
      "# comment\n"
      "\n"
      "   \n"
      "exec make\n"
      "drop def gone\n"
      "p 123\n"
      "s 456 squash short form\n"
      "pick\n"
      "pick \n"
      "pick  x\n"
      " pick 789 leading blank\n"
      "fixup fed fix\n");
  using E = Repo::TodoEntry;
  EXPECT_THAT(entries, ElementsAre(E{"abc", "first subject"}, E{"123", ""}, E{"fed", "fix"}));
}

TEST_F(GitTest, NothingInProgressInACleanTree) {
  auto path = testing::linear_repo(tmp / "r", 1);
  Repo repo{path};
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_FALSE(repo.operation_state().value());
  EXPECT_EQ(error_text(repo.continue_op()), "nothing is in progress");
  EXPECT_EQ(error_text(repo.skip_step()), "nothing is in progress");
  EXPECT_EQ(error_text(repo.abort_op()), "nothing is in progress");
  EXPECT_FALSE(repo.has_staged_changes().value());
  testing::write_file(path / "f.txt", "staged\n");
  testing::git(path, {"add", "f.txt"});
  EXPECT_TRUE(repo.has_staged_changes().value());
}

TEST_F(GitTest, StoppedRebaseIsDescribedStepByStep) {
  fs::path path = testing::stopped_rebase_repo(tmp / "r");
  Repo repo{path};
  std::string orig = testing::git(path, {"rev-parse", "feature"});
  std::string index_before = testing::index_bytes(path);
  auto st = repo.operation_state();
  ASSERT_TRUE(st && *st) << (st ? "none" : st.error().message());
  const OperationState& s = **st;
  EXPECT_EQ(s.kind, InProgress::Rebase);
  EXPECT_EQ(s.step, 3u);
  EXPECT_EQ(s.steps, 5u);
  EXPECT_EQ(s.branch, "feature");
  EXPECT_EQ(s.other, "main");
  ASSERT_TRUE(s.commit);
  EXPECT_EQ(s.commit->subject, "c3");
  EXPECT_EQ(s.commit->sha, testing::git(path, {"rev-parse", "feature~2"}));
  ASSERT_EQ(s.pending.size(), 2u);
  EXPECT_EQ(s.pending[0].subject, "c4");
  EXPECT_EQ(s.pending[1].subject, "c5");
  EXPECT_EQ(s.start, orig);
  EXPECT_EQ(error_text(repo.continue_op()), "conflicts are left in shared.txt");
  // Describing, and refusing to continue, wrote nothing.
  EXPECT_EQ(testing::index_bytes(path), index_before);
  ASSERT_TRUE(repo.abort_op());
  testing::expect_fsck_clean(path);
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), orig);
}

// A rebase's base is told by the name it was given, though a local branch
// stands at the same commit; given by its id, by a branch there, else its id.
TEST_F(GitTest, ARebasesBaseIsTheNameItWasGiven) {
  fs::path path = testing::merge_conflict_repo(tmp / "r");
  testing::git(path, {"update-ref", "refs/remotes/origin/main", "main"});
  testing::git(path, {"switch", "-q", "other"});
  const std::string at = testing::git(path, {"rev-parse", "main"});
  Repo repo{path};
  for (const auto& [given, told] : std::vector<std::pair<std::string, std::string>>{
           {"origin/main", "origin/main"}, {"main", "main"}, {at, "main"}}) {
    ASSERT_NE(testing::git_raw(path, {"rebase", given}).code, 0) << given;
    auto st = repo.operation_state().value();
    ASSERT_TRUE(st) << given;
    EXPECT_EQ(st->other, told) << given;
    ASSERT_TRUE(repo.abort_op()) << given;
  }
}

// git stopped once a rebase had gone through but before it removed its
// folder (here its post-rewrite hook kills it), and a commit came after:
// Abort refuses, as git's would take the branch back over that commit, and
// Continue clears the folder and moves nothing.
TEST_F(GitTest, ARebaseLeftBehindOnceItWentThroughIsClearedNotUndone) {
  fs::path path = tmp / "r";
  testing::init_repo(path);
  testing::commit_file(path, "base.txt", "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::commit_file(path, "mine.txt", "m\n", "mine");
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "theirs.txt", "t\n", "theirs");
  testing::git(path, {"switch", "-q", "feature"});
  const fs::path hook = path / ".git" / "hooks" / "post-rewrite";
  testing::write_file(hook, "#!/bin/sh\nkill -9 $PPID\n");
  fs::permissions(hook, fs::perms::owner_all);
  EXPECT_NE(testing::git_raw(path, {"rebase", "main"}).code, 0);
  fs::remove(hook);
  ASSERT_TRUE(fs::exists(path / ".git" / "rebase-merge"));
  testing::commit_file(path, "later.txt", "later\n", "later");
  const std::string tip = testing::git(path, {"rev-parse", "HEAD"});
  Repo repo{path};
  EXPECT_EQ(error_text(repo.abort_op()),
            "the rebase of feature already went through (feature is at " + tip.substr(0, 7) +
                "); only git's rebase folder was left behind, and Abort would take feature back to before the "
                "rebase, over every commit since: Continue clears the folder");
  EXPECT_EQ(testing::git(path, {"rev-parse", "feature"}), tip);
  auto done = repo.continue_op();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, "the rebase of feature had already gone through (feature is at " + tip.substr(0, 7) +
                       "); git's rebase folder it left behind is cleared");
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"symbolic-ref", "HEAD"}), "refs/heads/feature");
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), tip);
  EXPECT_EQ(testing::git(path, {"status", "--porcelain"}), "");
  EXPECT_EQ(testing::git(path, {"log", "--format=%s", "main..feature"}), "later\nmine");
}

TEST_F(GitTest, RebaseOnADetachedHeadAndOfTheApplyKind) {
  fs::path path = tmp / "r";
  testing::init_repo(path);
  testing::commit_file(path, "shared.txt", "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::commit_file(path, "a.txt", "a\n", "a");
  testing::commit_file(path, "shared.txt", "feature\n", "conflicting");
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "shared.txt", "main\n", "main change");
  testing::git(path, {"switch", "-q", "--detach", "feature"});
  EXPECT_NE(testing::git_raw(path, {"rebase", "main"}).code, 0);
  Repo repo{path};
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->branch);
  EXPECT_EQ(st->step, 2u);
  ASSERT_TRUE(repo.abort_op());

  testing::git(path, {"switch", "-q", "feature"});
  EXPECT_NE(testing::git_raw(path, {"rebase", "--apply", "main"}).code, 0);
  st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, InProgress::Rebase);
  EXPECT_EQ(st->step, 2u);
  EXPECT_EQ(st->steps, 2u);
  EXPECT_EQ(st->branch, "feature");
}

// git am keeps its state in the folder of an apply-kind rebase: it reads as
// itself, on its branch, and Skip, Continue and Abort are git am's own.
TEST_F(GitTest, StoppedGitAmIsNoRebase) {
  fs::path path = tmp / "r";
  testing::init_repo(path);
  testing::commit_file(path, "shared.txt", "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::commit_file(path, "shared.txt", "feature\n", "conflicting");
  testing::commit_file(path, "a.txt", "a\n", "a");
  testing::commit_file(path, "b.txt", "b\n", "b");
  const fs::path patches = tmp / "patches";
  testing::git(path, {"format-patch", "-q", "-o", patches.string(), "main..feature"});
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "shared.txt", "main\n", "main change");
  const std::string before = testing::git(path, {"rev-parse", "HEAD"});
  std::vector<std::string> am{"am", "-q"};
  for (const auto& e : fs::directory_iterator(patches)) am.push_back(e.path().string());
  std::sort(am.begin() + 2, am.end());
  EXPECT_NE(testing::git_raw(path, am).code, 0);

  Repo repo{path};
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, InProgress::Am);
  EXPECT_EQ(in_progress_text(st->kind), "git am");
  EXPECT_EQ(st->branch, "main");
  EXPECT_EQ(st->step, 1u);
  EXPECT_EQ(st->steps, 3u);
  EXPECT_TRUE(st->nothing_applied);
  // Continue before anything is applied by hand skips nothing.
  EXPECT_FALSE(repo.continue_op());
  EXPECT_EQ(repo.operation_state().value()->step, 1u);
  // Skipping the patch that does not apply, the other two go on.
  auto skipped = repo.skip_step();
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "--format=%s", "-2"}), "b\na");

  // Stopped again, Abort puts main back.
  testing::git(path, {"reset", "-q", "--hard", before});
  EXPECT_NE(testing::git_raw(path, am).code, 0);
  ASSERT_EQ(repo.in_progress().value(), InProgress::Am);
  auto aborted = repo.abort_op();
  ASSERT_TRUE(aborted) << aborted.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), before);
}

// git am stops with the user's own changes standing in the checkout: its
// Continue takes in only what the patch is about, the rename's both sides
// among them, and never passes the user's work off as the patch.
TEST_F(GitTest, AStoppedGitAmsContinueTakesOnlyThePatchsFiles) {
  fs::path path = tmp / "r";
  testing::init_repo(path);
  testing::commit_file(path, "shared.txt", "base\n", "base");
  testing::commit_file(path, "old name.txt", "moved\n", "old");
  testing::commit_file(path, "mine.txt", "mine\n", "mine");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::git(path, {"mv", "old name.txt", "new name.txt"});
  testing::commit_file(path, "shared.txt", "feature\n", "the patch");
  const fs::path patches = tmp / "patches";
  testing::git(path, {"format-patch", "-q", "-o", patches.string(), "main..feature"});
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "shared.txt", "main\n", "main change");
  testing::write_file(path / "mine.txt", "my uncommitted work\n");
  std::vector<std::string> am{"am", "-q"};
  for (const auto& e : fs::directory_iterator(patches)) am.push_back(e.path().string());
  ASSERT_NE(testing::git_raw(path, am).code, 0);
  Repo repo{path};
  ASSERT_EQ(repo.in_progress().value(), InProgress::Am);
  const std::string before = testing::git(path, {"rev-parse", "HEAD"});

  // Nothing of the patch is applied yet, the user's own change aside: nothing goes in.
  EXPECT_TRUE(repo.operation_state().value()->nothing_applied);
  EXPECT_FALSE(repo.continue_op());
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(testing::git(path, {"diff", "--name-only"}), "mine.txt");
  EXPECT_EQ(testing::git(path, {"diff", "--cached", "--name-only"}), "");

  // Applied by hand, as a user does after git am stopped.
  testing::write_file(path / "shared.txt", "feature\n");
  fs::rename(path / "old name.txt", path / "new name.txt");
  EXPECT_FALSE(repo.operation_state().value()->nothing_applied);
  auto went = repo.continue_op();
  ASSERT_TRUE(went) << went.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "-1", "--format=%s"}), "the patch");
  EXPECT_EQ(testing::git(path, {"diff-tree", "--no-commit-id", "--name-status", "-r", "-M", "HEAD"}),
            "R100\told name.txt\tnew name.txt\nM\tshared.txt");
  EXPECT_EQ(testing::git(path, {"diff", "--name-only"}), "mine.txt");
  EXPECT_EQ(testing::git(path, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(testing::git(path, {"ls-files", "--others", "--exclude-standard"}), "");
}

// Where git am's options lead a patch's paths elsewhere (--directory, -p),
// Continue stages those paths, never the files the raw paths name; a file
// the patch adds of a name this checkout ignores goes in once the user adds
// it, for it may as well be the user's own.
TEST_F(GitTest, AGitAmsContinueFollowsItsOwnOptionsAndLeavesAnIgnoredNameToTheUser) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* patched;  // where the patch's change lands
    const char* mine;     // the user's uncommitted file the raw path names
  };
  const Case cases[] = {
      {"--directory", {"--directory=sub"}, "sub/x", "x"},
      {"-p2", {"-p2"}, "a.txt", "lib/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tmp / c.name;
    testing::init_repo(path);
    for (const char* f : {"x", "sub/x", "a.txt", "lib/a.txt"}) testing::write_file(path / f, "base\n");
    testing::git(path, {"add", "-A"});
    testing::git(path, {"commit", "-q", "-m", "base"});
    testing::git(path, {"switch", "-q", "-c", "feature"});
    testing::commit_file(path, c.mine, "theirs\n", "the patch");
    const fs::path patches = tmp / (std::string(c.name) + "-patches");
    testing::git(path, {"format-patch", "-q", "-o", patches.string(), "main..feature"});
    testing::git(path, {"switch", "-q", "main"});
    testing::commit_file(path, c.patched, "main\n", "main change");
    testing::write_file(path / c.mine, "my uncommitted work\n");
    std::vector<std::string> am{"am", "-q", "-3"};
    am.insert(am.end(), c.options.begin(), c.options.end());
    for (const auto& e : fs::directory_iterator(patches)) am.push_back(e.path().string());
    ASSERT_NE(testing::git_raw(path, am).code, 0);
    Repo repo{path};
    ASSERT_EQ(repo.in_progress().value(), InProgress::Am);
    testing::write_file(path / c.patched, "resolved\n");

    auto went = repo.continue_op();
    ASSERT_TRUE(went) << went.error().message();
    EXPECT_EQ(testing::git(path, {"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD"}), c.patched);
    EXPECT_EQ(testing::git(path, {"diff", "--name-only"}), c.mine);
  }

  const fs::path path = tmp / "ignored";
  testing::init_repo(path);
  testing::commit_file(path, "x", "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::write_file(path / "app.env", "SETTING=1\n");
  testing::git(path, {"add", "app.env"});
  testing::commit_file(path, "x", "theirs\n", "the patch");
  const fs::path patches = tmp / "ignored-patches";
  testing::git(path, {"format-patch", "-q", "-o", patches.string(), "main..feature"});
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, ".gitignore", "*.env\n", "ignore env files");
  testing::commit_file(path, "x", "main\n", "main change");
  std::vector<std::string> am{"am", "-q"};
  for (const auto& e : fs::directory_iterator(patches)) am.push_back(e.path().string());
  ASSERT_NE(testing::git_raw(path, am).code, 0);
  Repo repo{path};
  // Applied by hand; the ignored name waits for the user to add it.
  testing::write_file(path / "x", "theirs\n");
  testing::write_file(path / "app.env", "SETTING=1\n");
  auto refused = repo.continue_op();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "app.env is ignored in this checkout, so Continue takes nothing in: where it is the patch's, add it with "
            "git add -f and Continue again; where it is yours, move it aside first");
  EXPECT_EQ(testing::git(path, {"diff", "--cached", "--name-only"}), "");
  testing::git(path, {"add", "-f", "app.env"});
  auto went = repo.continue_op();
  ASSERT_TRUE(went) << went.error().message();
  EXPECT_EQ(testing::git(path, {"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD"}), "app.env\nx");
  EXPECT_FALSE(repo.in_progress().value());
}

// git am -3 stops at a conflict; taking this side's file leaves the patch
// with nothing to commit, and Continue goes on as a rebase's does.
TEST_F(GitTest, AGitAmConflictResolvedToNothingGoesOnAtContinue) {
  fs::path path = tmp / "r";
  testing::init_repo(path);
  testing::commit_file(path, "five.txt", "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::commit_file(path, "five.txt", "theirs\n", "patch two five");
  testing::commit_file(path, "six.txt", "six\n", "patch three six");
  const fs::path patches = tmp / "patches";
  testing::git(path, {"format-patch", "-q", "-o", patches.string(), "main..feature"});
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "five.txt", "mine\n", "main change");
  std::vector<std::string> am{"am", "-q", "-3"};
  for (const auto& e : fs::directory_iterator(patches)) am.push_back(e.path().string());
  std::sort(am.begin() + 3, am.end());
  ASSERT_NE(testing::git_raw(path, am).code, 0);
  Repo repo{path};
  ASSERT_EQ(repo.in_progress().value(), InProgress::Am);
  // A conflict in hand, resolved or not, is a patch under way.
  EXPECT_FALSE(repo.operation_state().value()->nothing_applied);
  testing::git(path, {"checkout", "--ours", "--", "five.txt"});
  EXPECT_FALSE(repo.operation_state().value()->nothing_applied);

  auto went = repo.continue_op();
  ASSERT_TRUE(went) << went.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "--format=%s", "-2"}), "patch three six\nmain change");
  EXPECT_EQ(testing::git(path, {"show", "HEAD:five.txt"}), "mine");
}

class Picks : public GitTest {
 protected:
  // main has conflict.txt "base"; branch "picks" has p1 (conflict.txt
  // "one"), p2 (a.txt), p3 (b.txt).
  void SetUp() override {
    GitTest::SetUp();
    path = testing::init_repo(tmp / "r");
    testing::commit_file(path, "conflict.txt", "base\n", "base");
    testing::git(path, {"switch", "-q", "-c", "picks"});
    testing::commit_file(path, "conflict.txt", "one\n", "p1");
    testing::commit_file(path, "a.txt", "a\n", "p2");
    testing::commit_file(path, "b.txt", "b\n", "p3");
    testing::git(path, {"switch", "-q", "main"});
    testing::commit_file(path, "conflict.txt", "main\n", "main change");
    repo.root = path;
  }
  fs::path path;
  Repo repo;
};

TEST_F(Picks, OneStoppedCherryPick) {
  std::string head = testing::git(path, {"rev-parse", "HEAD"});
  std::string p1 = testing::git(path, {"rev-parse", "picks~2"});
  EXPECT_NE(testing::git_raw(path, {"cherry-pick", p1}).code, 0);
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, InProgress::CherryPick);
  EXPECT_TRUE(st->pending.empty());
  EXPECT_EQ(st->start, head);
  EXPECT_EQ(st->other, p1.substr(0, 7));
  ASSERT_TRUE(st->commit);
  EXPECT_EQ(st->commit->subject, "p1");
}

TEST_F(Picks, ThreeCherryPicksStoppedAtTheFirst) {
  std::string head = testing::git(path, {"rev-parse", "HEAD"});
  EXPECT_NE(testing::git_raw(path, {"cherry-pick", "picks~2", "picks~1", "picks"}).code, 0);
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  ASSERT_EQ(st->pending.size(), 2u);
  EXPECT_EQ(st->pending[0].subject, "p2");
  EXPECT_EQ(st->pending[1].subject, "p3");
  EXPECT_EQ(st->start, head);
  // Settled by hand, continue stages it and goes on through p2 and p3.
  testing::write_file(path / "conflict.txt", "settled\n");
  auto out = repo.continue_op();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "--format=%s", "-3"}), "p3\np2\np1");
  testing::expect_fsck_clean(path);
}

// The stopped pick committed by hand leaves git's list of steps alone: git
// still counts the picks as under way (it refuses a branch switch), and
// continue takes the rest.
TEST_F(Picks, PicksLeftAfterTheStoppedOneWasCommittedByHand) {
  EXPECT_NE(testing::git_raw(path, {"cherry-pick", "picks~2", "picks~1", "picks"}).code, 0);
  testing::write_file(path / "conflict.txt", "settled\n");
  testing::git(path, {"commit", "-q", "-am", "p1 settled"});
  EXPECT_NE(testing::git_raw(path, {"switch", "-c", "next"}).code, 0) << "git holds the checkout";
  EXPECT_EQ(repo.in_progress().value(), InProgress::CherryPick);
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->commit);
  ASSERT_EQ(st->pending.size(), 2u);
  EXPECT_EQ(st->pending[0].subject, "p2");
  auto out = repo.continue_op();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "--format=%s", "-3"}), "p3\np2\np1 settled");
}

TEST_F(GitTest, StoppedMergeDescriptionContinueAndAbort) {
  auto path = testing::stopped_merge_repo(tmp / "r");
  Repo repo{path};
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, InProgress::Merge);
  EXPECT_EQ(st->other, "other");
  EXPECT_FALSE(st->commit);
  EXPECT_TRUE(st->pending.empty());
  EXPECT_EQ(st->step, 0u);
  EXPECT_EQ(st->branch, "main");
  EXPECT_EQ(error_text(repo.skip_step()), "a merge has one step; abort it instead");
  // A stale REVERT_HEAD beside MERGE_HEAD: the merge wins.
  testing::write_file(path / ".git" / "REVERT_HEAD", testing::git(path, {"rev-parse", "HEAD"}) + "\n");
  EXPECT_EQ(repo.in_progress().value(), InProgress::Merge);
  fs::remove(path / ".git" / "REVERT_HEAD");
  EXPECT_EQ(error_text(repo.continue_op()), "conflicts are left in conflict.txt");
  testing::write_file(path / "conflict.txt", "both\n");
  auto done = repo.continue_op();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"rev-list", "--count", "--merges", "HEAD"}), "1");
  testing::expect_fsck_clean(path);

  auto again = testing::stopped_merge_repo(tmp / "again");
  Repo second{again};
  ASSERT_TRUE(second.abort_op());
  EXPECT_FALSE(second.in_progress().value());
}

// "feature" of commits fx (x.txt) and fy (y.txt), each conflicting with
// main's "main both"; main checked out.
fs::path two_conflicting_steps(const fs::path& dir) {
  testing::init_repo(dir);
  testing::commit_file(dir, "x.txt", "base\n", "base");
  testing::commit_file(dir, "y.txt", "base\n", "base y");
  testing::git(dir, {"switch", "-q", "-c", "feature"});
  testing::commit_file(dir, "x.txt", "feature\n", "fx");
  testing::commit_file(dir, "y.txt", "feature\n", "fy");
  testing::git(dir, {"switch", "-q", "main"});
  testing::write_file(dir / "x.txt", "main\n");
  testing::write_file(dir / "y.txt", "main\n");
  testing::git(dir, {"commit", "-q", "-am", "main both"});
  return dir;
}

TEST_F(GitTest, ContinuedRebaseStopsAgainOrSkipsAnEmptyStep) {
  fs::path path = two_conflicting_steps(tmp / "r");
  testing::git(path, {"switch", "-q", "feature"});
  EXPECT_NE(testing::git_raw(path, {"rebase", "main"}).code, 0);
  Repo repo{path};
  // The first step resolved to main's text: nothing left to commit, skipped;
  // the second step then stops at its own conflict.
  testing::write_file(path / "x.txt", "main\n");
  auto first = repo.continue_op();
  ASSERT_TRUE(first) << first.error().message();
  auto st = repo.operation_state().value();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->step, 2u);
  EXPECT_THAT(Repo::pathspec_lines(repo.conflicted_paths().value()), ElementsAre("y.txt"));
  testing::write_file(path / "y.txt", "merged\n");
  auto second = repo.continue_op();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"log", "--format=%s", "-2"}), "fy\nmain both");
}

// "feature" rebased onto main stops at the step of commit "c", whose
// shared.txt conflicts with main's; `before` and `after` are clean commits
// of the branch on either side of it.
fs::path rebase_stopped_at_c(const fs::path& dir, bool before, bool after) {
  testing::init_repo(dir);
  testing::commit_file(dir, "shared.txt", "base\n", "base");
  testing::git(dir, {"switch", "-q", "-c", "feature"});
  if (before) testing::commit_file(dir, "a.txt", "a\n", "a");
  testing::commit_file(dir, "shared.txt", "feature\n", "c");
  if (after) testing::commit_file(dir, "z.txt", "z\n", "z");
  testing::git(dir, {"switch", "-q", "main"});
  testing::commit_file(dir, "shared.txt", "main\n", "main change");
  testing::git(dir, {"switch", "-q", "feature"});
  EXPECT_NE(testing::git_raw(dir, {"rebase", "--merge", "main"}).code, 0);
  return dir;
}

// Continue and Skip run the checkout's hooks (post-commit, post-rewrite, a
// merge's pre-commit); one that hangs holds them only for the quiet limit.
// A rebase that went through is told as done with nothing left for an Abort
// to take back; otherwise the text says what is left under way.
TEST_F(GitTest, ContinueAndSkipWhoseHookHangsEndAfterTheQuietLimit) {
  const testing::QuietLimit quiet(std::chrono::milliseconds(2000));
  const struct {
    const char* name;
    const char* hook;
    bool skip;
    bool before, after;  // the rebase's clean commits, none for a merge
    bool merge;
    const char* left;  // what is left under way, empty where it went through
  } cases[] = {
      {"continue-last", "post-rewrite", false, false, false, false, ""},
      {"skip-last", "post-rewrite", true, true, false, false, ""},
      {"continue-midway", "post-commit", false, false, true, false, "rebase"},
      {"merge", "pre-commit", false, false, false, true, "merge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir =
        c.merge ? testing::stopped_merge_repo(tmp / c.name) : rebase_stopped_at_c(tmp / c.name, c.before, c.after);
    testing::write_file(dir / (c.merge ? "conflict.txt" : "shared.txt"), "settled\n");
    const fs::path hook = dir / ".git" / "hooks" / c.hook;
    testing::write_file(hook, "#!/bin/sh\nsleep 400\n");
    fs::permissions(hook, fs::perms::owner_all);
    Repo repo{dir};
    UsersOwnGit own;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string text = error_text(c.skip ? repo.skip_step() : repo.continue_op());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    const std::string done = c.skip ? "skip" : "continue";
    if (*c.left) {
      EXPECT_EQ(text, fmt::format("git {} --{} stalled: a hook of this checkout did not end within 2 seconds, and the "
                                  "{} is left under way: the Git tab offers Continue and Abort",
                                  c.left, done, c.left));
      EXPECT_TRUE(repo.in_progress().value());
      continue;
    }
    EXPECT_EQ(text, fmt::format("the rebase went through: feature is at {}, but a hook of this checkout did not end "
                                "within 2 seconds",
                                testing::git(dir, {"rev-parse", "--short=7", "HEAD"})));
    EXPECT_FALSE(repo.in_progress().value());
    EXPECT_EQ(testing::git(dir, {"symbolic-ref", "HEAD"}), "refs/heads/feature");
    EXPECT_EQ(testing::git(dir, {"log", "--format=%s", "main..feature"}), c.skip ? "a" : "c");
  }
}

// A skip git refused (another git holds the index) leaves the operation
// stopped where it was: that is a failure in git's words, not a skip. One
// that went on and stopped at the next step's conflicts is a skip.
TEST_F(GitTest, ASkipThatLeftTheStepWhereItWasIsAFailure) {
  const struct {
    const char* name;
    bool pick;
    bool locked;
  } cases[] = {
      {"rebase-locked", false, true},
      {"pick-locked", true, true},
      {"rebase-stops-again", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = two_conflicting_steps(tmp / c.name);
    if (c.pick) {
      EXPECT_NE(testing::git_raw(dir, {"cherry-pick", "feature~1", "feature"}).code, 0);
    } else {
      testing::git(dir, {"switch", "-q", "feature"});
      EXPECT_NE(testing::git_raw(dir, {"rebase", "--merge", "main"}).code, 0);
    }
    Repo repo{dir};
    const auto before = repo.operation_state().value();
    ASSERT_TRUE(before);
    if (c.locked) testing::write_file(dir / ".git" / "index.lock", "");
    auto skipped = repo.skip_step();
    auto now = repo.operation_state().value();
    ASSERT_TRUE(now);
    if (c.locked) {
      ASSERT_FALSE(skipped) << *skipped;
      EXPECT_THAT(skipped.error().message(),
                  ::testing::StartsWith(fmt::format("git {} --skip failed (exit status ", c.pick ? "cherry-pick" : "rebase")));
      EXPECT_THAT(skipped.error().message(), HasSubstr("index.lock': File exists"));
      EXPECT_EQ(now->commit, before->commit);
    } else {
      ASSERT_TRUE(skipped) << skipped.error().message();
      EXPECT_EQ(now->commit->subject, "fy");
      EXPECT_THAT(Repo::pathspec_lines(repo.conflicted_paths().value()), ElementsAre("y.txt"));
    }
  }
}

TEST_F(GitTest, RebaseConflictsBacksOutAndNamesThePaths) {
  fs::path path = testing::init_repo(tmp / "r");
  testing::commit_file(path, testing::kNonAsciiName, "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "feature"});
  testing::commit_file(path, testing::kNonAsciiName, "feature\n", "f");
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, testing::kNonAsciiName, "main\n", "m");
  testing::git(path, {"switch", "-q", "feature"});
  std::string before = testing::git(path, {"rev-parse", "HEAD"});
  Repo repo{path};
  auto r = repo.rebase_conflicts("main");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(*r, ElementsAre(testing::kNonAsciiName));
  EXPECT_FALSE(repo.in_progress().value());
  EXPECT_EQ(testing::git(path, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(testing::read_file(path / testing::kNonAsciiName), "feature\n");
  auto clean = repo.rebase_conflicts("feature");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  auto bad = repo.rebase_conflicts("nosuch");
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is<GitError::Failed>());
  EXPECT_EQ(bad.error().as<GitError::Failed>()->command, "rebase");
}

}  // namespace
}  // namespace cv::git
