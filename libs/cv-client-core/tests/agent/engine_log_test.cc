// The agent engine over the real Engine and a real store file: a turn's
// events land in the stream log, the stored meta keys and the next session's
// resume read back from it.
#include <fstream>

#include "agent_fixture.h"
#include "cv/core/agent/engine_log.h"
#include "cv/store/connection.h"

namespace cv::core::agent::testing {
namespace {

struct EngineLogTest : EngineFixture {
  std::shared_ptr<Engine> core;
  std::shared_ptr<EngineLog> engine_log;
  std::string id;

  void SetUp() override {
    EngineFixture::SetUp();
    auto conn = store::Connection::open((root / "corvane.sqlite3").string());
    ASSERT_TRUE(conn.ok());
    auto s = store::Store::open(std::move(conn).value());
    ASSERT_TRUE(s.ok());
    auto e = Engine::open(std::move(s).value(), "Robin");
    ASSERT_TRUE(e.ok()) << e.error().text();
    core = std::make_shared<Engine>(std::move(e).value());
    auto made = core->insert_stream("work", log->folder.string(), std::nullopt, std::nullopt, now_ms());
    ASSERT_TRUE(made.ok()) << made.error().text();
    id = made.value().id;
    engine_log = std::make_shared<EngineLog>(core, std::make_shared<NamedMutex>("engine lock"));
    engine = AgentEngine::create(engine_log, sink, true);
  }

  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto* e : (*core->stream(id))->ordered()) out.push_back(std::string(e->header().kind.name()));
    return out;
  }
};

TEST_F(EngineLogTest, WriteTurnIsSealedIntoTheStream) {
  auto outcome = engine->run_turn(id, "write notes.txt hi", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->changed_files, 1u);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"stream_meta", "turn_start", "prompt", "tool_call", "tool_result",
                                               "agent_message", "file_change", "turn_end"}));
  auto last = engine_log->last_turn_start(id);
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ((*last)->turn_id, outcome->turn);
  // The profile of the session is stored for the preview.
  auto profile = engine_log->meta_get("agent.profile:fake");
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->has_value());
}

TEST_F(EngineLogTest, UnknownStreamFailsWithTheCoreText) {
  auto r = engine->run_turn("not-a-stream", "hello", {});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_EQ(r.error().kind(), AgentRunError::Kind::Core);
}

}  // namespace
}  // namespace cv::core::agent::testing
