// The timeline of a real turn: the scripted agent, as a child process, runs
// a greeting and a file write through the agent engine over the real Engine
// and store, and each sealed event reads back as its entry.
#include <map>

#include "../agent/agent_fixture.h"
#include "../agent/stream_record.h"
#include "cv/core/timeline/render.h"

namespace cv::core::agent::testing {
namespace {

struct TurnTimelineTest : EngineFixture {
  StreamRecord record;
  std::string id;

  void SetUp() override {
    EngineFixture::SetUp();
    record.open(root, log->folder.string());
    record.core->services.renderer = std::make_shared<render::TimelineRenderer>();
    id = record.id;
    engine = AgentEngine::create(record.log(), sink, false, std::make_shared<ChildLauncher>());
  }

  // The views of the stream's events of one turn, in order.
  std::vector<EventView> turn_views(const std::string& turn) {
    auto g = lock_named(*record.lock);
    std::vector<EventView> out;
    const log::Stream& s = **record.core->stream(id);
    for (const auto* e : s.ordered()) {
      EventView v = record.core->render(s, *e);
      if (v.turn == turn) out.push_back(std::move(v));
    }
    return out;
  }
};

#ifdef CV_FAKE_AGENT_PROGRAM
TEST_F(TurnTimelineTest, AGreetingTurnReadsAsItsPromptThoughtMessageAndEnd) {
  auto outcome = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto views = turn_views(outcome->turn);
  std::vector<std::string> kinds;
  for (const auto& v : views) kinds.push_back(v.kind);
  ASSERT_EQ(kinds, (std::vector<std::string>{"turn_start", "prompt", "thought", "agent_message", "turn_end"}));

  const EventView& start = views[0];
  ASSERT_TRUE(start.text);
  EXPECT_FALSE(start.text->empty());  // the agent's name
  ASSERT_TRUE(start.detail);
  EXPECT_EQ(start.detail->rfind("new session", 0), 0u) << *start.detail;
  EXPECT_FALSE(start.data);

  EXPECT_EQ(views[1].text, "hello");
  EXPECT_EQ(views[1].detail, std::nullopt);
  EXPECT_EQ(views[1].data, std::nullopt);

  EXPECT_EQ(views[2].text, "Planning a greeting");
  EXPECT_EQ(views[2].block, 0u);
  EXPECT_EQ(views[3].text, "Hello!");
  EXPECT_EQ(views[3].block, 1u);

  const EventView& end = views[4];
  EXPECT_EQ(end.text, "end_turn");
  ASSERT_TRUE(end.detail);
  EXPECT_NE(end.detail->find(" tokens"), std::string::npos);
  EXPECT_EQ(end.data, (nlohmann::json{{"skipped", nlohmann::json::array()}, {"error", nullptr},
                                      {"stopReason", "end_turn"}}));
  for (const auto& v : views) {
    EXPECT_EQ(v.context, std::nullopt) << v.kind;
    if (v.kind != "thought" && v.kind != "agent_message") {
      EXPECT_EQ(v.block, std::nullopt) << v.kind;
    }
  }
}

TEST_F(TurnTimelineTest, AWriteTurnPlacesItsToolAndFileEventsInTheTurn) {
  auto outcome = engine->run_turn(id, "write notes.txt hi", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  std::map<std::string, int> kinds;
  for (const auto& v : turn_views(outcome->turn)) ++kinds[v.kind];
  // The call when it starts ("Preparing file…") and again once its title and
  // input are known.
  EXPECT_EQ(kinds["tool_call"], 2);
  EXPECT_EQ(kinds["tool_result"], 1);
  EXPECT_EQ(kinds["file_change"], 1);
  EXPECT_EQ(kinds["turn_end"], 1);
}
#endif

}  // namespace
}  // namespace cv::core::agent::testing
