/*
 * Seals small sequences of turn records into one stream and checks what is read back: the turn to
 * undo, stale sessions, token usage, the newest turn start, and the lists of turns and detours.
 * The fixture makes the stream in SetUp, and its helpers append records with rising times. Queries
 * run between appends, so the order of the helper calls is the scenario itself, and moving one
 * changes what later checks see.
 */
#include <functional>
#include <tuple>

#include "cv/core/features/stream_context.h"
#include "engine_fixture.h"

namespace cv::core::testing {
namespace {

using model::KnownKind;

// Small turn fixtures sealed through the engine.
class TurnsTest : public EngineTest {
 protected:
  std::string id;
  // Shared clock of the helpers: it goes up by one per record, so times follow the order of the
  // calls.
  std::uint64_t at = 2000;
  void SetUp() override {
    EngineTest::SetUp();
    id = new_stream();
  }
  // The snapshot name is derived from the turn, so start("t2") stores "snap-t2", which the undo
  // test expects back.
  void start(const std::string& turn, std::optional<std::string> session = std::nullopt,
             std::vector<model::ConfigChoice> config = {}) {
    model::TurnStart t;
    t.turn_id = turn;
    t.agent = "a";
    t.session = std::move(session);
    t.snapshot_before = "snap-" + turn;
    t.config = std::move(config);
    ok(engine->seal(id, t, new_txn(), at++));
  }
  void end(const std::string& turn, std::optional<model::TurnUsage> usage = std::nullopt) {
    model::TurnEnd e;
    e.turn_id = turn;
    e.usage = std::move(usage);
    ok(engine->seal(id, e, new_txn(), at++));
  }
  void revert(const std::string& turn) { ok(engine->seal(id, model::TurnReverted{turn, {}, {}}, new_txn(), at++)); }
  // The turn is optional because a change can be recorded that belongs to no turn.
  void change(std::optional<std::string> turn, std::string path) {
    model::FileChange c;
    c.turn_id = std::move(turn);
    c.path = std::move(path);
    c.op = "M";
    c.source = "agent";
    ok(engine->seal(id, c, new_txn(), at++));
  }
  void summary() { ok(engine->seal(id, model::ContextSummary{"short", {}}, new_txn(), at++)); }
  // Appends a record that does not decode, under this store's own device, so a query that passes
  // over it does so because of its payload and not because it is foreign.
  void raw(KnownKind kind) { foreign(id, kind, model::Bytes{0xff}, at++, engine->store.device(), "me"); }
  std::optional<std::string> undoable() { return ok(engine->undoable_turn(id)); }
};

TEST_F(TurnsTest, UndoGoesBackOneEndedTurnAtATime) {
  EXPECT_FALSE(undoable());
  start("t1");
  change("t1", "a.txt");
  change(std::nullopt, "by-hand.txt");
  end("t1");
  start("t2");
  change("t2", "b.txt");
  end("t2");
  start("t3");  // still open: never offered
  // Recorded while t3 is open but naming t1. Changes are grouped by their turn id and not by
  // position, so this one shows up under t1 below.
  change("t1", "c.txt");

  auto last = ok(engine->last_undoable_turn(id));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->turn_id, "t2");
  EXPECT_EQ(last->snapshot_before, "snap-t2");
  ASSERT_EQ(last->changes.size(), 1u);
  EXPECT_EQ(last->changes[0].path, "b.txt");

  // Once t2 is reverted, the offer moves back to the ended turn before it.
  revert("t2");
  auto t1 = ok(engine->last_undoable_turn(id));
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->turn_id, "t1");
  std::vector<std::string> paths;
  for (const auto& c : t1->changes) paths.push_back(c.path);
  // Both changes that name t1, in stream order; by-hand.txt has no turn and is left out.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "c.txt"}));
  // A revert whose payload does not decode does not count.
  raw(KnownKind::TurnReverted);
  EXPECT_EQ(undoable(), "t1");
  revert("t1");
  // Nothing remains: t1 and t2 are reverted and t3 never ended.
  EXPECT_FALSE(undoable());
  EXPECT_EQ(ok(engine->reverted_turn_ids(id)), (std::unordered_set<std::string>{"t1", "t2"}));
  EXPECT_EQ(engine->undoable_turn("nope").error().text(), "unknown stream nope");
}

