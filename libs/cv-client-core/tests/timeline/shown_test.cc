// The shown list of a stream over a real store: the marks later events lay
// over it, comments and requests shown with their current state, and its
// cache of rendered parts.
#include "cv/core/timeline/shown.h"

#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/core/account/account.h"
#include "cv/core/features/comments.h"
#include "cv/core/features/requests.h"
#include "cv/core/review/acked.h"
#include "cv/core/timeline/render.h"
#include "cv/model/records.h"

namespace cv::core::testing {
namespace {

namespace mk = model;

class ShownTest : public EngineTest {
 protected:
  mk::TxnId txn = new_txn();
  std::uint64_t clock = 2000;

  void SetUp() override {
    EngineTest::SetUp();
    engine->services.renderer = std::make_shared<render::TimelineRenderer>();
  }

  template <class R>
  EventView seal(const std::string& stream, const R& payload) {
    auto r = engine->seal(stream, payload, txn, ++clock);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(r).value() : EventView{};
  }
  void chat(const std::string& stream, const std::string& body) {
    auto r = engine->post_chat(stream, body, ++clock);
    ASSERT_TRUE(r) << r.error().text();
  }
  std::vector<EventView> shown_list(const std::string& stream) {
    auto r = shown::stream_events(*engine, stream);
    EXPECT_TRUE(r) << r.error().text();
    return r ? shown::collect(*r) : std::vector<EventView>{};
  }
  // Held parts stay alive, so a part rendered again never takes an old address.
  std::vector<std::shared_ptr<const shown::ShownPart>> parts(const std::string& stream) {
    auto r = shown::stream_events(*engine, stream);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->parts : std::vector<std::shared_ptr<const shown::ShownPart>>{};
  }
};

mk::TurnStart turn_start(const std::string& turn) {
  mk::TurnStart start;
  start.turn_id = turn;
  start.agent = "claude";
  return start;
}

TEST_F(ShownTest, UndoneTurnsRedactionsCommentsAndRequestsChangeWhatIsShown) {
  std::string s = new_stream("work");
  seal(s, turn_start("t1"));
  mk::Prompt prompt;
  prompt.turn_id = "t1";
  prompt.text = "secret: hunter22";
  seal(s, prompt);
  shown_list(s);  // cached before the later events change it
  seal(s, mk::TurnReverted{"t1", {"a.rs"}, {}});
  std::string hash;
  for (const auto& e : (*engine->stream(s))->of_kind(mk::KnownKind::Prompt)) hash = e.header().payload_hash.to_hex();
  mk::Redact redact;
  redact.payload_hash = hash;
  redact.reason = "password or secret assignment";
  redact.turn_id = "t1";
  ASSERT_TRUE(engine->seal_bytes(s, mk::KnownKind::Redact, mk::event::encode_payload(redact), txn, ++clock));

  auto events = shown_list(s);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"stream_meta", "turn_start", "prompt", "turn_reverted", "redact"}));
  EXPECT_TRUE(events[1].reverted);
  EXPECT_TRUE(events[2].reverted);
  EXPECT_FALSE(events[3].reverted);  // the undo itself
  EXPECT_FALSE(events[0].reverted);
  // This computer holds the redacted payload: it still reads it, marked.
  EXPECT_TRUE(events[2].withheld);
  EXPECT_EQ(events[2].text, "secret: hunter22");
  EXPECT_FALSE(events[1].withheld);
  // The marks are laid over the cache, never into it.
  auto again = shown_list(s);
  EXPECT_TRUE(again[2].withheld);
  EXPECT_TRUE(again[2].reverted);
  EXPECT_FALSE((*parts(s)[0])[2].view.withheld);
}

