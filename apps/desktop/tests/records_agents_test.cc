// The agent and session records, written with every key in order and null for
// what is absent or not a finite number.
#include <limits>

#include <gtest/gtest.h>

#include "records_agents.h"

namespace cv::desktop {
namespace {

// Fills agent and session records by hand, writes them with `to_json` and compares the dumps as
// text, so the order of keys counts as well. One session is carried through the first steps: bare,
// then with usage, then with options and agents, where picking out a single key keeps the checks
// short. Runs, activity, undone turns and delivery values follow on their own.
TEST(AgentRecords, AreWrittenWithEveryKeyInOrder) {
  AgentSession s;
  s.stream = "s1";
  s.session = "abc";
  s.agent_id = "fake";
  EXPECT_EQ(to_json(s).dump(),
            R"({"stream":"s1","session":"abc","agent":null,"config":[],"usage":null,"acceptsImages":false,)"
            R"("acceptsFiles":false,"started":false,"agentId":"fake","agents":[]})");
  // JSON has no infinity, so an infinite cost is written as null, just like the absent currency.
  // An empty RateLimit is still present and gives an object of nulls, not null.
  s.usage = SessionUsage{5, 100, std::numeric_limits<double>::infinity(), std::nullopt, RateLimit{}};
  EXPECT_EQ(to_json(s)["usage"].dump(),
            R"({"contextUsed":5,"contextSize":100,"cost":null,"currency":null,)"
            R"("rateLimit":{"status":null,"window":null,"usedPercent":null,"resetsAtMs":null}})");
  // The kind is written flat into the option: `type`, `current` and, for a select, `choices` stand
  // beside `id` and `name`.
  agent::ConfigOption mode{"mode", "Mode", std::nullopt, "mode",
                           agent::ConfigKind{agent::ConfigKind::Select{"ask", {{"ask", "Ask", std::nullopt, "g"}}}}};
  agent::ConfigOption fast{"fast", "Fast", "quick", std::nullopt, agent::ConfigKind{agent::ConfigKind::Boolean{true}}};
  s.config = {mode, fast};
  s.agents = {{"fake", "Fake", "built-in", true, std::nullopt}};
  Json j = to_json(s);
  EXPECT_EQ(j["config"].dump(),
            R"([{"id":"mode","name":"Mode","description":null,"category":"mode","type":"select","current":"ask",)"
            R"("choices":[{"value":"ask","name":"Ask","description":null,"group":"g"}]},)"
            R"({"id":"fast","name":"Fast","description":"quick","category":null,"type":"boolean","current":true}])");
  EXPECT_EQ(j["agents"].dump(), R"([{"id":"fake","name":"Fake","source":"built-in","available":true,"note":null}])");

  AgentRun run;
  run.kind = "agent";
  run.name = "scout";
  run.task = "look";
  run.state = "running";
  run.started_ms = run.heard_ms = 7;
  EXPECT_EQ(to_json(run).dump(),
            R"({"kind":"agent","name":"scout","task":"look","state":"running","startedMs":7,"endedMs":null,)"
            R"("doing":null,"steps":0,"heardMs":7,"model":null,"agents":null,"agentsDone":null,)"
            R"("progressUnread":false,"call":null,"event":null,"turn":null,"turnPrompt":null,"result":null})");
  // A default activity reads as idle, with null for what is absent and [] for its lists.
  EXPECT_EQ(to_json(AgentActivity{}).dump(),
            R"({"state":"idle","detail":null,"sinceMs":null,"heardMs":null,"log":null,"tail":[],"wakeMs":null,)"
            R"("turn":null,"agents":[]})");
  EXPECT_EQ(to_json(TurnUndone{"t", {"a"}, {}}).dump(), R"({"turn":"t","restored":["a"],"kept":[]})");
  // A delivery is written as a bare JSON string, so the dump includes the quotes.
  EXPECT_EQ(to_json(Delivery::Steered).dump(), "\"steered\"");
  EXPECT_EQ(to_json(Delivery::Queued).dump(), "\"queued\"");
  EXPECT_EQ(to_json(Delivery::Started).dump(), "\"started\"");
}

}  // namespace
}  // namespace cv::desktop