TEST_F(TurnsTest, StaleSessionsAreThoseUndoneOrBeforeTheLastSummary) {
  EXPECT_TRUE(ok(engine->stale_sessions(id)).empty());
  start("t1", "s1");
  end("t1");
  start("t2");  // no session: adds nothing
  end("t2");
  // Ending a turn does not make its session stale; only a revert or a later summary does.
  EXPECT_TRUE(ok(engine->stale_sessions(id)).empty());
  start("t3", "s3");
  end("t3");
  summary();
  start("t4", "s4");
  end("t4");
  start("t5", "s5");
  end("t5");
  revert("t5");
  // s1 and s3 started before the summary and s5 was undone. s4 came after the summary and was
  // kept, so it is not stale.
  EXPECT_EQ(ok(engine->stale_sessions(id)), (std::unordered_set<std::string>{"s1", "s3", "s5"}));
}

TEST_F(TurnsTest, UsageComesFromTheLastDecodableTurnEndOnly) {
  EXPECT_FALSE(ok(engine->last_turn_usage(id)));
  model::TurnUsage full;
  full.context_used = 10;
  full.context_size = 100;
  full.cost = 0.5;
  full.currency = "USD";
  start("t1");
  end("t1", full);
  auto u = ok(engine->last_turn_usage(id));
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (SessionUsage{10, 100, 0.5, "USD", std::nullopt}));
  raw(KnownKind::TurnEnd);  // passed over
  EXPECT_TRUE(ok(engine->last_turn_usage(id)));
  model::TurnUsage partial;
  // Only the used part is set, without a size. This is now the newest readable turn end, so the
  // answer is empty and does not fall back to the full usage of t1.
  partial.context_used = 5;
  end("t2", partial);
  EXPECT_FALSE(ok(engine->last_turn_usage(id)));
  end("t3", full);
  EXPECT_TRUE(ok(engine->last_turn_usage(id)));
  summary();
  // A context summary after the turn end voids its usage, although t3 reported it in full.
  EXPECT_FALSE(ok(engine->last_turn_usage(id)));
}

// The options a new session starts with and the model a question is asked
// with come from here.
TEST_F(TurnsTest, ConfigComesFromTheNewestDecodableTurnStart) {
  EXPECT_FALSE(ok(context::last_turn_start(*engine, id)).has_value());
  start("t1", std::nullopt, {{"model", "Model", "big", "Big"}});
  start("t2", std::nullopt, {{"model", "Model", "small", "Small"}});
  // Newer than t2 but unreadable, so t2 remains the answer.
  raw(KnownKind::TurnStart);
  auto last = ok(context::last_turn_start(*engine, id));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->turn_id, "t2");
  ASSERT_EQ(last->config.size(), 1u);
  EXPECT_EQ(last->config[0].value, "small");
}

}  // namespace
}  // namespace cv::core::testing