TEST_F(ShownTest, ACommentShowsItsAddWithTheThreadAsItStandsNow) {
  std::string s = new_stream("work");
  const mk::CommentAnchor anchor{"a.txt", "new", 1, "hello", "t1", std::nullopt, std::nullopt};
  mk::TurnStart turn;  // the turn whose diff the comments are on
  turn.turn_id = "t1";
  turn.agent = "agent";
  ok(engine->seal(s, turn, new_txn(), ++clock));
  auto root = ok(comments::add_comment(*engine, s, anchor, "first", ++clock));
  ok(comments::edit_comment(*engine, s, root.id, "second", ++clock));
  auto reply = ok(comments::reply_comment(*engine, s, root.id, "a reply", ++clock));
  ok(comments::resolve_comment(*engine, s, reply.id, true, ++clock));
  auto gone = ok(comments::add_comment(*engine, s, anchor, "gone", ++clock));
  ASSERT_TRUE(comments::delete_comment(*engine, s, gone.id, ++clock));

  auto events = shown_list(s);
  ASSERT_EQ(events.size(), 4u);  // the meta, the turn, the root's add and the reply's add
  const EventView& first = events[2];
  EXPECT_EQ(first.kind, "comment");
  EXPECT_EQ(first.text, "second");
  EXPECT_EQ(first.detail, "a.txt:1");
  ASSERT_TRUE(first.data);
  const std::string anchor_json =
      R"({"fromSnapshot":null,"line":1,"lineText":"hello","path":"a.txt","side":"new","toSnapshot":null,"turn":"t1"})";
  EXPECT_EQ(first.data->dump(), R"({"agent":false,"anchor":)" + anchor_json + R"(,"askedBy":null,"commentId":")" +
                                    root.id + R"(","edited":true,"parent":null,"resolvedBy":)" +
                                    nlohmann::json(engine->author).dump() + "}");
  EXPECT_EQ(events[3].text, "a reply");
  EXPECT_EQ((*events[3].data)["parent"], root.id);
  EXPECT_EQ((*events[3].data)["resolvedBy"], engine->author);
}

TEST_F(ShownTest, ARequestShowsItsAskWithItsCurrentStateInEitherOrderOfItsDecline) {
  for (bool decline_first : {false, true}) {
    SCOPED_TRACE(decline_first ? "decline seen first" : "ask seen first");
    std::string s = new_stream("work");
    auto ask = [&] {
      foreign_record(s, mk::AgentRequest{"r1", "ask", "question", "why?", std::nullopt}, ++clock,
                     other_device(0x44), "bob");
    };
    if (!decline_first) ask();
    ASSERT_TRUE(requests::decline_request(*engine, s, "r1", ++clock));
    if (decline_first) ask();
    auto events = shown_list(s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, "agent_request");
    ASSERT_TRUE(events[1].data);
    EXPECT_EQ(events[1].data->dump(),
              R"({"comment":null,"intent":"question","requestId":"r1","sent":true,"state":"declined","turn":null})");
  }
}

TEST_F(ShownTest, ARequestAskedHereIsNotSentUntilTheTeamServerHoldsItsEvent) {
  std::string s = new_stream("work");
  auto asked = ok(requests::post_request(*engine, s, "question", "why?", ++clock));
  auto sent = [&] {
    auto events = shown_list(s);
    return events.back().data ? (*events.back().data)["sent"] : nlohmann::json();
  };
  EXPECT_EQ(sent(), false);
  ASSERT_TRUE(review::set_acked(engine->store, s, asked.device_seq - 1));
  EXPECT_EQ(sent(), false) << "the server holds only the events before it";
  ASSERT_TRUE(review::set_acked(engine->store, s, asked.device_seq));
  EXPECT_EQ(sent(), true);
}

// A stream started before its author signed in holds events sealed under
// the computer's local user name; once the sign-in claims it they are shown
// under the account's handle, on every computer. Events of other devices,
// and this one's after the claim (signed out again, say), keep their names.
TEST_F(ShownTest, AClaimedStreamShowsItsEarlierEventsUnderTheAccountsHandle) {
  std::string s = new_stream("work");
  chat(s, "before");
  engine->author = "ada";
  engine->account = "acct-ada";
  ASSERT_TRUE(account::claim_streams(*engine, ++clock));
  chat(s, "after");
  foreign(s, mk::KnownKind::Chat, mk::event::encode_payload(mk::Chat{"from bo", std::nullopt}), ++clock, other_device(0x44), "bo");
  engine->author = "me";
  engine->account.reset();
  chat(s, "signed out");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : shown_list(s))
    seen.emplace_back(e.kind == "chat" ? e.text.value_or("") : e.kind, e.author);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"stream_meta", "ada"}, {"before", "ada"}, {"stream_meta", "ada"},
      {"after", "ada"},       {"from bo", "bo"},  {"signed out", "me"}};
  EXPECT_EQ(seen, want);

  // A stream that names its owner from its start has nothing to claim.
  engine->author = "ada";
  engine->account = "acct-ada";
  std::string owned = new_stream("owned");
  engine->author = "me";
  chat(owned, "later");
  auto shown = shown_list(owned);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().author, "me");
}

