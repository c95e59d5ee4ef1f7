// The changed paths of a reading cross into checked-out submodules: a moved
// submodule gives the files changed inside it, one without a usable
// checkout is listed by its folder, an added one lists all its files, and a
// renamed file gives both names.
#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/core/readings/architecture.h"

namespace cv::core::architecture {
namespace {

namespace fs = std::filesystem;
using git::testing::git;
using git::testing::TempDir;
using git::testing::write_file;

struct WithSubmodule {
  TempDir dir;
  fs::path top;
  fs::path sub_origin;

  WithSubmodule() {
    sub_origin = git::testing::init_repo(dir / "lib");
    write_file(sub_origin / "src/lib.rs", "pub struct A;\n");
    write_file(sub_origin / "README.md", "lib\n");
    git(sub_origin, {"add", "-A"});
    git(sub_origin, {"commit", "-q", "-m", "lib"});
    top = git::testing::init_repo(dir / "top");
    write_file(top / "old.txt", "a file that moves\n");
    git(top, {"add", "-A"});
    git(top, {"commit", "-q", "-m", "top"});
  }
  std::string tree() const { return git(top, {"rev-parse", "HEAD^{tree}"}); }
  void add_submodule() {
    git(top, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_origin.string(), "sub"});
    git(top, {"commit", "-q", "-m", "sub"});
  }
  // A new commit in the submodule's checkout, recorded by the top.
  void move_submodule() {
    write_file(top / "sub/src/lib.rs", "pub struct A;\npub struct B;\n");
    git(top / "sub", {"commit", "-q", "-am", "b"});
    git(top, {"commit", "-q", "-am", "sub moved"});
  }
  std::vector<std::string> changed(const std::string& a, const std::string& b) const {
    auto repo = cv::git::Repo::open(top);
    EXPECT_TRUE(repo.ok());
    auto paths = changed_paths(*repo, a, b, "", 0);
    EXPECT_TRUE(paths.ok()) << (paths ? "" : paths.error().message());
    return paths ? *paths : std::vector<std::string>{};
  }
};

TEST(ChangedPaths, SubmodulesAreReadThroughTheirCheckout) {
  WithSubmodule ws;
  const auto before_sub = ws.tree();
  ws.add_submodule();
  const auto with_sub = ws.tree();
  // Added and checked out: every file of its commit, beside .gitmodules.
  EXPECT_EQ(ws.changed(before_sub, with_sub),
            (std::vector<std::string>{".gitmodules", "sub/README.md", "sub/src/lib.rs"}));

  ws.move_submodule();
  const auto moved = ws.tree();
  EXPECT_EQ(ws.changed(with_sub, moved), (std::vector<std::string>{"sub/src/lib.rs"}));

  // Without its checkout the submodule is listed by its folder.
  git(ws.top, {"submodule", "deinit", "-q", "-f", "sub"});
  EXPECT_EQ(ws.changed(with_sub, moved), (std::vector<std::string>{"sub"}));
}

TEST(ChangedPaths, ARenameGivesBothNamesAndTheReadingSortsThem) {
  WithSubmodule ws;
  const auto before = ws.tree();
  git(ws.top, {"mv", "old.txt", "new.txt"});
  git(ws.top, {"commit", "-q", "-m", "rename"});
  const auto after = ws.tree();
  auto paths = ws.changed(before, after);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"new.txt", "old.txt"}));
  auto repo = cv::git::Repo::open(ws.top);
  auto read = changed_paths(*repo, ReadingTrees{before, after});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (std::vector<std::string>{"new.txt", "old.txt"}));
}

}  // namespace
}  // namespace cv::core::architecture
