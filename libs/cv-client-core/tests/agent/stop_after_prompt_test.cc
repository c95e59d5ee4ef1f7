// A stop pressed the moment a prompt is answered for: before its turn has
// begun, while the agent starts or while the previous turn lets go. The
// turn ends cancelled, with its prompt recorded, and the stream is free.
#include <atomic>

#include "core_fixture.h"
#include "cv/core/taken_prompt.h"
#include "eventually.h"

namespace cv::core::agent::testing {
namespace {

using namespace std::chrono_literals;
using model::KnownKind;

struct StopFixture : CoreFixture {
  void SetUp() override {
    CoreFixture::SetUp();
    // A lost cancel shows as a turn that does not end, not as a kill.
    engine->set_cancel_grace(60s);
  }
  void TearDown() override {
    sink->on_turn_finished = nullptr;
    CoreFixture::TearDown();
  }
  // Every turn ended cancelled without an error, each with its prompt, and
  // nothing is left taken.
  void expect_all_cancelled(std::size_t turns) {
    auto done = sink->wait_finished(turns);
    ASSERT_EQ(done.size(), turns);
    for (const auto& o : done) {
      EXPECT_EQ(o.stop_reason, "cancelled") << o.turn;
      EXPECT_EQ(o.error, std::nullopt) << o.turn;
    }
    ASSERT_TRUE(eventually([&] { return !engine->is_busy(id); }));
    auto prompts = sealed<model::Prompt>(KnownKind::Prompt);
    auto ends = sealed<model::TurnEnd>(KnownKind::TurnEnd);
    ASSERT_EQ(prompts.size(), turns);
    ASSERT_EQ(ends.size(), turns);
    for (std::size_t i = 0; i < turns; ++i) {
      EXPECT_EQ(prompts[i].first.text, "wait");
      EXPECT_EQ(prompts[i].first.turn_id, ends[i].first.turn_id);
      EXPECT_EQ(ends[i].first.stop_reason, "cancelled");
    }
    auto kept = record.log()->meta_get(taken_prompt_key(id));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::nullopt);
  }
};

// The first round finds no session (the cancel comes while it starts), the
// others a live one; each prompt is the one stopped before, sent again.
TEST_F(StopFixture, AStopRightAfterThePromptIsAnsweredStopsItsTurn) {
  constexpr std::size_t kRounds = 20;
  for (std::size_t round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(engine->prompt(id, "wait", {}));
    ASSERT_TRUE(engine->cancel(id));
    ASSERT_EQ(sink->wait_finished(round + 1).size(), round + 1) << "round " << round;
    ASSERT_TRUE(eventually([&] { return !engine->is_busy(id); }));
  }
  expect_all_cancelled(kRounds);
}

// Sent and stopped from the report of the previous turn's end, as the
// program's own queue starts its next prompt, before that turn's thread
// has let go of its prompt.
TEST_F(StopFixture, AStopAsThePreviousTurnEndsStopsTheNextPrompt) {
  constexpr int kNext = 5;
  std::atomic<int> left{kNext};
  sink->on_turn_finished = [&](const TurnOutcome&) {
    if (left.fetch_sub(1) <= 0) return;
    EXPECT_TRUE(engine->prompt(id, "wait", {}));
    EXPECT_TRUE(engine->is_busy(id));
    EXPECT_TRUE(engine->cancel(id));
  };
  ASSERT_TRUE(engine->prompt(id, "wait", {}));
  ASSERT_TRUE(sink->wait_delta("waiting"));
  ASSERT_TRUE(engine->cancel(id));
  expect_all_cancelled(kNext + 1);
}

// A stopped prompt sent again after a good turn goes on in a fork of the
// session: its turn's start replaces the slot that the stop finds.
TEST_F(StopFixture, AStopAsTheSentAgainPromptMovesToAForkStopsItsTurn) {
  constexpr std::size_t kRounds = 5;
  std::size_t finished = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    ASSERT_FALSE(turn("hello").empty());
    ++finished;
    // Stopped in the live session, then sent again: that turn forks.
    for (int sent = 0; sent < 2; ++sent) {
      ASSERT_TRUE(engine->prompt(id, "wait", {}));
      ASSERT_TRUE(engine->cancel(id));
      ASSERT_EQ(sink->wait_finished(++finished).size(), finished) << "round " << round << ", sent " << sent;
      ASSERT_TRUE(eventually([&] { return !engine->is_busy(id); }));
    }
  }
  EXPECT_EQ(sealed<model::SessionForked>(KnownKind::SessionForked).size(), kRounds);
  auto prompts = sealed<model::Prompt>(KnownKind::Prompt);
  auto ends = sealed<model::TurnEnd>(KnownKind::TurnEnd);
  ASSERT_EQ(prompts.size(), finished);
  ASSERT_EQ(ends.size(), finished);
  for (std::size_t i = 0; i < finished; ++i) {
    EXPECT_EQ(prompts[i].first.turn_id, ends[i].first.turn_id);
    EXPECT_EQ(ends[i].first.stop_reason, prompts[i].first.text == "wait" ? "cancelled" : "end_turn") << i;
  }
}

}  // namespace
}  // namespace cv::core::agent::testing
