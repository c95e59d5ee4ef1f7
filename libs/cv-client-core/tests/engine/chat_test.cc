/*
 * Checks chat posting, the handling of vanished, returned and renamed branches, the wake-up wait,
 * the collecting of redactions and the listing of views with overrides. The fixture tests write
 * through the engine or foreign(), and two of them call reopen() to judge what the store file
 * kept. reopen() builds a new engine, so log references and services must be fetched or set again
 * after it. The wait and view tests call the lib functions without an engine.
 */
#include <thread>

#include "cv/core/folds.h"
#include "cv/core/wait_until.h"
#include "engine_fixture.h"

namespace cv::core::testing {
namespace {

using namespace std::chrono_literals;
using model::KnownKind;

TEST_F(EngineTest, ChatIsStoredTrimmedWithoutReply) {
  const std::string id = new_stream();
  // The message is judged before the stream.
  EXPECT_EQ(engine->post_chat("nope", " \n\t\u3000", 1).error().text(), "message is empty");
  EXPECT_EQ(engine->post_chat("nope", "hi", 1).error().text(), "unknown stream nope");
  // The no-break space and the newline go from the ends, while the line break and indent inside
  // the body stay.
  auto v = ok(engine->post_chat(id, "\u00a0 hello\n  world \n", 2000));
  EXPECT_EQ(v.kind, "chat");
  reopen();
  const auto& log = log_of(id);
  const auto* e = log.last();
  auto chat = model::event::decode_payload<model::Chat>(*log.payload(e->header().payload_hash));
  ASSERT_TRUE(chat.ok());
  EXPECT_EQ(chat->body, "hello\n  world");
  EXPECT_FALSE(chat->reply_to);
  EXPECT_EQ(e->header().author, "me");
}

// Answers from a plain set by exact text, so ids must be inserted in the form the engine passes.
class ServerRemoval : public Removal {
 public:
  Result<bool, CoreError> on_server(Engine&, std::string_view stream) override {
    return shared.contains(std::string(stream));
  }
  std::set<std::string> shared;
};

TEST_F(EngineTest, GoneBackAndMovedBranches) {
  const std::string kept = new_stream("kept");
  const std::string pushed = new_stream("pushed");
  auto removal = std::make_shared<ServerRemoval>();
  removal->shared.insert(pushed);
  engine->services.removal = removal;
  auto gone_key = [&](const std::string& id) { return engine->store.meta_get("branch_gone:" + id).value(); };

  std::string upper;
  for (char c : kept) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> changed;
  std::vector<std::pair<std::string, BranchChange>> items;
  // The upper-case form must find the same stream, or the mark would land under a key that
  // gone_key(kept) does not read.
  items.push_back({upper, {BranchChange::Type::Gone, {}}});
  // The server has this stream, so the engine lets go of it, while kept stays and only gets a
  // mark.
  items.push_back({pushed, {BranchChange::Type::Gone, {}}});
  ASSERT_TRUE(engine->retire_gone_stream(std::move(items), 3000, changed).ok());
  // Keys and the changed list carry the canonical id text.
  EXPECT_EQ(gone_key(kept), "1");
  EXPECT_EQ(changed, (std::vector<std::string>{kept, pushed}));
  EXPECT_FALSE(engine->stream(pushed).ok());
  reopen();
  EXPECT_FALSE(engine->stream(pushed).ok());
  engine->services.removal = removal;

  std::vector<std::pair<std::string, BranchChange>> back;
  back.push_back({kept, {BranchChange::Type::Back, {}}});
  back.push_back({kept, {BranchChange::Type::Moved, "renamed"}});
  // Items are handled in order and the call stops here. The two before it keep their effect, mark
  // cleared and branch renamed, although the call returns an error; nothing is rolled back.
  back.push_back({"nope", {BranchChange::Type::Back, {}}});
  back.push_back({kept, {BranchChange::Type::Gone, {}}});
  auto r = engine->retire_gone_stream(std::move(back), 4000, changed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown stream nope");
  EXPECT_FALSE(gone_key(kept));  // the item after the error was not handled
  EXPECT_EQ(lib::latest_meta(log_of(kept))->branch, "renamed");
  EXPECT_EQ(lib::latest_meta(log_of(kept))->title, "kept");
  EXPECT_EQ(changed, (std::vector<std::string>{kept, pushed}));
}

TEST(WaitUntil, TimeoutWakeUpsGapAndClosedChannel) {
  using clock = std::chrono::steady_clock;
  auto [sender, receiver] = wake_channel();
  const auto long_ago = clock::now() - 1h;
  // Wake-ups already queued, gap passed: at once, and the channel drained.
  sender.wake();
  sender.wake();
  sender.wake();
  auto t0 = clock::now();
  EXPECT_TRUE(lib::wait_until(receiver, 10s, long_ago, 10ms));
  EXPECT_LT(clock::now() - t0, 500ms);
  t0 = clock::now();
  // A timeout returns true as well, so only the elapsed time tells it from a wake-up: a leftover
  // of the three would end this wait before 30ms.
  EXPECT_TRUE(lib::wait_until(receiver, 30ms, long_ago, 0ms));
  EXPECT_GE(clock::now() - t0, 30ms);  // nothing left from the burst
  // Gap not yet passed: sleeps out the rest of it.
  sender.wake();
  t0 = clock::now();
  EXPECT_TRUE(lib::wait_until(receiver, 10s, t0, 80ms));
  EXPECT_GE(clock::now() - t0, 80ms);
  // A wake-up from another thread ends a long wait early.
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    sender.wake();
  });
  t0 = clock::now();
  EXPECT_TRUE(lib::wait_until(receiver, clock::duration::max(), long_ago, 0ms));
  EXPECT_LT(clock::now() - t0, 5s);
  // The thread uses sender by reference, so it must end before sender is moved away.
  waker.join();
  // Every sender gone: false without sleeping.
  { auto gone = std::move(sender); }
  t0 = clock::now();
  // The gap starts just now, so a wait that slept it out before noticing the closed channel would
  // take 5s.
  EXPECT_FALSE(lib::wait_until(receiver, 10s, clock::now(), 5s));
  EXPECT_LT(clock::now() - t0, 1s);
}

TEST_F(EngineTest, RedactionsKeepTheLastOfEachPayload) {
  const std::string id = new_stream();
  model::Redact first{"aa", "first", {}, {}, {}};
  model::Redact second{"aa", "second", {}, {}, {}};
  model::Redact other{"bb", "other", {}, {}, {}};
  // All three are written with the same time, so the order of appending decides: "second" comes
  // last and replaces "first".
  for (const auto* r : {&first, &other, &second}) {
    foreign(id, KnownKind::Redact, model::event::encode_payload(*r), 2000);
  }
  foreign(id, KnownKind::Redact, model::Bytes{0xff}, 2001);
  std::unordered_map<std::string, model::Redact> out;
  lib::redactions(log_of(id), log_of(id).of_kind(KnownKind::Redact), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out["aa"].reason, "second");
  EXPECT_EQ(out["bb"].reason, "other");
}

TEST(ShownViews, OverridesReplaceOrDropInPlace) {
  auto view = [](std::string id) {
    EventView v;
    v.id = std::move(id);
    return v;
  };
  auto ids = [](const std::vector<const EventView*>& views) {
    std::vector<std::string> out;
    for (const auto* v : views) out.push_back(v->id);
    return out;
  };
  using Overrides = std::unordered_map<std::uint64_t, std::optional<EventView>>;
  Overrides overrides;
  // Keys are zero-based positions over the groups laid end to end: 1 drops b, 2 puts C in c's
  // place, and 9 lies past the four views and is ignored. Dropping b does not shift the key for c.
  overrides[1] = std::nullopt;
  overrides[2] = view("C");
  overrides[9] = view("beyond the end");
  // Groups held in place, and groups shared the way a cache hands them out:
  // positions count on across groups either way.
  std::vector<std::vector<EventView>> groups = {{view("a"), view("b")}, {view("c"), view("d")}};
  EXPECT_EQ(ids(lib::shown_views(groups, Overrides{})), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(ids(lib::shown_views(groups, overrides)), (std::vector<std::string>{"a", "C", "d"}));
  // The empty middle group uses up no position: a is 0, b is 1, c is 2 and d is 3.
  std::vector<std::shared_ptr<const std::vector<EventView>>> shared = {
      std::make_shared<const std::vector<EventView>>(std::vector<EventView>{view("a")}),
      std::make_shared<const std::vector<EventView>>(std::vector<EventView>{}),
      std::make_shared<const std::vector<EventView>>(std::vector<EventView>{view("b"), view("c"), view("d")})};
  EXPECT_EQ(ids(lib::shown_views(shared, overrides)), (std::vector<std::string>{"a", "C", "d"}));
  EXPECT_EQ(ids(lib::shown_views(std::vector<std::vector<EventView>>{}, overrides)), std::vector<std::string>{});
}

}  // namespace
}  // namespace cv::core::testing
