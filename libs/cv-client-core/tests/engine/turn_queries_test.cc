#include "engine_fixture.h"

namespace cv::core::testing {
namespace {

using model::KnownKind;

// Small turn fixtures sealed through the engine.
class TurnsTest : public EngineTest {
 protected:
  std::string id;
  std::uint64_t at = 2000;
  void SetUp() override {
    EngineTest::SetUp();
    id = new_stream();
  }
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
  void change(std::optional<std::string> turn, std::string path) {
    model::FileChange c;
    c.turn_id = std::move(turn);
    c.path = std::move(path);
    c.op = "M";
    c.source = "agent";
    ok(engine->seal(id, c, new_txn(), at++));
  }
  void summary() { ok(engine->seal(id, model::ContextSummary{"short", {}}, new_txn(), at++)); }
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
  change("t1", "c.txt");

  auto last = ok(engine->last_undoable_turn(id));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->turn_id, "t2");
  EXPECT_EQ(last->snapshot_before, "snap-t2");
  ASSERT_EQ(last->changes.size(), 1u);
  EXPECT_EQ(last->changes[0].path, "b.txt");

  revert("t2");
  auto t1 = ok(engine->last_undoable_turn(id));
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->turn_id, "t1");
  std::vector<std::string> paths;
  for (const auto& c : t1->changes) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "c.txt"}));
  // A revert whose payload does not decode does not count.
  raw(KnownKind::TurnReverted);
  EXPECT_EQ(undoable(), "t1");
  revert("t1");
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
  EXPECT_TRUE(ok(engine->stale_sessions(id)).empty());
  start("t3", "s3");
  end("t3");
  summary();
  start("t4", "s4");
  end("t4");
  start("t5", "s5");
  end("t5");
  revert("t5");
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
  partial.context_used = 5;
  end("t2", partial);
  EXPECT_FALSE(ok(engine->last_turn_usage(id)));
  end("t3", full);
  EXPECT_TRUE(ok(engine->last_turn_usage(id)));
  summary();
  EXPECT_FALSE(ok(engine->last_turn_usage(id)));
}

TEST_F(TurnsTest, ConfigComesFromTheNewestDecodableTurnStart) {
  EXPECT_TRUE(ok(engine->last_turn_config(id)).empty());
  start("t1", std::nullopt, {{"model", "Model", "big", "Big"}});
  start("t2", std::nullopt, {{"model", "Model", "small", "Small"}});
  raw(KnownKind::TurnStart);
  auto config = ok(engine->last_turn_config(id));
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].value, "small");
}

}  // namespace
}  // namespace cv::core::testing
