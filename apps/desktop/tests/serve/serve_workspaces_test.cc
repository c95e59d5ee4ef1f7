// The projects of this computer through the program's own transport: a
// checkout opened and listed with its streams, a folder gone from the disk,
// and the refusals the page reads.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_work.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;

TEST(ServeWorkspaces, ACheckoutIsOpenedAndListedWithItsStreams) {
  TempDir tmp;
  ProgramPage served{tmp.path() / "data"};
  ASSERT_TRUE(served.ok()) << served.program.stderr_text();
  auto call = [&](const std::string& cmd, json args = json::object()) { return served.calls->call(cmd, args); };

  EXPECT_EQ(call("list_projects")["ok"], json::array());
  const fs::path repo = make_repo(tmp.path() / "repo");
  fs::create_directories(repo / "src");
  const std::string id = "git:" + git(repo, {"rev-parse", "HEAD"});

  json opened = call("open_workspace", {{"path", (repo / "src").string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const json& project = opened["ok"];
  const json& when = project["workspaces"][0]["lastUsedMs"];
  EXPECT_EQ(project, json({{"id", id},
                           {"name", "repo"},
                           {"remote", nullptr},
                           {"workspaces", json::array({json{{"path", repo.string()}, {"lastUsedMs", when}, {"exists", true}}})},
                           {"streams", 0}}));
  EXPECT_GT(when.get<std::int64_t>(), 1'600'000'000'000);  // the wall clock in ms

  // A second checkout of the history, a stream in each, and the first
  // checkout gone from the disk.
  git(tmp.path(), {"clone", "-q", repo.string(), "clone"});
  const fs::path clone = tmp.path() / "clone";
  for (const fs::path& folder : {repo, clone}) {
    json made = call("create_stream", {{"title", "work"}, {"repo", folder.string()}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
  }
  fs::remove_all(repo);
  json listed = call("list_projects");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  const json& only = listed["ok"][0];
  EXPECT_EQ(only["id"], id);
  EXPECT_EQ(only["remote"], repo.string());
  EXPECT_EQ(only["streams"], 2);
  ASSERT_EQ(only["workspaces"].size(), 2u);
  EXPECT_EQ(only["workspaces"][0]["path"], clone.string());
  EXPECT_EQ(only["workspaces"][0]["exists"], true);
  EXPECT_EQ(only["workspaces"][1]["path"], repo.string());
  EXPECT_EQ(only["workspaces"][1]["exists"], false);

  // The page opens the new-stream dialog on this text.
  const fs::path plain = tmp.path() / "plain";
  fs::create_directories(plain);
  json refused = call("open_workspace", {{"path", plain.string()}});
  ASSERT_TRUE(refused["err"].is_string()) << refused.dump();
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with(plain.string() + " is not a git worktree: "))
      << refused.dump();
  EXPECT_EQ(call("open_workspace")["err"],
            "invalid args `path` for command `open_workspace`: command open_workspace missing required key path");
  EXPECT_EQ(call("list_projects")["ok"], listed["ok"]);
}

// A second checkout of one history, in a folder of another name and without
// the remote a name could come from, is one more workspace of the project:
// the picker keeps the name the project was first known by.
TEST(ServeWorkspaces, ASecondCheckoutKeepsTheProjectsName) {
  TempDir tmp;
  ProgramPage served{tmp.path() / "data"};
  ASSERT_TRUE(served.ok()) << served.program.stderr_text();
  auto call = [&](const std::string& cmd, json args = json::object()) { return served.calls->call(cmd, args); };
  const fs::path inventory = make_repo(tmp.path() / "inventory");
  git(tmp.path(), {"clone", "-q", inventory.string(), "solo"});
  const fs::path solo = tmp.path() / "solo";
  git(solo, {"remote", "remove", "origin"});

  for (const fs::path& folder : {inventory, solo, inventory, solo}) {
    json opened = call("open_workspace", {{"path", folder.string()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["name"], "inventory") << "after opening " << folder;
    json listed = call("list_projects");
    ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["ok"][0]["name"], "inventory") << "after opening " << folder;
  }
  json made = call("create_stream", {{"title", "work"}, {"repo", solo.string()}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  EXPECT_EQ(call("list_projects")["ok"][0]["name"], "inventory") << "a stream started in the second checkout";
}

}  // namespace
#endif