namespace cv::core::testing {
namespace {

// The one reading of a stream's turns and detours that the undo, the fold,
// the resend of a stopped turn and the session forks share.
TEST_F(TurnsTest, TurnsAndLiveDetoursAreReadOnceInStreamOrder) {
  // Seals a prompt for a turn; redo_of holds the id of the detour that the turn does over.
  auto prompt = [&](const std::string& turn, const std::string& text, bool nudged = false,
                    std::optional<std::string> redo_of = std::nullopt) {
    model::Prompt p;
    p.turn_id = turn;
    p.text = text;
    p.nudged = nudged;
    p.redo_of = std::move(redo_of);
    ok(engine->seal(id, p, new_txn(), at++));
  };
  // Unlike end, this sets the stop reason and the error, which together decide the stop text read
  // back.
  auto stop = [&](const std::string& turn, std::optional<std::string> reason, std::optional<std::string> error) {
    model::TurnEnd e;
    e.turn_id = turn;
    e.stop_reason = std::move(reason);
    e.error = std::move(error);
    ok(engine->seal(id, e, new_txn(), at++));
  };
  auto detour = [&](const std::string& detour_id, const std::string& op, std::vector<std::string> turns,
                    const std::string& lesson) {
    ok(engine->seal(id, model::Detour{detour_id, op, std::move(turns), lesson, "me"}, new_txn(), at++));
  };
  start("t1");
  // A nudged prompt does not become the turn's prompt, and neither does a later one: of the three
  // here, "first" is kept.
  prompt("t1", "nudge first", true);
  prompt("t1", "first");
  prompt("t1", "said again");
  stop("t1", "end_turn", std::nullopt);
  start("t2");
  prompt("t2", "second");
  stop("t2", "cancelled", std::nullopt);
  start("t2");  // a repeated start is the same turn
  start("t3");
  prompt("t3", "third");
  // The error takes precedence over the reason, so the stop reads "boom". A plain "end_turn"
  // without an error, as in t1, reads as no stop at all.
  stop("t3", "end_turn", "boom");
  revert("t3");
  start("t4");

  std::vector<std::tuple<std::string, std::string, std::optional<std::string>, bool, bool>> turns;
  for (const auto& t : lib::stream_turns(*ok(engine->stream(id))))
    turns.emplace_back(t.turn_id, t.prompt, t.stop, t.finished, t.reverted);
  using T = decltype(turns)::value_type;
  // The fields are turn id, prompt, stop, finished and reverted. t2 appears once and stays
  // finished although its second start comes after its end.
  EXPECT_EQ(turns, (decltype(turns){T{"t1", "first", std::nullopt, true, false},
                                    T{"t2", "second", "cancelled", true, false},
                                    T{"t3", "third", "boom", true, true},
                                    T{"t4", "", std::nullopt, false, false}}));

  // The cases run in order on the same stream, so each live list is the result of the records so
  // far, not of its own case alone. Detours are ordered by the turns they cover: d0 is recorded
  // after d1 but comes first because t1 precedes t2.
  struct Case {
    std::string what;
    std::function<void()> records;
    std::vector<std::pair<std::string, std::vector<std::string>>> live;  // id, turns
  } cases[] = {
      {"a fold", [&] { detour("d1", "fold", {"t2"}, "one"); }, {{"d1", {"t2"}}}},
      {"a relabel keeps its turns", [&] { detour("d1", "fold", {"t2"}, "two"); }, {{"d1", {"t2"}}}},
      {"an earlier turn sorts first", [&] { detour("d0", "fold", {"t1"}, "zero"); }, {{"d0", {"t1"}}, {"d1", {"t2"}}}},
      {"an unfold removes", [&] { detour("d0", "unfold", {}, ""); }, {{"d1", {"t2"}}}},
      {"a fold without turns removes", [&] { detour("d1", "fold", {}, "x"); }, {}},
      {"any other record removes", [&] {
         // The case before removed d1, so it is folded again first; otherwise the removal by the
         // next record would not show.
         detour("d1", "fold", {"t2"}, "back");
         detour("d1", "relabel", {"t2"}, "odd");
       }, {}},
  };
  for (const auto& c : cases) {
    c.records();
    std::vector<std::pair<std::string, std::vector<std::string>>> live;
    for (const auto& d : lib::stream_detours(*ok(engine->stream(id)))) live.emplace_back(d.detour_id, d.turns);
    EXPECT_EQ(live, c.live) << c.what;
  }
  // The cases leave no live detour, so d2 is the only one expected below.
  detour("d2", "fold", {"t2"}, "redo me");
  prompt("t4", "again", false, "d2");
  auto live = lib::stream_detours(*ok(engine->stream(id)));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].lesson, "redo me");
  // The prompt in t4 named d2 as its redo_of. The detour stays live and now carries the turn that
  // redid it.
  EXPECT_EQ(live[0].redone_by, "t4");
}

}  // namespace
}  // namespace cv::core::testing
