// A stopped turn whose prompt is sent again is folded away by the system,
// and a run of such resends grows one detour.
#include "cv/core/features/session_forks.h"

#include "cv/core/features/detours.h"

#include "../engine/engine_fixture.h"
#include "cv/model/agent_records.h"

namespace cv::core::testing {
namespace {

// Each test gets its own stream and plays the system by calling `detour::resend_stopped` where a
// prompt would be sent again, then reads the stream's `Detour` events back to see what was folded.
struct ResendTest : EngineTest {
  std::string stream;
  void SetUp() override {
    EngineTest::SetUp();
    stream = new_stream();
  }
  // Seals start, prompt and end under one transaction. Every turn reuses the times 2000 to 2002,
  // so times do not tell turns apart. `stop_reason` and `error` are independent: a turn can report
  // "end_turn" and still carry an error.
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
  // Returns one entry per event, not per detour: a detour that grows adds a second event with the
  // same `detour_id`, so two entries can mean one detour.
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
  // The prompt is compared without its surrounding whitespace, so this padded text still matches
  // the one stored for t1.
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "  fix the build\n", 3000));
  auto d = detours();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "fold");
  EXPECT_EQ(d[0].turns, std::vector<std::string>{"t1"});
  EXPECT_EQ(d[0].lesson, "It was stopped; the same prompt was sent again.");
  EXPECT_EQ(d[0].by, "corvane");

  // The error alone makes this turn count as stopped, despite "end_turn". Its trailing dots are
  // dropped before the text goes into the lesson.
  turn("t2", "fix the build", "end_turn", "the agent exited...");
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 4000));
  d = detours();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].detour_id, d[0].detour_id) << "the system's detour grows";
  // The newer event repeats the whole list, t1 included, rather than only the turn it adds.
  EXPECT_EQ(d[1].turns, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(d[1].lesson, "It stopped: the agent exited; the same prompt was sent again.");

  // Already folded, a check's turn in between, another prompt, or a turn that
  // ended well: nothing more is folded.
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 5000));
  turn("t3", "lint", "end_turn", std::nullopt, "lint");
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 5000));
  turn("t4", "fix the build", "cancelled", std::nullopt);
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the tests", 5000));
  // t4 is still unfolded, was stopped and has the very prompt sent next, but t5 now follows it and
  // ended well, so the search must not reach back past t5.
  turn("t5", "fix the build", "end_turn", std::nullopt);
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "fix the build", 5000));
  // A call that folds nothing still succeeds, so only this count shows that none of the four calls
  // above added an event.
  EXPECT_EQ(detours().size(), 2u);
}

TEST_F(ResendTest, AResendAfterAnotherFoldStartsADetourOfItsOwn) {
  turn("t1", "a", "cancelled", std::nullopt);
  ok(engine->seal(stream, model::Detour{"mine", "fold", {"t1"}, "wrong path", "Robin"}, new_txn(), 2500));
  turn("t2", "b", "cancelled", std::nullopt);
  // t1 already sits in a detour recorded under another name; t2 must not be added to that one, so
  // a new id is expected.
  ASSERT_TRUE(detour::resend_stopped(*engine, stream, "b", 3000));
  auto d = detours();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[1].detour_id, "mine");
  EXPECT_EQ(d[1].turns, std::vector<std::string>{"t2"});
}

TEST(DetourHelpers, LessonsAreOneLineOfAtMostFourHundredCharacters) {
  EXPECT_EQ(detour::clean_lesson(" wrong\tbranch\n\n  fixed "), "wrong branch fixed");
  EXPECT_EQ(detour::clean_lesson(" \u00a0\n"), "");
  const std::string four_hundred(400, 'x');
  EXPECT_EQ(detour::clean_lesson(four_hundred), four_hundred);
  std::string long_one;
  // The limit counts characters, not bytes: 401 two-byte letters are one too many, and the result
  // is 399 of them plus the ellipsis, 400 in all.
  for (int i = 0; i < 401; ++i) long_one += "\u00e9";
  std::string cut;
  for (int i = 0; i < 399; ++i) cut += "\u00e9";
  EXPECT_EQ(detour::clean_lesson(long_one), cut + "\u2026");
}

TEST(DetourHelpers, CandidatesLeaveOutChecksUndoneAndFoldedTurnsButARefoldKeepsItsOwn) {
  auto turn = [](std::string id, bool check = false, bool reverted = false) {
    TurnRecord t;
    t.turn_id = std::move(id);
    t.check = check;
    t.reverted = reverted;
    t.finished = true;
    return t;
  };
  // One turn per case: a is plain, b is a check's, c is undone, and d and e are folded by the two
  // detours below.
  const std::vector<TurnRecord> turns{turn("a"), turn("b", true), turn("c", false, true), turn("d"), turn("e")};
  const std::vector<DetourRecord> detours{{"d1", {"d"}, "x", "Robin", std::nullopt, 0, false},
                                          {"check:g:h", {"e"}, "y", "corvane", std::nullopt, 0, true}};
  auto foldable = detour::foldable_turns(turns, detour::folded_map(detours));
  EXPECT_EQ(detour::turn_ids(foldable), std::vector<std::string>{"a"});
  // Refolding d1 makes its own turn d a candidate again, in stream order after a; e stays out
  // because another detour holds it.
  auto again = detour::refold_candidates(turns, detours, "d1", foldable);
  EXPECT_EQ(detour::turn_ids(again), (std::vector<std::string>{"a", "d"}));
  const auto folded = detour::folded_map(detours);
  // Positions index into `again`, where a is 0 and d is 1; the order asked for and the duplicate
  // are both kept.
  EXPECT_EQ(*detour::positions_of({"d", "a", "d"}, again, turns, folded), (std::vector<std::size_t>{1, 0, 1}));
  // Each turn that is no candidate is refused with the one reason that holds.
  EXPECT_EQ(detour::positions_of({"a", "b"}, again, turns, folded).error().text(), "a check's turn cannot be folded");
  EXPECT_EQ(detour::positions_of({"c"}, foldable, turns, folded).error().text(), "an undone turn cannot be folded");
  // Asked against `foldable`, because `again` contains d and would accept it.
  EXPECT_EQ(detour::positions_of({"d"}, foldable, turns, folded).error().text(),
            "the turn is in a detour already: unfold that detour first");
  EXPECT_EQ(detour::positions_of({"e"}, foldable, turns, folded).error().text(),
            "a check's earlier looks stay folded under its verdict");
  EXPECT_EQ(detour::positions_of({"z"}, foldable, turns, folded).error().text(), "the stream has no such turn");
  EXPECT_EQ(detour::author_folded_turns(detours), (std::unordered_set<std::string>{"d"}));
  // No detours are passed in, so the folded d and e remain; only the check's turn b and the undone
  // c drop out.
  EXPECT_EQ(detour::turn_ids(detour::resendable_turns(turns)), (std::vector<std::string>{"a", "d", "e"}));
}

}  // namespace
}  // namespace cv::core::testing
