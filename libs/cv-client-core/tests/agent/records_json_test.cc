// The agent records the interface reads, as the engine writes them: every key
// in order, null for what is absent or not a finite number.
#include <limits>

#include <gtest/gtest.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/background_work.h"
#include "cv/core/background/agent_runs.h"

namespace cv::core::agent {
namespace {

TEST(AgentRecords, AreWrittenWithEveryKeyInOrder) {
  SessionInfo s;
  s.session_id = "abc";
  s.agent_id = "fake";
  // Captures s by reference, so each call shows the session as the lines before it have left it.
  const auto view = [&] { return session::view(s, "s1"); };
  // Compared as text because that also checks the order of the keys. With no listed name set,
  // agentName falls back to the agent id, fake.
  EXPECT_EQ(view().dump(),
            R"({"stream":"s1","session":"abc","agent":null,"config":[],"usage":null,"acceptsImages":false,)"
            R"("acceptsFiles":false,"started":true,"agentId":"fake","agentName":"fake","agents":[]})");
  s.listed_name = "Fake";
  EXPECT_EQ(view()["agentName"], "Fake");
  s.listed_name.clear();
  // JSON has no infinity, so the cost is written as null while its currency stays USD; 5 used of
  // 100 become contextUsed and contextSize.
  s.usage = cv::agent::SessionUpdate::UsageUpdate{
      5, 100, cv::agent::UsageCost{std::numeric_limits<double>::infinity(), "USD"}, std::nullopt};
  EXPECT_EQ(view()["usage"].dump(), R"({"contextUsed":5,"contextSize":100,"cost":null,"currency":"USD","rateLimit":null})");
  // A select option writes its current value as a string and lists its choices, each with its
  // group.
  cv::agent::ConfigOption mode{
      "mode", "Mode", std::nullopt, "mode",
      cv::agent::ConfigKind{cv::agent::ConfigKind::Select{"ask", {{"ask", "Ask", std::nullopt, "g"}}}}};
  // A boolean option writes current as a bare true and has no choices key at all.
  cv::agent::ConfigOption fast{"fast", "Fast", "quick", std::nullopt,
                               cv::agent::ConfigKind{cv::agent::ConfigKind::Boolean{true}}};
  s.config_options = {mode, fast};
  s.agents = {{"fake", "Fake", "built-in", true, std::nullopt}};
  auto j = view();
  EXPECT_EQ(j["config"].dump(),
            R"([{"id":"mode","name":"Mode","description":null,"category":"mode","type":"select","current":"ask",)"
            R"("choices":[{"value":"ask","name":"Ask","description":null,"group":"g"}]},)"
            R"({"id":"fast","name":"Fast","description":"quick","category":null,"type":"boolean","current":true}])");
  EXPECT_EQ(j["agents"].dump(), R"([{"id":"fake","name":"Fake","source":"built-in","available":true,"note":null}])");

  agent_runs::RunView run;
  run.name = "scout";
  run.task = "look";
  // Both times are 7, so startedMs and heardMs must show it while endedMs, never set, stays null.
  run.started_ms = run.heard_ms = 7;
  EXPECT_EQ(run.to_json().dump(),
            R"({"kind":"agent","name":"scout","task":"look","state":"running","startedMs":7,"endedMs":null,)"
            R"("doing":null,"steps":0,"heardMs":7,"model":null,"agents":null,"agentsDone":null,)"
            R"("progressUnread":false,"call":null,"event":null,"turn":null,"turnPrompt":null,"result":null})");
  // A default activity is idle; its tail and agents are empty lists, not null, so a reader can
  // loop over them without a check.
  EXPECT_EQ(AgentActivity{}.to_json().dump(),
            R"({"state":"idle","detail":null,"sinceMs":null,"heardMs":null,"log":null,"tail":[],"wakeMs":null,)"
            R"("turn":null,"agents":[]})");
  // The parentheses are needed: the preprocessor does not treat braces as grouping, so the commas
  // inside them would split the macro's arguments.
  EXPECT_EQ((TurnUndone{"t", {"a"}, {}}).to_json().dump(), R"({"turn":"t","restored":["a"],"kept":[]})");
  // STREQ compares the characters; EXPECT_EQ on C strings would compare their addresses.
  EXPECT_STREQ(delivery_text(Delivery::Steered), "steered");
  EXPECT_STREQ(delivery_text(Delivery::Queued), "queued");
  EXPECT_STREQ(delivery_text(Delivery::Started), "started");
}

}  // namespace
}  // namespace cv::core::agent
