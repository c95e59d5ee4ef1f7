// Rebasing a branch with its submodules over real repositories: origin T
// records the submodule lib (origin L); the clone W's branch feat commits in
// lib and records it while T and L move on. The branch's lib commit is
// replayed onto L's new commit and the top commit points at the replayed one;
// a conflict inside lib names lib/{file} and leaves everything as it was; a
// branch that moves no submodule rebases plainly.
#include "cv/core/tracking/submodule_replay.h"

#include "cv/core/tracking/branch_actions.h"
#include "cv/core/tracking/change_actions.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"

namespace cv::core::submodules {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;

class SubmoduleReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    lib_origin = cv::git::testing::linear_repo(tmp.path() / "L", 1);
    top_origin = cv::git::testing::init_repo(tmp.path() / "T");
    commit_file(top_origin, "top.txt", "top\n", "top");
    git(top_origin, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib_origin.string(), "lib"});
    git(top_origin, {"commit", "-q", "-m", "add lib"});
    work = tmp.path() / "W";
    git(tmp.path(), {"-c", "protocol.file.allow=always", "clone", "-q", "--recurse-submodules", top_origin.string(), work.string()});
    work = fs::canonical(work);
    lib = work / "lib";
    git(work, {"switch", "-q", "-c", "feat"});
    git(lib, {"switch", "-q", "-c", "feat"});
  }
  void LibWork(const std::string& file) {
    commit_file(lib, file, "mine\n", "lib work");
    git(work, {"add", "lib"});
    git(work, {"commit", "-q", "-m", "bump lib"});
  }
  // L and T move on: L gets a commit, T records it and one more file.
  void UpstreamMoves(const std::string& lib_file) {
    commit_file(lib_origin, lib_file, "theirs\n", "lib upstream");
    git(top_origin / "lib", {"pull", "-q", "--ff-only"});
    git(top_origin, {"add", "lib"});
    git(top_origin, {"commit", "-q", "-m", "lib moves"});
    commit_file(top_origin, "more.txt", "more\n", "top moves");
    git(work, {"fetch", "-q"});
  }
  cv::git::Repo repo() { return cv::git::Repo::open(work).value(); }
  std::string rev(const fs::path& at, const std::string& r) { return git(at, {"rev-parse", r}); }

  cv::git::testing::TempDir tmp;
  fs::path lib_origin, top_origin, work, lib;
};

TEST_F(SubmoduleReplayTest, TheBranchsSubmoduleCommitsAreReplayedAndItsPointersRewritten) {
  LibWork("mine.txt");
  UpstreamMoves("theirs.txt");
  auto plan = replay_submodules(repo(), rev(work, "origin/main~2"), rev(work, "HEAD"), "origin/main", true);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].path, "lib");
  EXPECT_EQ((*plan)[0].onto, rev(lib_origin, "main"));

  auto r = rebase_with_submodules(repo(), "origin/main");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(rev(work, "HEAD~1"), rev(work, "origin/main"));
  EXPECT_EQ(git(work, {"log", "-1", "--format=%s"}), "bump lib");
  // lib's own commit went onto L's new one, and the top commit records it.
  EXPECT_EQ(rev(lib, "HEAD~1"), rev(lib_origin, "main"));
  EXPECT_EQ(git(lib, {"log", "-1", "--format=%s"}), "lib work");
  EXPECT_EQ(git(work, {"rev-parse", "HEAD:lib"}), rev(lib, "HEAD"));
  EXPECT_EQ(git(lib, {"rev-parse", "--abbrev-ref", "HEAD"}), "feat");
  EXPECT_EQ(git(work, {"status", "--porcelain"}), "");
}

TEST_F(SubmoduleReplayTest, AConflictInsideTheSubmoduleNamesItsFileAndMovesNothing) {
  LibWork("same.txt");
  UpstreamMoves("same.txt");
  const std::string top_head = rev(work, "HEAD"), lib_head = rev(lib, "HEAD");
  auto r = rebase_with_submodules(repo(), "origin/main");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, std::vector<std::string>{"lib/same.txt"});
  EXPECT_EQ(rev(work, "HEAD"), top_head);
  EXPECT_EQ(rev(lib, "HEAD"), lib_head);
  EXPECT_FALSE(fs::exists(work / ".git" / "modules" / "lib" / "rebase-merge"));
}

