// A stream's steps through the real program: a scripted write turn is one
// turn step with its prompt and file, a stream without a branch head has no
// commit steps, and an unknown stream is refused; the next step of a branch
// continues the stream and holds the branch until the earlier one takes it
// back, and streams are joined as steps only when they can be.
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

// Runs one served program on a fresh repository for each test and speaks to it only through its
// calls and events. The tests start a stream in the repository's folder, then read its steps after
// a turn, or pass its branch between two streams and read the listing after each change. Streams
// have to be started after the switch to the plan branch, because that is the branch they then
// follow.
class ServeSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests use the calls without
    // checking the program again.
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    repo_ = fs::canonical(cv::desktop::testing_git::make_repo(tmp_.path() / "repo"));
    // A branch of its own: main is where work lands.
    cv::desktop::testing_git::git(repo_, {"switch", "-q", "-c", "plan"});
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }

  // Has to stand before the program, whose initializer takes its data folder from this path:
  // members are built in the order they are declared.
  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path repo_;
};

TEST_F(ServeSteps, AWriteTurnIsOneTurnStepWithItsPromptAndFile) {
  json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Notes"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  std::string id = started["ok"]["stream"]["id"];
  // A stream without a turn answers with an empty list, not an error.
  EXPECT_EQ(call("stream_steps", {{"stream", id}})["ok"], json::array());
  // The doubled backslash puts a backslash and an n into the prompt, not a line break. The step
  // must give back these same characters.
  const std::string prompt = "write notes.txt first\\nnote";
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", prompt}})["ok"], nullptr);
  // The event carries the turn's id, which the step must repeat as both its key and its turn.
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

TEST_F(ServeSteps, TheNextStepTakesTheBranchUntilTheEarlierTakesItBack) {
  json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Plan"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string first = started["ok"]["stream"]["id"];
  // Asks for the listing anew each time, so every check sees the state after the call before it.
  // An id that is not listed gives null.
  auto entry = [&](const std::string& id) {
    const json list = call("list_streams")["ok"];
    for (const auto& s : list)
      if (s["id"] == id) return s;
    return json();
  };
  // The spaces around the title are there to be trimmed: "  step two " comes back as "step two".
  json next = call("next_step", {{"stream", first}, {"title", "  step two "}, {"summary", false}});
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  const std::string second = next["ok"]["id"];
  EXPECT_EQ(next["ok"]["title"], "step two");
  EXPECT_EQ(next["ok"]["continues"], first);
  EXPECT_EQ(next["ok"]["branch"], entry(first)["branch"]);
  // Both streams list the whole chain, oldest first, and it is the earlier flag that tells which
  // of them lacks the branch.
  EXPECT_EQ(entry(first)["steps"], json::array({first, second}));
  EXPECT_EQ(entry(second)["steps"], json::array({first, second}));
  EXPECT_EQ(entry(first)["earlier"], true);
  EXPECT_EQ(entry(second)["earlier"], false);
  EXPECT_EQ(call("next_step", {{"stream", first}, {"title", "again"}, {"summary", false}})["err"],
            "a later step has the branch; start the next step from that one");
  EXPECT_EQ(call("join_steps", {{"earlier", first}, {"later", first}})["err"],
            "the two streams do not follow the same branch");
  EXPECT_EQ(call("join_steps", {{"earlier", "nope"}, {"later", second}})["err"], "unknown stream nope");
  EXPECT_EQ(call("take_branch", {{"stream", "nope"}})["err"], "unknown stream nope");

  ASSERT_EQ(call("take_branch", {{"stream", first}})["ok"], nullptr);
  // Taking the branch back swaps the two flags. The second stream is then refused a next step with
  // the text the first one got, so the refusal goes by who holds the branch, not by the place in
  // the chain.
  EXPECT_EQ(entry(first)["earlier"], false);
  EXPECT_EQ(entry(second)["earlier"], true);
  EXPECT_EQ(call("next_step", {{"stream", second}, {"title", "x"}, {"summary", false}})["err"],
            "a later step has the branch; start the next step from that one");
}

}  // namespace
#endif
