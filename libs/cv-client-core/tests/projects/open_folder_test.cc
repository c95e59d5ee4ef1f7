// Opening a folder as a checkout over real repositories and a real store
// file: only a folder in a work tree registers, as its top level; a bare
// repository, which git opens too, is no checkout and registers nothing.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace cv::core::testing