// L's new commit tracks gen/out.txt, which the user keeps ignored in lib:
// lib's rebase would write L's copy over it. It is named and nothing moves,
// neither lib nor the top; moved aside, the rebase goes through.
TEST_F(SubmoduleReplayTest, AnIgnoredFileInTheSubmoduleThatItsRebaseWouldOverwriteIsNamed) {
  LibWork("mine.txt");
  UpstreamMoves("gen/out.txt");
  fs::create_directories(work / ".git" / "modules" / "lib" / "info");
  std::ofstream(work / ".git" / "modules" / "lib" / "info" / "exclude", std::ios::app) << "gen/\n";
  cv::git::testing::write_file(lib / "gen" / "out.txt", "MY OWN\n");
  const std::string top_head = rev(work, "HEAD"), lib_head = rev(lib, "HEAD");

  auto r = rebase_with_submodules(repo(), "origin/main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "rebasing lib would overwrite gen/out.txt, which is not committed here, so nothing moved; move it aside first");
  EXPECT_EQ(rev(work, "HEAD"), top_head);
  EXPECT_EQ(rev(lib, "HEAD"), lib_head);
  std::ifstream in(lib / "gen" / "out.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "MY OWN\n");

  fs::rename(lib / "gen" / "out.txt", tmp.path() / "mine.txt");
  r = rebase_with_submodules(repo(), "origin/main");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(rev(lib, "HEAD~1"), rev(lib_origin, "main"));
}

TEST_F(SubmoduleReplayTest, ABranchThatMovesNoSubmoduleRebasesPlainly) {
  commit_file(work, "plain.txt", "plain\n", "plain work");
  UpstreamMoves("theirs.txt");
  auto plan = replay_submodules(repo(), rev(work, "HEAD~1"), rev(work, "HEAD"), "origin/main", false);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());
  auto r = rebase_with_submodules(repo(), "origin/main");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(rev(work, "HEAD~1"), rev(work, "origin/main"));
  // lib stood on what the branch recorded, so it follows the new record.
  EXPECT_EQ(rev(lib, "HEAD"), git(work, {"rev-parse", "HEAD:lib"}));
}

TEST_F(SubmoduleReplayTest, ASubmoduleTheBranchAddsIsNotPlannedAndMergesRefuseAReplay) {
  const fs::path other = cv::git::testing::linear_repo(tmp.path() / "O", 1);
  git(work, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", other.string(), "other"});
  git(work, {"commit", "-q", "-m", "add other"});
  auto plan = replay_submodules(repo(), rev(work, "HEAD~1"), rev(work, "HEAD"), "origin/main", false);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());

  LibWork("mine.txt");
  git(work, {"switch", "-q", "-c", "side", "HEAD~2"});
  commit_file(work, "side.txt", "side\n", "side");
  git(work, {"switch", "-q", "feat"});
  git(work, {"merge", "-q", "--no-edit", "side"});
  UpstreamMoves("theirs.txt");
  auto r = rebase_with_submodules(repo(), "origin/main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the branch has merge commits; rebase it by hand, then bring its submodules in step");
}

TEST_F(SubmoduleReplayTest, PushStateLeavesOutWhatIsNoSubmodule) {
  auto state = cv::core::git::submodule_status(work.string(), {"lib", "nope", "top.txt"});
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].path, "lib");
  EXPECT_EQ(state[0].branch, "feat");
  EXPECT_FALSE(state[0].pushed);  // no upstream yet
}

// A clone S of L: which branch a commit is checked out on, or a
// fast-forward, or a detached HEAD; a commit S lacks is fetched first.
TEST(CheckOutCommit, PreferredCurrentFirstBranchThenFastForwardElseDetached) {
  cv::git::testing::TempDir tmp;
  const fs::path origin = cv::git::testing::linear_repo(tmp.path() / "L", 2);
  git(tmp.path(), {"clone", "-q", origin.string(), (tmp.path() / "S").string()});
  const fs::path s = tmp.path() / "S";
  auto repo = cv::git::Repo::open(s).value();
  auto rev = [&](const std::string& r) { return git(s, {"rev-parse", r}); };
  auto on = [&] { return git(s, {"rev-parse", "--abbrev-ref", "HEAD"}); };
  const std::string c1 = rev("HEAD~1"), c2 = rev("HEAD");
  git(s, {"reset", "-q", "--hard", c1});

  ASSERT_TRUE(check_out_commit(repo, c2, std::nullopt));  // main's upstream holds c2
  EXPECT_EQ(on(), "main");
  EXPECT_EQ(rev("HEAD"), c2);

  git(s, {"branch", "b", c1});
  git(s, {"branch", "a", c1});
  ASSERT_TRUE(check_out_commit(repo, c1, std::string("b")));
  EXPECT_EQ(on(), "b");
  ASSERT_TRUE(check_out_commit(repo, c1, std::string("zzz")));
  EXPECT_EQ(on(), "b");
  git(s, {"switch", "-q", "main"});
  ASSERT_TRUE(check_out_commit(repo, c1, std::string("zzz")));
  EXPECT_EQ(on(), "a");

  commit_file(s, "x.txt", "x\n", "on a only");
  const std::string c3 = rev("HEAD");
  git(s, {"reset", "-q", "--hard", c1});
  ASSERT_TRUE(check_out_commit(repo, c3, std::nullopt));  // a's upstream is none
  EXPECT_EQ(on(), "HEAD");
  EXPECT_EQ(rev("HEAD"), c3);

  commit_file(origin, "late.txt", "late\n", "late");
  git(s, {"switch", "-q", "main"});
  const std::string c4 = git(origin, {"rev-parse", "main"});
  ASSERT_FALSE(repo.commit_exists(c4));
  ASSERT_TRUE(check_out_commit(repo, c4, std::nullopt));
  EXPECT_EQ(on(), "main");
  EXPECT_EQ(rev("HEAD"), c4);
}

TEST(SubmoduleCommitMap, PairsEqualListsOnly) {
  auto same = commit_map({"a", "b"}, {"x", "y"}, "y");
  EXPECT_EQ(same.tip, "y");
  EXPECT_EQ(same.commits, (std::unordered_map<std::string, std::string>{{"a", "x"}, {"b", "y"}}));
  auto differ = commit_map({"a", "b"}, {"x"}, "x");
  EXPECT_EQ(differ.tip, "x");
  EXPECT_TRUE(differ.commits.empty());
}

}  // namespace
}  // namespace cv::core::submodules
