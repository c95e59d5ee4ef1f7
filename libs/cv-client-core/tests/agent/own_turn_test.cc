// Own turns: what the agent does after its prompt returned (subagents that
// report late) is recorded as a turn without a prompt.
#include <sqlite3.h>

#include "core_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

struct OwnTurnTest : CoreFixture {};

TEST_F(OwnTurnTest, LateSubagentWorkIsAnOwnTurnWithItsFileChange) {
  engine->set_own_turn_quiet(std::chrono::milliseconds(300));
  auto first = engine->run_turn(id, "agents 100", {});
  ASSERT_TRUE(first) << first.error().text();
  auto finished = sink->wait_finished(2);
  ASSERT_EQ(finished.size(), 2u);
  const TurnOutcome& own = finished[1];
  EXPECT_EQ(own.stop_reason, "end_turn");
  EXPECT_EQ(own.changed_files, 1u);

  auto starts = record.all<model::TurnStart>(KnownKind::TurnStart);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].first.turn_id, own.turn);
  EXPECT_TRUE(starts[1].first.resumed);
  for (const auto& [p, txn] : record.all<model::Prompt>(KnownKind::Prompt)) EXPECT_NE(p.turn_id, own.turn);
  // The subagent's file is the own turn's change, not a human edit.
  auto changes = record.all<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first.turn_id, own.turn);
  EXPECT_EQ(changes[0].first.path, "found.txt");
  EXPECT_TRUE(record.all<model::HumanEdit>(KnownKind::HumanEdit).empty());
  // The late messages landed in the own turn, and the subagent has ended.
  bool said = false;
  for (const auto& [m, txn] : record.all<model::AgentMessage>(KnownKind::AgentMessage))
    if (m.text == "the agents are done") said = m.turn_id == own.turn;
  EXPECT_TRUE(said);
  EXPECT_EQ(engine->working_subagents(id), 0u);
  EXPECT_FALSE(engine->is_busy(id));
}

// An own turn whose end the store refuses (a full disk) is closed with that
// failure by the stream's next turn, not left open for the next start.
TEST_F(OwnTurnTest, AnOwnTurnWhoseEndIsRefusedIsClosedWithThatFailure) {
  engine->set_own_turn_quiet(std::chrono::milliseconds(300));
  // The subagents report a second after the turn: its end is written by then.
  ASSERT_TRUE(engine->run_turn(id, "agents 1000", {}));
  sqlite3* db = record.core->store.raw_connection();
  auto exec = [&](const char* sql) {
    auto g = lock_named(*record.lock);
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  };
  ASSERT_EQ(exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON events WHEN instr(NEW.header, "
                 "CAST('turn_end' AS BLOB)) > 0 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"),
            SQLITE_OK);
  auto finished = sink->wait_finished(2);
  ASSERT_EQ(finished.size(), 2u);
  ASSERT_TRUE(finished[1].error);
  EXPECT_NE(finished[1].error->find("database or disk is full"), std::string::npos) << *finished[1].error;
  ASSERT_EQ(exec("DROP TRIGGER full_disk"), SQLITE_OK);

  EXPECT_FALSE(turn("hello").empty());
  auto starts = record.all<model::TurnStart>(KnownKind::TurnStart);
  auto ends = record.all<model::TurnEnd>(KnownKind::TurnEnd);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[1].first.turn_id, starts[1].first.turn_id);
  EXPECT_EQ(ends[1].first.error, finished[1].error);
  EXPECT_EQ(ends[2].first.turn_id, starts[2].first.turn_id);
}

TEST_F(OwnTurnTest, APromptDuringAnOwnTurnMakesItYield) {
  engine->set_own_turn_quiet(std::chrono::seconds(30));
  ASSERT_TRUE(engine->run_turn(id, "agents 150", {}));
  for (int i = 0; i < 400 && !engine->own_turn_running(id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(engine->own_turn_running(id));
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->prompt(id, "hello", {}));
  ASSERT_EQ(sink->wait_finished(3).size(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));

  auto starts = record.all<model::TurnStart>(KnownKind::TurnStart);
  auto ends = record.all<model::TurnEnd>(KnownKind::TurnEnd);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[1].first.turn_id, starts[1].first.turn_id);  // the own turn closed first
  EXPECT_EQ(ends[2].first.turn_id, starts[2].first.turn_id);
}

// A turn of the user's that meets an own turn in the moment it has taken
// the slot, before its first record, waits for it to yield: it is not
// refused as if other work held the agent.
TEST_F(OwnTurnTest, AUsersTurnMeetingAnOwnTurnAsItBeginsWaitsForIt) {
  engine->set_own_turn_quiet(std::chrono::seconds(30));
  engine->set_own_turn_start_pause(std::chrono::milliseconds(400));
  ASSERT_TRUE(engine->run_turn(id, "agents 150", {}));
  for (int i = 0; i < 400 && !engine->is_busy(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(engine->is_busy(id));
  auto second = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_EQ(sink->wait_finished(3).size(), 3u);
  auto starts = record.all<model::TurnStart>(KnownKind::TurnStart);
  auto ends = record.all<model::TurnEnd>(KnownKind::TurnEnd);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[1].first.turn_id, starts[1].first.turn_id);
  EXPECT_EQ(ends[2].first.turn_id, starts[2].first.turn_id);
  bool prompted = false;
  for (const auto& [p, txn] : record.all<model::Prompt>(KnownKind::Prompt))
    if (p.text == "hello") prompted = p.turn_id == starts[2].first.turn_id;
  EXPECT_TRUE(prompted);
}

// A follow-up sent while the agent works on a turn of its own is not steered
// into that turn nor queued behind it: the own turn gives way and the
// message starts a turn of the user's.
TEST_F(OwnTurnTest, AFollowUpDuringAnOwnTurnStartsTheUsersTurn) {
  engine->set_own_turn_quiet(std::chrono::seconds(30));
  ASSERT_TRUE(engine->run_turn(id, "agents 150", {}));
  for (int i = 0; i < 400 && !engine->own_turn_running(id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(engine->own_turn_running(id));
  auto delivered = engine->follow_up(id, "  and then this  ", {});
  ASSERT_TRUE(delivered) << delivered.error().text();
  EXPECT_EQ(*delivered, Delivery::Started);
  ASSERT_EQ(sink->wait_finished(3).size(), 3u);
  EXPECT_TRUE(engine->queued(id).empty());

  auto starts = record.all<model::TurnStart>(KnownKind::TurnStart);
  ASSERT_EQ(starts.size(), 3u);
  std::vector<std::string> own_turn_prompts, user_turn_prompts;
  for (const auto& [p, txn] : record.all<model::Prompt>(KnownKind::Prompt)) {
    if (p.turn_id == starts[1].first.turn_id) own_turn_prompts.push_back(p.text);
    if (p.turn_id == starts[2].first.turn_id) user_turn_prompts.push_back(p.text);
  }
  EXPECT_TRUE(own_turn_prompts.empty()) << own_turn_prompts.front();
  EXPECT_EQ(user_turn_prompts, std::vector<std::string>{"and then this"});
}

}  // namespace
}  // namespace cv::core::agent::testing
