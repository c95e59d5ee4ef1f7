// The watch thread of the real program, git run behind its back: a stream
// started "later" that ran a turn on main takes the branch its checkout
// moves to, and a commit there is recorded and announced, with the checkout's
// state pushed as "workspace-changed"; a state a page read between two
// looks, which the watch never saw, is followed by that word again.
#include <chrono>
#include <filesystem>
#include <fstream>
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

class ServeTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    auto repos = cv::desktop::testing_git::remote_and_clone(tmp_.path());
    remote_ = repos.remote;
    work_ = repos.work;
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  json listed(const std::string& id) {
    json all = call("list_streams");
    for (const auto& s : all["ok"])
      if (s["id"] == id) return s;
    return nullptr;
  }
  // Asks until `ok` holds, 75 times 200 ms apart (the watch passes every 3 s).
  template <class Ok>
  static bool eventually(Ok ok) {
    return holds_within(std::chrono::seconds(15), ok, std::chrono::milliseconds(200));
  }
  std::vector<std::string> kinds(const std::string& id) {
    std::vector<std::string> out;
    json events = call("stream_events", {{"stream", id}});
    for (const auto& e : events["ok"]) out.push_back(e["kind"]);
    return out;
  }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path remote_, work_;
};

TEST_F(ServeTracking, ALaterStreamTakesTheNewBranchAndItsCommitIsRecorded) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Later"}, {"start", "later"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  EXPECT_EQ(started["ok"]["branch"], nullptr);

  json state = served_.calls->event("workspace-changed");
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["workspace"], work_.string());
  EXPECT_EQ(state["branch"], "main");
  EXPECT_EQ(state["target"], "origin/main");

  // A turn on main leaves the stream without a branch of its own.
  json prompted = call("prompt_agent", {{"stream", id}, {"prompt", "write notes.txt first\\nnote"}});
  EXPECT_EQ(prompted["ok"], nullptr) << prompted.dump();
  json finished = served_.calls->event("turn-finished", id);
  ASSERT_TRUE(finished.is_object());
  EXPECT_EQ(listed(id)["branch"], nullptr);

  git(work_, {"switch", "-q", "-c", "topic"});
  ASSERT_TRUE(eventually([&] { return listed(id)["branch"] == "topic"; }))
      << listed(id).dump();
  // The turn's file changed the digest on main first.
  json moved = served_.calls->event("workspace-changed");
  for (int i = 0; i < 5 && moved.is_object() && moved["branch"] != "topic"; ++i) {
    moved = served_.calls->event("workspace-changed");
  }
  ASSERT_TRUE(moved.is_object());
  EXPECT_EQ(moved["branch"], "topic");

  git(work_, {"add", "notes.txt"});
  git(work_, {"commit", "-q", "-m", "notes"});
  ASSERT_TRUE(eventually([&] {
    auto k = kinds(id);
    return std::find(k.begin(), k.end(), "commit_observed") != k.end();
  })) << listed(id).dump() << call("stream_events", {{"stream", id}}).dump();
  EXPECT_FALSE(served_.calls->event("stream-changed", id).is_null());
  EXPECT_EQ(listed(id)["landed"], false);

  // The Git page's lists credit the commit to the stream.
  json commits = call("branch_commits", {{"workspace", work_.string()}});
  ASSERT_TRUE(commits.contains("ok")) << commits.dump();
  EXPECT_EQ(commits["ok"]["target"], "origin/main");
  ASSERT_EQ(commits["ok"]["commits"].size(), 1u);
  EXPECT_EQ(commits["ok"]["commits"][0]["subject"], "notes");
  EXPECT_EQ(commits["ok"]["commits"][0]["streams"], json::array({{{"id", id}, {"title", "Later"}}}));
  json detail = call("git_commit_view", {{"workspace", work_.string()}, {"commit", commits["ok"]["commits"][0]["sha"]}});
  EXPECT_EQ(detail["ok"]["message"], "notes");
  EXPECT_EQ(detail["ok"]["files"][0]["path"], "notes.txt");
  EXPECT_EQ(call("git_commit_view", {{"workspace", work_.string()}, {"commit", "nothing"}})["ok"], nullptr);
  EXPECT_TRUE(call("git_commit_view", {{"workspace", work_.string()}, {"commit", "--output=x"}}).contains("err"));
  EXPECT_FALSE(fs::exists(work_ / "x"));
  EXPECT_EQ(call("git_last_commit", {{"workspace", work_.string()}})["ok"]["sha"],
            commits["ok"]["commits"][0]["sha"]);
  json checked = call("git_check");
  EXPECT_EQ(checked["ok"]["needed"], "2.38");
  EXPECT_EQ(checked["ok"]["problem"], nullptr);

  // Landed by a fast-forward of B's main.
  git(work_, {"push", "-q", "origin", "topic:main"});
  git(work_, {"fetch", "-q"});
  ASSERT_TRUE(eventually([&] { return listed(id)["landed"] == true; })) << listed(id).dump();
}

// A bisect started and reset in a terminal between two of the watch's looks,
// which a page's read of the checkout found: the next look tells the
// checkout again, as it told it last, for that page to read it anew.
TEST_F(ServeTracking, ABisectAPageReadBetweenTwoLooksIsFollowedByAWordOfTheCheckout) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Bisect"}, {"start", "later"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  json told = served_.calls->event("workspace-changed");
  ASSERT_TRUE(told.is_object());
  // Right after a look, with the next one 3 s away.
  const json before = told["digest"];
  std::ofstream(work_ / "look.txt") << "look\n";
  for (int i = 0; i < 5 && told.is_object() && told["digest"] == before; ++i)
    told = served_.calls->event("workspace-changed");
  ASSERT_TRUE(told.is_object());
  ASSERT_NE(told["digest"], before);

  git(work_, {"bisect", "start"});
  json read = call("workspace_status", {{"workspace", work_.string()}});
  git(work_, {"bisect", "reset"});
  ASSERT_EQ(read["ok"]["bisecting"], true) << read.dump();
  served_.calls->forget_events();
  EXPECT_TRUE(holds_within(std::chrono::seconds(10), [&] {
    call("app_version");
    return served_.calls->kept("workspace-changed");
  }));
}

TEST_F(ServeTracking, ABranchDeletedHereAndOnTheRemoteShowsGoneUntilItIsBack) {
  git(work_, {"switch", "-q", "-c", "feat"});
  std::ofstream(work_ / "a.txt") << "a\n";
  git(work_, {"add", "a.txt"});
  git(work_, {"commit", "-q", "-m", "a"});
  git(work_, {"push", "-q", "-u", "origin", "feat"});
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  ASSERT_TRUE(eventually([&] {
    auto k = kinds(id);
    return std::find(k.begin(), k.end(), "branch_head") != k.end();
  }));
  git(work_, {"switch", "-q", "main"});
  git(work_, {"branch", "-q", "-D", "feat"});
  git(work_, {"push", "-q", "origin", "--delete", "feat"});
  ASSERT_TRUE(eventually([&] { return listed(id)["branchGone"] == true; })) << listed(id).dump();
  git(work_, {"fetch", "-q"});
  git(work_, {"push", "-q", "origin", "HEAD:refs/heads/feat"});
  ASSERT_TRUE(eventually([&] { return listed(id)["branchGone"] == false; })) << listed(id).dump();
}

}  // namespace
#endif
