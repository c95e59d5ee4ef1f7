// A stopped turn whose prompt is sent again is folded away by the system,
// and a run of such resends grows one detour.
#include "cv/core/features/session_forks.h"

#include "../engine/engine_fixture.h"
#include "cv/model/agent_records.h"

namespace cv::core::testing {
namespace {

struct ResendTest : EngineTest {
  std::string stream;
  void SetUp() override {
    EngineTest::SetUp();
    stream = new_stream();
  }
  void turn(const std::string& id, const std::string& prompt, std::optional<std::string> stop_reason,
            std::optional<std::string> error, std::optional<std::string> check = std::nullopt) {
    auto txn = new_txn();
    model::TurnStart s;
    s.turn_id = id;
    s.agent = "fake";
    ok(engine->seal(stream, s, txn, 2000));
    model::Prompt p;
    p.turn_id = id;
    p.text = prompt;
    p.check = std::move(check);
    ok(engine->seal(stream, p, txn, 2001));
    model::TurnEnd e;
    e.turn_id = id;
    e.stop_reason = std::move(stop_reason);
    e.error = std::move(error);
    ok(engine->seal(stream, e, txn, 2002));
  }
  std::vector<model::Detour> detours() {
    std::vector<model::Detour> out;
    const log::Stream& s = log_of(stream);
    for (const auto& e : s.of_kind(model::KnownKind::Detour))
      out.push_back(*model::event::decode_payload<model::Detour>(*s.payload(e.header().payload_hash)));
    return out;
  }
};

TEST_F(ResendTest, StoppedTurnsSentAgainGrowOneDetour) {
  turn("t1", "fix the build", "cancelled", std::nullopt);
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "  fix the build\n", 3000));
  auto d = detours();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "fold");
  EXPECT_EQ(d[0].turns, std::vector<std::string>{"t1"});
  EXPECT_EQ(d[0].lesson, "It was stopped; the same prompt was sent again.");
  EXPECT_EQ(d[0].by, "corvane");

  turn("t2", "fix the build", "end_turn", "the agent exited...");
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 4000));
  d = detours();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].detour_id, d[0].detour_id) << "the system's detour grows";
  EXPECT_EQ(d[1].turns, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(d[1].lesson, "It stopped: the agent exited; the same prompt was sent again.");

  // Already folded, a check's turn in between, another prompt, or a turn that
  // ended well: nothing more is folded.
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 5000));
  turn("t3", "lint", "end_turn", std::nullopt, "lint");
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 5000));
  turn("t4", "fix the build", "cancelled", std::nullopt);
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the tests", 5000));
  turn("t5", "fix the build", "end_turn", std::nullopt);
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 5000));
  EXPECT_EQ(detours().size(), 2u);
}

TEST_F(ResendTest, AResendAfterAnotherFoldStartsADetourOfItsOwn) {
  turn("t1", "a", "cancelled", std::nullopt);
  ok(engine->seal(stream, model::Detour{"mine", "fold", {"t1"}, "wrong path", "Robin"}, new_txn(), 2500));
  turn("t2", "b", "cancelled", std::nullopt);
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "b", 3000));
  auto d = detours();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[1].detour_id, "mine");
  EXPECT_EQ(d[1].turns, std::vector<std::string>{"t2"});
}

}  // namespace
}  // namespace cv::core::testing
