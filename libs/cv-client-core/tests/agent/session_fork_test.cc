// The session fork before a turn: after the last turn of a session was
// undone, the next prompt goes on in a fork made after the last good turn.
#include "core_fixture.h"
#include "eventually.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

TEST_F(CoreFixture, APromptAfterAnUndoneTurnGoesOnInAForkOfTheSession) {
  auto good = engine->run_turn(id, "hello", {});
  auto undone = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(good && undone);
  auto starts = sealed<model::TurnStart>(KnownKind::TurnStart);
  const std::string session = *starts.at(1).first.session;
  ASSERT_EQ(starts.at(0).first.session, session);
  seal(model::TurnReverted{undone->turn, {}, {}}, cv::id::new_txn());

  auto next = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(next) << next.error().text();
  auto forks = sealed<model::SessionForked>(KnownKind::SessionForked);
  ASSERT_EQ(forks.size(), 1u);
  const auto& fork = forks[0].first;
  EXPECT_EQ(fork.from_session, session);
  EXPECT_EQ(fork.after_turn, good->turn);
  auto ends = sealed<model::TurnEnd>(KnownKind::TurnEnd);
  EXPECT_EQ(fork.message_id, ends.at(0).first.last_message_id);
  ASSERT_EQ(fork.through.size(), 1u);
  EXPECT_NE(forks[0].second, sealed<model::TurnStart>(KnownKind::TurnStart).at(2).second)
      << "the fork has a transaction of its own";
  // The turn ran in the forked session, and the next one stays there.
  EXPECT_EQ(sealed<model::TurnStart>(KnownKind::TurnStart).at(2).first.session, fork.session);
  auto after = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(after);
  EXPECT_EQ(sealed<model::SessionForked>(KnownKind::SessionForked).size(), 1u);
  EXPECT_EQ(sealed<model::TurnStart>(KnownKind::TurnStart).at(3).first.session, fork.session);
}

TEST_F(CoreFixture, NoForkWhenNoGoodTurnIsLeftOrNothingWasUndone) {
  auto only = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(only);
  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  // Both turns folded into a detour: nothing good to fork after.
  auto turns = sealed<model::TurnStart>(KnownKind::TurnStart);
  seal(model::Detour{"d1", "fold", {turns[0].first.turn_id, turns[1].first.turn_id}, "wrong path", "Robin"},
       cv::id::new_txn());
  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  // Unfolded again: the session's turns are all good.
  seal(model::Detour{"d1", "unfold", {}, "", ""}, cv::id::new_txn());
  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  EXPECT_TRUE(sealed<model::SessionForked>(KnownKind::SessionForked).empty());
}

TEST_F(CoreFixture, AStoppedPromptSentAgainFoldsTheStoppedTurnAway) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(engine->prompt(id, "wait", {}));
    ASSERT_TRUE(eventually([&] { return engine->is_busy(id); }));
    // Stopped while the agent works on this attempt's prompt.
    ASSERT_TRUE(sink->wait_delta("waiting", attempt + 1));
    ASSERT_TRUE(engine->cancel(id));
    ASSERT_EQ(sink->wait_finished(attempt + 1).size(), static_cast<std::size_t>(attempt + 1));
    ASSERT_TRUE(eventually([&] { return !engine->is_busy(id); }));
  }
  auto first = sealed<model::TurnStart>(KnownKind::TurnStart).at(0).first.turn_id;
  auto folds = sealed<model::Detour>(KnownKind::Detour);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0].first.turns, std::vector<std::string>{first});
  EXPECT_EQ(folds[0].first.lesson, "It was stopped; the same prompt was sent again.");
  EXPECT_EQ(folds[0].first.by, "corvane");
}

}  // namespace
}  // namespace cv::core::agent::testing
