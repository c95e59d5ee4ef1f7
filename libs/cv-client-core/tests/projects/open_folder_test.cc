// Opening a folder as a checkout over real repositories and a real store
// file: only a folder in a work tree registers, as its top level; a bare
// repository, which git opens too, is no checkout and registers nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project_fixture.h"
#include "cv/core/projects/projects.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::git;

using OpenFolder = ProjectsTest;

TEST_F(OpenFolder, OnlyAFolderInAWorkTreeRegisters) {
  const fs::path checkout = repo("checkout");
  fs::create_directories(checkout / "deep");
  git(fs::path(dir.file("")), {"clone", "-q", "--bare", checkout.string(), "shared.git"});
  const fs::path bare = fs::canonical(dir.file("shared.git"));

  for (const fs::path& folder : {bare, bare / "refs"}) {
    auto opened = projects::open_workspace(*engine, folder.string(), 1000);
    ASSERT_FALSE(opened) << folder;
    EXPECT_TRUE(opened.error().text().starts_with(folder.string() + " is not a git worktree: "))
        << opened.error().text();
    auto started = projects::start_project(*engine, folder.string(), false, 1000);
    ASSERT_FALSE(started) << folder;
    EXPECT_TRUE(started.error().text().starts_with(folder.string() + " is not a git worktree: "))
        << started.error().text();
    EXPECT_FALSE(fs::exists(folder / ".git")) << folder;
  }
  EXPECT_TRUE(ok(projects::list_projects(*engine)).empty());

  for (const fs::path& folder : {checkout, checkout / "deep"}) {
    const auto project = ok(projects::open_workspace(*engine, folder.string(), 2000));
    ASSERT_EQ(project.workspaces.size(), 1u) << folder;
    EXPECT_EQ(project.workspaces[0].path, checkout.string()) << folder;
    EXPECT_EQ(project.name, "checkout") << folder;
  }
}

// A path the program would read from its own folder is refused, even where
// that folder holds a checkout; a folder that is not there says so.
TEST_F(OpenFolder, ARelativeOrMissingPathIsToldApart) {
  const fs::path checkout = repo("checkout");
  const fs::path was = fs::current_path();
  fs::current_path(checkout.parent_path());
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases{
      {"checkout", "checkout is not a full path"},
      {" checkout/ ", "checkout/ is not a full path"},
      {".", ". is not a full path"},
      {(checkout.parent_path() / "nope").string(), (checkout.parent_path() / "nope").string() + " is not a git worktree: no such folder"},
      {(checkout / "f.txt").string(), (checkout / "f.txt").string() + " is not a folder"},
  };
  cv::git::testing::write_file(checkout / "f.txt", "a file\n");
  for (const auto& c : cases) {
    auto opened = projects::open_workspace(*engine, c.path, 1000);
    EXPECT_FALSE(opened) << c.path;
    if (!opened) {
      EXPECT_EQ(opened.error().text(), c.text);
    }
  }
  EXPECT_TRUE(ok(projects::list_projects(*engine)).empty());
  fs::current_path(was);
  EXPECT_EQ(ok(projects::open_workspace(*engine, checkout.string(), 2000)).workspaces.at(0).path, checkout.string());
  // A full path still opens with a slash at its end or through a link.
  fs::create_directory_symlink(checkout, checkout.parent_path() / "link");
  for (const fs::path& other : {fs::path(checkout.string() + "/"), checkout.parent_path() / "link"})
    EXPECT_TRUE(projects::open_workspace(*engine, other.string(), 3000)) << other;
}

}  // namespace
}  // namespace cv::core::testing
