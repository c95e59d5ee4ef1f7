// Submodules in a stream's changes over real repositories: a checked-out
// submodule shows the files its pointer moved over and a line inside it is
// traced in its own repository, while a submodule left uninitialised (an
// empty folder, which git would open as the enclosing checkout) and a folder
// that .gitmodules names but that is no checkout of its own are never read
// as the checkout around them.
#include <algorithm>

#include <gtest/gtest.h>

#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/diffs/line_origin.h"
#include "diff_fixture.h"

namespace cv::core::diff {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

// The checkout with the submodules a (checked out) and b (uninitialised),
// whose pointers both moved between `before` and `after`.
class Submodules : public testing::DiffTest {
 protected:
  void SetUp() override {
    DiffTest::SetUp();
    a_origin = cv::git::testing::linear_repo(tmp / "a-origin", 1);
    auto b_origin = cv::git::testing::linear_repo(tmp / "b-origin", 1);
    git(work, {"submodule", "add", "-q", a_origin.string(), "a"});
    git(work, {"submodule", "add", "-q", b_origin.string(), "b"});
    git(work, {"commit", "-q", "-m", "add a and b"});
    before = git(work, {"rev-parse", "HEAD"});
    commit_file(work / "a", "inner.txt", "inner\n", "inner");
    commit_file(work / "b", "deep.txt", "deep\n", "deep");
    git(work, {"add", "a", "b"});
    git(work, {"commit", "-q", "-m", "move a and b"});
    after = git(work, {"rev-parse", "HEAD"});
    git(work, {"submodule", "deinit", "-q", "-f", "b"});
  }
  const FileDiff* file(const Diff& d, const std::string& path) {
    for (const auto& f : d.files)
      if (f.path == path) return &f;
    return nullptr;
  }
  const SubmoduleDiff* module(const Diff& d, const std::string& path) {
    for (const auto& s : d.submodules)
      if (s.path == path) return &s;
    return nullptr;
  }
  fs::path a_origin;
  std::string before, after;
};

TEST_F(Submodules, OnlyACheckedOutSubmoduleShowsItsFiles) {
  ASSERT_TRUE(fs::is_empty(work / "b"));
  auto d = file_list(repo(), ChangeQuery(work.string(), before, after), true);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_NE(file(*d, "a"), nullptr);
  EXPECT_TRUE(file(*d, "a")->pointer);
  ASSERT_NE(file(*d, "a/inner.txt"), nullptr);
  EXPECT_EQ(file(*d, "a/inner.txt")->submodule, "a");
  ASSERT_NE(file(*d, "b"), nullptr);
  EXPECT_EQ(file(*d, "b/deep.txt"), nullptr);
  ASSERT_NE(module(*d, "a"), nullptr);
  EXPECT_EQ(module(*d, "a")->note, std::nullopt);
  ASSERT_NE(module(*d, "b"), nullptr);
  EXPECT_EQ(module(*d, "b")->note, "not checked out here, so its files cannot be shown");
}

// Submodules are read four levels deep (s to s/s/s/s) and no deeper: a
// pointer moved at the fifth level is not followed.
TEST_F(Submodules, NestedSubmodulesAreReadFourLevelsDeep) {
  fs::path inner = cv::git::testing::linear_repo(tmp / "o4", 1);
  for (int k = 3; k >= 0; --k) {
    fs::path outer = cv::git::testing::linear_repo(tmp / ("o" + std::to_string(k)), 1);
    git(outer, {"submodule", "add", "-q", inner.string(), "s"});
    git(outer, {"commit", "-q", "-m", "nest"});
    inner = outer;
  }
  git(work, {"submodule", "add", "-q", inner.string(), "s"});
  git(work, {"submodule", "update", "-q", "--init", "--recursive"});
  git(work, {"commit", "-q", "-m", "add s"});
  const std::string from = git(work, {"rev-parse", "HEAD"});
  fs::path level = work / "s" / "s" / "s" / "s" / "s";
  commit_file(level, "deepest.txt", "x\n", "deepest");
  write_file(level.parent_path() / "deep.txt", "y\n");
  git(level.parent_path(), {"add", "deep.txt"});
  for (; level != work; level = level.parent_path()) {
    git(level.parent_path(), {"add", "s"});
    git(level.parent_path(), {"commit", "-q", "-m", "move s"});
  }
  auto d = file_list(repo(), ChangeQuery(work.string(), from, git(work, {"rev-parse", "HEAD"})), true);
  ASSERT_TRUE(d) << d.error().message();
  std::vector<std::string> modules;
  for (const auto& m : d->submodules) modules.push_back(m.path + (m.note ? " (" + *m.note + ")" : ""));
  std::sort(modules.begin(), modules.end());
  EXPECT_EQ(modules, (std::vector<std::string>{"s", "s/s", "s/s/s", "s/s/s/s"}));
  ASSERT_NE(file(*d, "s/s/s/s/deep.txt"), nullptr);
  EXPECT_EQ(file(*d, "s/s/s/s/deep.txt")->submodule, "s/s/s/s");
  EXPECT_EQ(file(*d, "s/s/s/s/s/deepest.txt"), nullptr);
}

// A turn whose end snapshot folds the submodule's work in: the commit made
// there and the file left uncommitted are each listed once, under one row.
TEST_F(Submodules, ATurnThatFoldsASubmoduleInListsItsFilesOnce) {
  const std::string start = snapshot();
  commit_file(work / "a", "made.txt", "made\n", "made in the turn");
  write_file(work / "a" / "inner.txt", "changed in the turn\n");
  const std::string end = snapshot();
  auto d = file_list(repo(), ChangeQuery(work.string(), start, end), true);
  ASSERT_TRUE(d) << d.error().message();
  std::vector<std::string> files;
  for (const auto& f : d->files) files.push_back(f.path + (f.uncommitted ? " uncommitted" : ""));
  EXPECT_EQ(files, (std::vector<std::string>{"a", "a/inner.txt uncommitted", "a/made.txt"}));
  EXPECT_TRUE(file(*d, "a")->pointer);
  auto limited = limit_to_made(std::move(*d), {});
  ASSERT_EQ(limited.submodules.size(), 1u);
  EXPECT_EQ(limited.submodules[0].path, "a");
  EXPECT_EQ(limited.submodules[0].uncommitted, 1u);
  ASSERT_EQ(limited.submodules[0].commits.size(), 1u);
  EXPECT_TRUE(limited.submodules[0].commits[0].ends_with(" made in the turn"));
}

TEST_F(Submodules, AFolderThatIsNoCheckoutOfItsOwnHasNoBranch) {
  // .gitmodules still names "vend", but its files are the checkout's own.
  write_file(work / ".gitmodules", git(work, {"show", "HEAD:.gitmodules"}) + "\n[submodule \"vend\"]\n\tpath = vend\n");
  commit_file(work, "vend/x.txt", "one\n", "vendored");
  const std::string one = git(work, {"rev-parse", "HEAD"});
  commit_file(work, "vend/x.txt", "two\n", "vendored again");
  auto d = file_list(repo(), ChangeQuery(work.string(), one, git(work, {"rev-parse", "HEAD"})), true);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_NE(file(*d, "vend/x.txt"), nullptr);
  ASSERT_NE(module(*d, "vend"), nullptr);
  EXPECT_EQ(module(*d, "vend")->branch, std::nullopt);  // not the checkout's "main"
}

TEST_F(Submodules, ALineIsTracedInsideACheckedOutSubmoduleOnly) {
  const std::string recorded = git(work, {"rev-parse", "HEAD:a"});
  auto inside = why::why(lock, *engine, stream, "a/f.txt", 1, "line 1", std::string("a"), nullptr);
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(inside->base, recorded.substr(0, 10));
  ASSERT_TRUE(inside->commit);
  EXPECT_EQ(inside->commit->sha, git(a_origin, {"rev-parse", "HEAD"}));
  auto gone = why::why(lock, *engine, stream, "b/f.txt", 1, "line 1", std::string("b"), nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "git: b is not checked out here");
}

}  // namespace
}  // namespace cv::core::diff
