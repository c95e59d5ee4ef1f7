// The agent engine over the real Engine and a real store file: a turn's
// events land in the stream log, the stored meta keys and the next session's
// resume read back from it.
#include <fstream>

#include "agent_fixture.h"
#include "stream_record.h"

namespace cv::core::agent::testing {
namespace {

struct EngineLogTest : EngineFixture {
  StreamRecord record;
  std::shared_ptr<EngineLog> engine_log;
  std::string id;

  void SetUp() override {
    EngineFixture::SetUp();
    record.open(root, log->folder.string());
    id = record.id;
    engine_log = record.log();
    engine = AgentEngine::create(engine_log, sink, true);
  }

  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto* e : (*record.core->stream(id))->ordered()) out.push_back(std::string(e->header().kind.name()));
    return out;
  }
};

TEST_F(EngineLogTest, WriteTurnIsSealedIntoTheStream) {
  auto outcome = engine->run_turn(id, "write notes.txt hi", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->changed_files, 1u);
  // The write's call is recorded when it starts and again with its title and input.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"stream_meta", "turn_start", "prompt", "tool_call", "tool_call",
                                               "tool_result", "agent_message", "file_change", "turn_end"}));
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
