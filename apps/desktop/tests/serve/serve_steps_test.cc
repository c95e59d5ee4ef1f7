// A stream's steps through the real program: a scripted write turn is one
// turn step with its prompt and file, a stream without a branch head has no
// commit steps, and an unknown stream is refused.
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

class ServeSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    repo_ = fs::canonical(cv::desktop::testing_git::make_repo(tmp_.path() / "repo"));
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path repo_;
};

TEST_F(ServeSteps, AWriteTurnIsOneTurnStepWithItsPromptAndFile) {
  json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Notes"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  std::string id = started["ok"]["stream"]["id"];
  EXPECT_EQ(call("stream_steps", {{"stream", id}})["ok"], json::array());
  const std::string prompt = "write notes.txt first\\nnote";
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", prompt}})["ok"], nullptr);
  json finished = served_.calls->event("turn-finished", id);
  ASSERT_TRUE(finished.is_object());

  json steps = call("stream_steps", {{"stream", id}});
  ASSERT_TRUE(steps.contains("ok")) << steps.dump();
  ASSERT_EQ(steps["ok"].size(), 1u) << steps.dump();
  const json& step = steps["ok"][0];
  EXPECT_EQ(step["kind"], "turn");
  EXPECT_EQ(step["key"], finished["turn"]);
  EXPECT_EQ(step["turn"], finished["turn"]);
  EXPECT_EQ(step["event"], nullptr);
  EXPECT_EQ(step["prompt"], prompt);
  EXPECT_EQ(step["undone"], false);
  ASSERT_EQ(step["diff"]["files"].size(), 1u);
  EXPECT_EQ(step["diff"]["files"][0]["path"], "notes.txt");
  EXPECT_EQ(step["fates"], json::array());

  EXPECT_EQ(call("stream_commits", {{"stream", id}})["ok"], json::array());
  EXPECT_EQ(call("stream_steps", {{"stream", "nope"}})["err"], "unknown stream nope");
  EXPECT_EQ(call("stream_commits", {{"stream", "nope"}})["err"], "unknown stream nope");
}

}  // namespace
#endif
