// Checkouts through the program's own transport: a stream started in a new
// checkout that its agent clones and then takes up, the places new
// checkouts go, a project started from nothing, and a followed stream's
// project fetched with its progress.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;

// Drives the program's commands that put a project's files on disk, and checks both their replies
// and the git state they leave. Each test gets its own program on a fresh data folder. The helpers
// build on one another: one returns the raw reply with its "ok" or "err", the next unwraps "ok",
// and the stream and turn helpers use that. Repositories are made under the temp folder and cloned
// by path, so no network is needed.
class ServeCheckouts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served_.ok()) << served_.program.stderr_text(); }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  // A refused command fails the test without stopping it and yields null. Some commands also
  // answer null on success, so only the recorded failure tells the two apart.
  json ok(const std::string& cmd, json args = json::object()) {
    json r = call(cmd, std::move(args));
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.value("ok", json());
  }
  json stream(const std::string& id) {
    for (const json& s : ok("list_streams")) {
      if (s["id"] == id) return s;
    }
    return json();
  }
  // The reply to the prompt carries no result; the outcome comes with the later event. Callers
  // assert that it is an object before they read its fields.
  json turn(const std::string& id, const std::string& prompt) {
    EXPECT_EQ(ok("prompt_agent", {{"stream", id}, {"prompt", prompt}}), nullptr);
    return served_.calls->event("turn-finished", id);
  }
  TempDir tmp_;
  // Declared after tmp_ because it is built from its path; destruction runs in reverse, so the
  // program goes before its folder.
  ProgramPage served_{tmp_.path() / "data"};
};

TEST_F(ServeCheckouts, AStreamInANewCheckoutTakesItUpOnceItsAgentClonedIt) {
  const fs::path origin = make_repo(tmp_.path() / "origin");
  git(tmp_.path(), {"clone", "-q", origin.string(), "work"});
  const std::string project = ok("open_workspace", {{"path", (tmp_.path() / "work").string()}})["id"];
  // The spaces around the path must be trimmed: the next reply gives it without them.
  ASSERT_TRUE(ok("set_projects_dir", {{"dir", " " + (tmp_.path() / "projects").string() + " "}}).is_null());
  json place = ok("checkout_place", {{"project", project}});
  // The suggestion ends in "origin", the last part of the remote's path, not in "work", the folder
  // that was opened.
  const std::string dest = (tmp_.path() / "projects" / "origin").string();
  EXPECT_EQ(place, json({{"suggested", dest}, {"projectsDir", (tmp_.path() / "projects").string()},
                         {"remote", origin.string()}}));

  json made = ok("start_stream_in_checkout", {{"project", project}, {"path", dest}, {"title", "Clone it"},
                                              {"branch", "dev"}});
  const std::string id = made["id"];
  EXPECT_EQ(made["checkout"], dest);
  EXPECT_EQ(stream(id)["checkout"], dest);

  // The agent works in the chosen folder and clones the project into it.
  json cloned = turn(id, "clone " + origin.string() + " .");
  ASSERT_TRUE(cloned.is_object());
  EXPECT_EQ(cloned["error"], nullptr) << cloned.dump();
  json after = stream(id);
  // Taking up the clone moves the path from "checkout", now null, to "repo", and puts the stream
  // on the branch named at its start.
  EXPECT_EQ(after["repo"], dest);
  EXPECT_EQ(after["project"], project);
  EXPECT_EQ(after["branch"], "dev");
  EXPECT_EQ(after["target"], "origin/main");
  EXPECT_EQ(after["checkout"], nullptr);

  // The next turn runs in the checkout, with snapshots of its changes.
  json wrote = turn(id, "write notes.txt hello");
  ASSERT_TRUE(wrote.is_object());
  EXPECT_EQ(wrote["error"], nullptr) << wrote.dump();
  EXPECT_EQ(wrote["changedFiles"], 1);
  EXPECT_TRUE(fs::exists(fs::path(dest) / "notes.txt"));

  json source = ok("project_source", {{"stream", id}});
  EXPECT_EQ(source["name"], "origin");
  EXPECT_EQ(source["branch"], "dev");
  EXPECT_EQ(source["hasCheckout"], true);
  // projects/origin is taken by now, so the suggestion gets a number.
  EXPECT_EQ(source["suggested"], (tmp_.path() / "projects" / "origin-2").string());
}

TEST_F(ServeCheckouts, AProjectFromNothingAndAFollowedStreamsProjectFetched) {
  const fs::path fresh = tmp_.path() / "fresh";
  json started = ok("start_project", {{"path", fresh.string()}, {"create", true}});
  EXPECT_EQ(started["leftOut"], json::array());
  EXPECT_EQ(started["project"]["name"], "fresh");
  EXPECT_EQ(git(fresh, {"log", "-1", "--format=%s"}), "Start fresh");
  EXPECT_EQ(call("start_project", {{"path", fresh.string()}, {"create", true}})["err"],
            fresh.string() + " is not empty; pick a new folder");
  // Without "create" the complaint is about the arguments, although the folder is still not empty.
  EXPECT_TRUE(call("start_project", {{"path", fresh.string()}})["err"].get<std::string>().starts_with(
      "invalid args `create` for command `start_project`"));

  const fs::path origin = make_repo(tmp_.path() / "origin");
  // The branch must exist before the clone, so that the switch there finds origin/topic to start
  // from.
  git(origin, {"branch", "topic"});
  git(tmp_.path(), {"clone", "-q", origin.string(), "mine"});
  git(tmp_.path() / "mine", {"switch", "-q", "topic"});
  json begun = ok("start_stream_in_folder", {{"path", (tmp_.path() / "mine").string()}, {"title", "t"}});
  const std::string id = begun["stream"]["id"];
  ASSERT_EQ(begun["stream"]["branch"], "topic");

  const fs::path dest = tmp_.path() / "theirs" / "origin";
  json fetched = ok("get_project", {{"stream", id}, {"url", origin.string()}, {"dest", dest.string()},
                                    {"submodules", false}, {"checkoutBranch", true}});
  EXPECT_EQ(fetched, json({{"root", dest.string()}, {"branch", "topic"}}));
  std::vector<std::string> lines;
  // Ends at the last expected line, or when no further event comes, so a missing line fails below
  // instead of hanging.
  for (;;) {
    json e = served_.calls->event("checkout-progress", id, 50);
    if (!e.is_object()) break;
    lines.push_back(e["line"]);
    if (lines.back() == "Fetching the stream's changes") break;
  }
  // Also keeps the index size() - 2 from wrapping around.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Cloning " + origin.string());
  EXPECT_EQ(lines[lines.size() - 2], "Checking out topic");
  EXPECT_EQ(lines.back(), "Fetching the stream's changes");

  EXPECT_EQ(call("get_project", {{"stream", id}, {"url", origin.string()}, {"dest", dest.string()},
                                 {"submodules", false}, {"checkoutBranch", true}})["err"],
            dest.string() + " is not empty; pick another folder");
  // The trailing "/." is dropped from the path in the reply.
  EXPECT_EQ(ok("use_checkout", {{"stream", id}, {"path", (dest / ".").string()}}), dest.string());
}

}  // namespace
#endif
