// The submodules of a landing over real repositories: a top level W cloned
// from T.git whose submodule "lib" has an origin of its own (L.git), and a
// second submodule "local" with no remote. The branch feat records new
// commits in both; the rows say how each lands, and moving their targets
// forward pushes with a lease or updates the local branch, stopping at the
// first refusal.
#include "cv/core/landing/land_items.h"

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"

namespace cv::core::submodules {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::init_repo;

class LandItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    root = fs::canonical(tmp.path());
    const fs::path lib_seed = init_repo(root / "lib-seed");
    commit_file(lib_seed, "lib.c", "1\n", "lib 1");
    lib_origin = root / "L.git";
    git(root, {"clone", "-q", "--bare", lib_seed.string(), lib_origin.string()});
    const fs::path local_seed = init_repo(root / "local-seed");
    commit_file(local_seed, "local.c", "1\n", "local 1");

    const fs::path top_seed = init_repo(root / "top-seed");
    commit_file(top_seed, "top.txt", "t\n", "top");
    git(top_seed, {"submodule", "add", "-q", lib_origin.string(), "lib"});
    git(top_seed, {"submodule", "add", "-q", local_seed.string(), "local"});
    git(top_seed, {"commit", "-q", "-m", "submodules"});
    git(root, {"clone", "-q", "--bare", top_seed.string(), (root / "T.git").string()});
    work = root / "W";
    git(root, {"clone", "-q", "--recurse-submodules", (root / "T.git").string(), work.string()});
    // The local submodule loses its remote: its target is its own main.
    git(work / "local", {"remote", "remove", "origin"});
    git(work / "local", {"switch", "-q", "main"});

    git(work, {"switch", "-q", "-c", "feat"});
    git(work / "lib", {"switch", "-q", "-c", "feat"});
    commit_file(work / "lib", "lib.c", "2\n", "lib 2");
    git(work / "local", {"switch", "-q", "-c", "feat"});
    commit_file(work / "local", "local.c", "2\n", "local 2");
    commit_file(work / "local", "local.c", "3\n", "local 3");
    git(work, {"add", "lib", "local"});
    git(work, {"commit", "-q", "-m", "submodules move"});
    lib_commit = git(work / "lib", {"rev-parse", "HEAD"});
    local_commit = git(work / "local", {"rev-parse", "HEAD"});
  }

  std::vector<LandItem> rows(bool fetch = false) {
    auto repo = cv::git::Repo::open(work).value();
    auto r = land_submodules(repo, "origin/main", "feat", fetch);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : std::vector<LandItem>{};
  }
  Result<std::vector<std::string>, std::string> forward(const std::vector<LandItem>& items) {
    return land_fast_forwards(cv::git::Repo::open(work).value(), items);
  }
  // Someone else moves L.git's main on to a commit of their own.
  void lib_moves_elsewhere() {
    const fs::path other = root / "other";
    git(root, {"clone", "-q", lib_origin.string(), other.string()});
    commit_file(other, "other.c", "x\n", "theirs");
    git(other, {"push", "-q", "origin", "main"});
  }

  cv::git::testing::TempDir tmp;
  fs::path root, lib_origin, work;
  std::string lib_commit, local_commit;
};

TEST_F(LandItemsTest, RowsSayHowEachSubmoduleLandsAndMovingThemForwardLandsThem) {
  auto before = rows();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0], (LandItem{"lib", lib_commit, "origin/main", "fast_forward", 1, false}));
  EXPECT_EQ(before[1], (LandItem{"local", local_commit, "main", "fast_forward", 2, true}))
      << "a submodule without a remote has nothing to push";
  for (const auto& row : before) EXPECT_FALSE(land_blocker(row));

  auto moved = forward(before);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (std::vector<std::string>{"lib", "local"}));
  EXPECT_EQ(git(lib_origin, {"rev-parse", "main"}), lib_commit) << "a leased push onto the submodule's origin";
  EXPECT_EQ(git(work / "local", {"rev-parse", "main"}), local_commit) << "the local branch moved";

  auto after = rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].state, "landed");
  EXPECT_TRUE(after[0].pushed);
  EXPECT_EQ(after[1].state, "landed");
  EXPECT_EQ(forward(after).value(), std::vector<std::string>{}) << "landed rows move nothing";
}

TEST_F(LandItemsTest, RowsThatCannotLandNameWhatBlocksThem) {
  lib_moves_elsewhere();
  // The recorded commit of "local" is one its checkout never had.
  const std::string unknown(40, 'e');
  git(work, {"update-index", "--cacheinfo", "160000," + unknown + ",local"});
  git(work, {"commit", "-q", "-m", "point local at nothing"});

  auto without_fetch = rows(false);
  ASSERT_EQ(without_fetch.size(), 2u);
  EXPECT_EQ(without_fetch[0].state, "fast_forward") << "what was not fetched is not known";
  auto found = rows(true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].state, "rebase");
  EXPECT_EQ(land_blocker(found[0]),
            "lib: its commit is not on top of origin/main. Rebase the submodule's branch onto it and commit the new "
            "pointer.");
  EXPECT_EQ(found[1], (LandItem{"local", unknown, "main", "missing", 0, false}));
  EXPECT_EQ(land_blocker(found[1]), "local: the submodule does not have the commit it should land.");

  // A submodule folder that is no checkout of its own, and one without a
  // branch to land on.
  fs::remove_all(work / "local");
  fs::create_directories(work / "local");
  EXPECT_EQ(rows()[1].state, "missing");
  git(work / "lib", {"remote", "remove", "origin"});
  git(work / "lib", {"branch", "-q", "-D", "main"});
  auto none = rows();
  EXPECT_EQ(none[0], (LandItem{"lib", lib_commit, "", "no_target", 0, false}));
  EXPECT_EQ(land_blocker(none[0]), "lib: the submodule has no branch to land on.");
}

TEST_F(LandItemsTest, APushTheOriginRefusesStopsTheRestAndNamesWhatLanded) {
  auto items = rows();
  ASSERT_EQ(items.size(), 2u);
  // local goes first; lib's origin moves after the rows were read, so the
  // lease no longer holds.
  std::swap(items[0], items[1]);
  lib_moves_elsewhere();
  const std::string theirs = git(lib_origin, {"rev-parse", "main"});
  auto moved = forward(items);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with(
      "lib refused moving origin/main forward, so the top level did not land (local landed already): "))
      << moved.error();
  EXPECT_EQ(git(lib_origin, {"rev-parse", "main"}), theirs);
  EXPECT_EQ(git(work / "local", {"rev-parse", "main"}), local_commit);
}

}  // namespace
}  // namespace cv::core::submodules