// A peer's event that came without its payload says why only where it can
// know: a redaction from the author's computer tells that Corvane held it
// back as a secret; with none, the content simply did not reach this
// computer. Steps of a turn stay without words of their own.
TEST_F(ShownTest, AnEventPulledWithoutItsPayloadSaysHeldBackOnlyWhereARedactionSaysSo) {
  std::string s = new_stream("work");
  const auto bare = [&](const mk::Kind& kind, mk::Bytes payload, bool redacted) {
    auto e = foreign(s, kind, std::move(payload), ++clock, other_device(0x44), "bo", false, txn);
    if (!redacted) return;
    mk::Redact redact;
    redact.payload_hash = e.header().payload_hash.to_hex();
    redact.reason = "password or secret assignment";
    foreign(s, mk::KnownKind::Redact, mk::event::encode_payload(redact), ++clock, other_device(0x44), "bo");
  };
  mk::Prompt prompt;
  prompt.turn_id = "t1";
  prompt.text = "secret: hunter22";
  mk::Prompt plain = prompt;
  plain.text = "fix it";
  const struct {
    mk::Kind kind;
    mk::Bytes payload;
    bool redacted;
    std::optional<std::string> text;
  } cases[] = {
      {mk::KnownKind::Prompt, mk::event::encode_payload(prompt), true,
       "(held back by Corvane: it looked like it held a secret)"},
      {mk::KnownKind::Prompt, mk::event::encode_payload(plain), false, "(its content did not reach this computer)"},
      {mk::KnownKind::Chat, mk::event::encode_payload(mk::Chat{"hi", std::nullopt}), false,
       "(its content did not reach this computer)"},
      {mk::Kind::from_name("future_kind"), mk::Bytes{1, 2}, false, "(its content did not reach this computer)"},
      {mk::KnownKind::ToolCall, mk::Bytes{1, 2, 3}, false, std::nullopt},
  };
  for (const auto& c : cases) bare(c.kind, c.payload, c.redacted);
  std::vector<EventView> peers;
  for (auto& e : shown_list(s))
    if (e.author == "bo" && e.kind != "redact") peers.push_back(std::move(e));
  ASSERT_EQ(peers.size(), std::size(cases));
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(peers[i].kind);
    EXPECT_EQ(peers[i].text, cases[i].text);
    EXPECT_EQ(peers[i].withheld, cases[i].redacted);
  }
}

TEST_F(ShownTest, EventsAreRenderedOncePerStreamStateInPartsOf512) {
  std::string s = new_stream("long");
  for (int i = 1; i < 513; ++i) chat(s, "m" + std::to_string(i));
  auto first = parts(s);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->size(), 512u);
  EXPECT_EQ(first[1]->size(), 1u);
  // Nothing new: the very same parts.
  EXPECT_EQ(parts(s), first);
  EXPECT_EQ(shown_list(s), shown_list(s));

  chat(s, "one more");
  auto grown = parts(s);
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_EQ(grown[0], first[0]);  // full parts are shared, not rendered again
  EXPECT_EQ(grown[1]->size(), 2u);
  EXPECT_EQ(first[1]->size(), 1u);  // the part a Shown held was copied, not grown
  EXPECT_EQ(shown_list(s).size(), 514u);
}

TEST_F(ShownTest, TheCacheKeepsTheEightStreamsShownLast) {
  std::vector<std::string> streams;
  for (int i = 0; i < 9; ++i) streams.push_back(new_stream("s" + std::to_string(i)));
  auto oldest = parts(streams[0]);
  auto second = parts(streams[1]);
  for (int i = 2; i < 9; ++i) parts(streams[static_cast<std::size_t>(i)]);
  // The ninth stream pushed out the first; the second is still cached.
  EXPECT_EQ(parts(streams[1]), second);
  auto again = parts(streams[0]);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again, oldest);
  EXPECT_EQ((*again[0])[0].view.id, (*oldest[0])[0].view.id);
}

TEST_F(ShownTest, APageIsCutFromTheShownListAndAnUnknownStreamFailsWithTheEngineText) {
  std::string s = new_stream("paged");
  for (int i = 0; i < 9; ++i) chat(s, "m" + std::to_string(i));
  auto page = shown::stream_page(*engine, s, {std::nullopt, std::nullopt, 0, std::uint64_t{4}, std::nullopt});
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->total, 10u);
  EXPECT_EQ(page->from, 6u);
  ASSERT_EQ(page->events.size(), 4u);
  EXPECT_EQ(page->events.back().text, "m8");
  ASSERT_TRUE(page->earlier);
  ASSERT_EQ(page->earlier->size(), 1u);  // chat is no landmark; the stream's meta is
  EXPECT_EQ(page->earlier->front().kind, "stream_meta");

  auto r = shown::stream_events(*engine, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown stream nope");
  auto p = shown::stream_page(*engine, "nope", {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace cv::core::testing
