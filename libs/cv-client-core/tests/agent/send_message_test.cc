// A SendMessage call to a subagent is recorded as completed as soon as its
// conversation moves on, not only when the turn ends.
#include "agent_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

// The position of the first event that `is` picks, or the event count.
template <class F>
std::size_t position(MemoryLog& log, F is) {
  auto events = log.events();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (is(events[i])) return i;
  return events.size();
}

bool result_of(const Sealed& e, const std::string& call) {
  return e.kind == KnownKind::ToolResult && model::event::decode_payload<model::ToolResult>(e.payload)->call_id == call;
}
bool call_of(const Sealed& e, const std::string& call) {
  return e.kind == KnownKind::ToolCall && model::event::decode_payload<model::ToolCall>(e.payload)->call_id == call;
}

TEST_F(EngineFixture, SendMessageCompletesWhenItsConversationMovesOn) {
  struct Case {
    const char* mode;
    const char* moved_on;  // what must come after the call's result
  } cases[] = {
      {"on", "agent text"},         // the agent's own text after the call
      {"ended", "subagent end"},    // the subagent it wrote to ended
      {"resume", "respawn"},        // the subagent it wrote to started again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::size_t before = log->events().size();
    auto outcome = engine->run_turn(stream, std::string("message ") + c.mode, {});
    ASSERT_TRUE(outcome) << outcome.error().text();
    auto events = log->events();
    std::size_t result = events.size();
    for (std::size_t i = before; i < events.size() && result == events.size(); ++i)
      if (result_of(events[i], "call-message")) result = i;
    ASSERT_LT(result, events.size());
    std::string mode = c.mode;
    std::size_t next = events.size();
    for (std::size_t i = before; i < events.size(); ++i) {
      const auto& e = events[i];
      bool hit = false;
      if (mode == "on") hit = e.kind == KnownKind::AgentMessage;
      if (mode == "ended") hit = e.kind == KnownKind::ToolResult && !result_of(e, "call-message");
      if (mode == "resume")
        hit = e.kind == KnownKind::ToolCall && model::event::decode_payload<model::ToolCall>(e.payload)
                                                   ->call_id.ends_with(":generation:2");
      if (hit) {
        next = i;
        break;
      }
    }
    ASSERT_LT(next, events.size()) << c.moved_on << " was not recorded";
    EXPECT_LT(result, next) << "the call stayed open past the " << c.moved_on;
  }
}

TEST_F(EngineFixture, OpenSendMessageCallsEndWithTheTurnInIdOrder) {
  // "idle call SendMessage" leaves one call open until the turn is cancelled.
  ASSERT_TRUE(engine->prompt(stream, "idle call SendMessage", {}));
  ASSERT_TRUE(sink->wait_delta("idling"));
  ASSERT_TRUE(engine->cancel(stream));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  auto results = log->of<model::ToolResult>(KnownKind::ToolResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].call_id, "call-idle");
  EXPECT_EQ(results[0].status, "completed");
  EXPECT_LT(position(*log, [](const Sealed& e) { return call_of(e, "call-idle"); }),
            position(*log, [](const Sealed& e) { return result_of(e, "call-idle"); }));
}

}  // namespace
}  // namespace cv::core::agent::testing
