// A prompt the program answered for is kept when the program is killed
// before the turn records it: with an agent that is slow to start, the
// stream is busy from the answer on, and after a SIGKILL in that window the
// next start shows the prompt as a turn that was interrupted. Follow-ups
// answered as queued behind a busy turn are kept the same way, in order,
// unless the user dropped them.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"
#include "tool_agent.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

json ok_of(const json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.value("ok", json());
}

std::string text_of(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// An agent whose program takes half a minute before it answers at all, as
// one installed on first use does: a prompt sent to it stays taken, with no
// turn begun, for as long as a test needs.
fs::path write_slow_agent(const fs::path& dir) {
  const fs::path tools = dir / "tool-agent";
  write_tool_agent(tools);
  const fs::path slow = dir / "slow-agent";
  std::ofstream(slow) << "#!/bin/sh\nsleep 30\nexec \"" << tools.string() << "\" \"$@\"\n";
  fs::permissions(slow, fs::perms::owner_all);
  return slow;
}

// A stream in `repo` whose agent is the slow one.
std::string slow_stream(Calls& calls, const fs::path& repo, const std::string& title) {
  const std::string id =
      ok_of(calls.call("start_stream_in_folder", {{"path", repo.string()}, {"title", title}}))["stream"]["id"];
  ok_of(calls.call("set_agent", {{"stream", id}, {"agent", "own-slow"}}));
  return id;
}

TEST(ServeTakenPrompt, APromptTakenBeforeTheAgentStartsSurvivesAKill) {
  TempDir tmp;
  const fs::path repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  const fs::path slow = write_slow_agent(tmp.path());
  const auto env = tool_agent_env(tmp.path() / "agent.log");

  std::string id;
  {
    ProgramPage p(tmp.path() / "data", env);
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    ok_of(calls.call("add_own_agent", {{"agent", {{"name", "Slow"}, {"program", slow.string()}}}}));
    id = slow_stream(calls, repo, "t");
    EXPECT_EQ(ok_of(calls.call("prompt_agent", {{"stream", id}, {"prompt", "  remember the milk  "}})), nullptr);
    EXPECT_EQ(ok_of(calls.call("stream_busy", {{"stream", id}})), true) << "busy from the answer on";
    EXPECT_EQ(calls.call("prompt_agent", {{"stream", id}, {"prompt", "and the eggs"}})["err"],
              "the agent is already working on this stream");
    p.program.child().kill_and_wait();
  }
  ProgramPage again(tmp.path() / "data", env);
  ASSERT_TRUE(again.ok()) << again.program.stderr_text();
  Calls& calls = *again.calls;
  EXPECT_EQ(ok_of(calls.call("stream_busy", {{"stream", id}})), false);
  const json page = ok_of(calls.call("stream_page", {{"stream", id}, {"query", json::object()}}));
  std::string prompt_turn, said, ended_turn, error;
  for (const auto& e : page["events"]) {
    if (e["kind"] == "prompt") {
      prompt_turn = text_of(e, "turn");
      said = text_of(e, "text");
    } else if (e["kind"] == "turn_end") {
      ended_turn = text_of(e, "turn");
      error = text_of(e["data"], "error");
    }
  }
  EXPECT_EQ(said, "remember the milk");
  EXPECT_FALSE(prompt_turn.empty());
  EXPECT_EQ(ended_turn, prompt_turn);
  EXPECT_EQ(error, "interrupted: Corvane stopped during this turn") << page.dump().substr(0, 2000);
}

// The follow-ups are sent while the first prompt is taken and its agent
// still starting: they are answered as queued at once, whatever the load,
// where a turn already under way would first offer them to its agent.
TEST(ServeTakenPrompt, FollowUpsQueuedBehindABusyTurnSurviveAKillInOrder) {
  TempDir tmp;
  const fs::path repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  const fs::path slow = write_slow_agent(tmp.path());
  const auto env = tool_agent_env(tmp.path() / "agent.log");
  std::string kept, dropped;
  {
    ProgramPage p(tmp.path() / "data", env);
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    ok_of(calls.call("add_own_agent", {{"agent", {{"name", "Slow"}, {"program", slow.string()}}}}));
    kept = slow_stream(calls, repo, "kept");
    dropped = slow_stream(calls, repo, "dropped");
    for (const auto& id : {kept, dropped}) {
      ASSERT_EQ(ok_of(calls.call("prompt_agent", {{"stream", id}, {"prompt", "look at the logs"}})), nullptr);
      EXPECT_EQ(ok_of(calls.call("follow_up", {{"stream", id}, {"text", "  first later  "}})), "queued");
      EXPECT_EQ(ok_of(calls.call("follow_up", {{"stream", id},
                                               {"text", "second later"},
                                               {"attachments", {{{"name", "a.txt"}, {"data", "YQ=="}}}}})),
                "queued");
    }
    EXPECT_EQ(ok_of(calls.call("queued_messages", {{"stream", kept}})),
              (json{"first later", "second later [attached: a.txt]"}));
    ok_of(calls.call("drop_queued", {{"stream", dropped}}));
    p.program.child().kill_and_wait();
  }
  ProgramPage again(tmp.path() / "data", env);
  ASSERT_TRUE(again.ok()) << again.program.stderr_text();
  Calls& calls = *again.calls;
  struct Case {
    const std::string& stream;
    std::vector<std::string> prompts;
  } cases[] = {{kept, {"look at the logs", "first later", "second later"}}, {dropped, {"look at the logs"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(ok_of(calls.call("queued_messages", {{"stream", c.stream}})), json::array());
    const json page = ok_of(calls.call("stream_page", {{"stream", c.stream}, {"query", json::object()}}));
    // Each prompt in a turn of its own that ended as interrupted before the
    // next began.
    std::vector<std::string> prompts;
    std::string open;
    for (const auto& e : page["events"]) {
      if (e["kind"] == "prompt") {
        EXPECT_EQ(open, "") << "a turn began before the last one ended";
        prompts.push_back(text_of(e, "text"));
        open = text_of(e, "turn");
      } else if (e["kind"] == "turn_end") {
        EXPECT_EQ(text_of(e, "turn"), open);
        EXPECT_EQ(text_of(e["data"], "error"), "interrupted: Corvane stopped during this turn");
        open.clear();
      }
    }
    EXPECT_EQ(prompts, c.prompts) << page.dump().substr(0, 2000);
    EXPECT_EQ(open, "");
  }
}

}  // namespace
#endif
