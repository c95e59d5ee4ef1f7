// The stream context block: its exact text for a returning and a new
// session, the byte budget (an entry of exactly 120000 bytes kept, one byte
// more shortened, an older item kept after a newer was left out), the times;
// and over a real store what a session is told: other sessions' turns, a
// teammate's chat, a folded detour as one line, a summary standing for
// what it covers, and a teammate's question named by who asked it then.
#include "cv/core/features/stream_context.h"

#include <cctype>

#include "../engine/engine_fixture.h"
#include "cv/core/review/handles.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"

namespace cv::core::context {
namespace {

using testing::ok;

TEST(ContextText, ReturningAndNewSessionsGetTheirPreambles) {
  TurnItem turn;
  turn.author = "Robin";
  turn.agent = "fake";
  turn.options = {"Plan", "Fast"};
  turn.prompt = "  add a parser  ";
  turn.reply = "done\nall of it";
  turn.tools = {"Read a.txt", "Write b.txt"};
  turn.files = {"A b.txt"};
  turn.outcome = "end_turn";
  turn.at = 1709802300000;  // 2024-03-07 09:05Z
  std::vector<ContextItem> items{ChatLine{"Sam", "look at b.txt", 0}, turn,
                                 HeadMove{{}, std::nullopt, std::string("0123456789abcdef"), std::nullopt, 60000}};
  const std::string entries =
      "- [1970-01-01 00:00Z] Sam wrote: look at b.txt\n"
      "- [2024-03-07 09:05Z] Turn by Robin with fake (Plan, Fast):\n"
      "  Prompt: add a parser\n"
      "  Reply: done\nall of it\n"
      "  Tools: Read a.txt; Write b.txt\n"
      "  Files: A b.txt\n"
      "  Outcome: end_turn\n"
      "- [1970-01-01 00:01Z] The repository is now on a detached HEAD at 0123456789 (the previous turn was at an "
      "unknown commit). No new commits in between: HEAD was switched or reset.\n";
  EXPECT_EQ(render_context(items, true, "Parser"),
            "<stream-context>\nSince your last turn in this Corvane stream, the following happened (oldest first). "
            "Take it into account for the request that follows.\n\n" +
                entries + "</stream-context>");
  EXPECT_EQ(render_context(items, false, "Parser"),
            "<stream-context>\nYou are continuing the Corvane stream \"Parser\". This agent session is new, so here "
            "is the stream's history so far (oldest first): your own earlier work and the team's conversation. "
            "Continue from it.\n\n" +
                entries + "</stream-context>");
  EXPECT_EQ(render_context({}, true, "Parser"), std::nullopt);
  EXPECT_EQ(render_item(Origin{"Old", "one\r\ntwo\nthree\n"}),
            "- This stream continues earlier work from the stream \"Old\". Summary of that work:\n    one\n    two\n"
            "    three");
}

TEST(ContextText, TheBudgetKeepsNewestEntriesWholeAndShortensOrLeavesOutOlderOnes) {
  const std::size_t prefix = std::string("- [1970-01-01 00:00Z] ").size();
  auto remark = [&](std::size_t entry_bytes, char c = 'x') { return Remark{std::string(entry_bytes - prefix, c), 0}; };
  auto body = [](const std::string& block) {
    auto start = block.find("\n\n") + 2;
    return block.substr(start, block.size() - start - std::string("</stream-context>").size());
  };
  // Exactly the budget fits whole; one byte more falls back to the short form.
  EXPECT_EQ(body(*render_context({remark(kBudget)}, true, "")), render_item(remark(kBudget)) + "\n");
  const std::string cut = *render_context({remark(kBudget + 1)}, true, "");
  EXPECT_EQ(body(cut), render_item(remark(kBudget + 1)).substr(0, 300) + "\u2026\n");

  // The middle item fits neither way, the oldest small one still does.
  const std::string block = *render_context({remark(50, 'a'), remark(1000, 'b'), remark(kBudget - 200, 'c')}, true, "");
  EXPECT_EQ(body(block), "- (1 earlier items omitted to fit)\n" + render_item(remark(50, 'a')) + "\n" +
                             render_item(remark(kBudget - 200, 'c')) + "\n");

  // A long turn is shortened to its prompt and reply.
  TurnItem big;
  big.author = "Robin";
  big.prompt = "p";
  big.reply = std::string(kBudget, 'r');
  big.files = {"M a", "M b"};
  EXPECT_EQ(short_item(big), "- [1970-01-01 00:00Z] Turn by Robin: \"p\" -> \"" + std::string(300, 'r') +
                                 "\u2026\" (2 files changed)");
}

TEST(ContextText, ClipCutsOnCharacterBoundariesAndTimesAreUtc) {
  EXPECT_EQ(clip("  \u00e9t\u00e9  ", 4), "\u00e9t\u2026");
  EXPECT_EQ(clip("\u00e9t\u00e9", 1), "\u2026");
  EXPECT_EQ(clip(" ab ", 2), "ab");
  EXPECT_EQ(clip(std::string(5000, 'p'), 4000), std::string(4000, 'p') + "\u2026");
  EXPECT_EQ(timestamp(0), "1970-01-01 00:00Z");
  EXPECT_EQ(timestamp(951782400000), "2000-02-29 00:00Z");
  EXPECT_EQ(indent(""), "");
  EXPECT_EQ(render_item(Squash{{"aaaaaaaaaaaa1", "bbb"}, "cccccccccccc2", "one", "squash", 0}),
            "- [1970-01-01 00:00Z] The branch's commits aaaaaaaaaa, bbb were squashed into cccccccccc \"one\".");
}

struct ContextOfStream : testing::EngineTest {
  std::string stream;
  void SetUp() override {
    EngineTest::SetUp();
    stream = new_stream("Parser");
  }
  // One whole turn of a session, its events carrying the turn's id.
  std::string turn(const std::string& session, const std::string& prompt, const std::string& reply,
                   std::uint64_t at, model::Frontier through = {}) {
    auto txn = testing::new_txn();
    const std::string id = cv::id::to_text(txn);
    model::TurnStart s;
    s.turn_id = id;
    s.agent = "fake";
    s.session = session;
    s.context_through = std::move(through);
    ok(engine->seal(stream, s, txn, at));
    model::Prompt p;
    p.turn_id = id;
    p.text = prompt;
    ok(engine->seal(stream, p, txn, at + 1));
    ok(engine->seal(stream, model::AgentMessage{id, 0, reply}, txn, at + 2));
    model::TurnEnd e;
    e.turn_id = id;
    e.stop_reason = "end_turn";
    ok(engine->seal(stream, e, txn, at + 3));
    return id;
  }
  StreamContext context(const std::string& session) {
    auto c = stream_context(*engine, stream, session);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : StreamContext{};
  }
  // A teammate's chat from a second device.
  void chat(const std::string& body, std::uint64_t at) {
    foreign(stream, model::Kind(model::KnownKind::Chat), model::event::encode_payload(model::Chat{body, std::nullopt}),
            at);
  }
  model::Frontier now() { return frontier_entries(engine->stream(stream).value()->frontier()); }
};

TEST_F(ContextOfStream, ASessionIsToldWhatOthersDidSinceAndANewOneEverything) {
  EXPECT_EQ(context("s1").text, std::nullopt);
  turn("s1", "first", "one", 1000, now());
  const std::string mine = turn("s1", "second", "two", 2000, now());
  chat("look at the parser", 3000);
  StreamContext back = context("s1");
  EXPECT_TRUE(back.since);
  EXPECT_EQ(back.through, now());
  ASSERT_TRUE(back.text);
  // Its own turns were seen; only the teammate's chat is new.
  EXPECT_NE(back.text->find("Since your last turn"), std::string::npos);
  EXPECT_NE(back.text->find("peer wrote: look at the parser"), std::string::npos) << *back.text;
  EXPECT_EQ(back.text->find("Prompt:"), std::string::npos) << *back.text;

  StreamContext fresh = context(std::string(kFresh));
  EXPECT_FALSE(fresh.since);
  ASSERT_TRUE(fresh.text);
  EXPECT_NE(fresh.text->find("You are continuing the Corvane stream \"Parser\""), std::string::npos);
  EXPECT_NE(fresh.text->find("Prompt: first\n  Reply: one"), std::string::npos) << *fresh.text;
  EXPECT_NE(fresh.text->find("Prompt: second\n  Reply: two"), std::string::npos);

  // Folded turns are one line; a summary stands for what it covers.
  ok(engine->seal(stream, model::Detour{"d1", "fold", {mine}, "the second way was wrong", "Robin"},
                  testing::new_txn(), 4000));
  fresh = context(std::string(kFresh));
  EXPECT_NE(fresh.text->find("] A turn here went down a path that did not work, left out: the second way was wrong"),
            std::string::npos)
      << *fresh.text;
  EXPECT_EQ(fresh.text->find("Prompt: second"), std::string::npos);
  ok(engine->seal(stream, model::ContextSummary{"all so far", now(), std::nullopt}, testing::new_txn(), 5000));
  auto last = last_summary(*engine, stream);
  ASSERT_TRUE(last);
  ASSERT_TRUE(*last);
  EXPECT_EQ((*last)->text, "all so far");
  fresh = context(std::string(kFresh));
  EXPECT_NE(fresh.text->find("Summary of the stream up to here (the earlier history was compressed into it):\n"
                             "    all so far\n</stream-context>"),
            std::string::npos)
      << *fresh.text;
  EXPECT_EQ(fresh.text->find("Prompt: first"), std::string::npos);
  // Anything but an annotation after the summary makes it no longer the last word.
  chat("more", 6000);
  EXPECT_EQ(*last_summary(*engine, stream), std::nullopt);
  EXPECT_EQ(stream_context(*engine, "nope", "s1").error().text(), "unknown stream nope");
}

// What a session saw is a frontier of device counts: an event is covered by
// its own device's entry (the later one when listed twice), never by another
// device's or by a text that only differs in case.
TEST_F(ContextOfStream, AFrontierCoversAnEventUpToItsDevicesLaterEntry) {
  chat("look at the parser", 1000);
  const auto all = engine->stream(stream).value()->ordered();
  ASSERT_FALSE(all.empty());
  const model::Event& event = *all.back();
  const std::string device = cv::id::to_text(event.header().device);
  const std::uint64_t seq = event.header().device_seq;
  ASSERT_GT(seq, 0u);
  std::string upper = device;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, device);
  const std::string other = "00000000-0000-4000-8000-000000000001";
  struct Case {
    const char* what;
    model::Frontier frontier;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"its own count", {{device, seq}}, true},
      {"past it", {{device, seq + 4}}, true},
      {"one short", {{device, seq - 1}}, false},
      {"another device", {{other, seq + 9}}, false},
      {"nothing seen", {}, false},
      {"the device in capitals", {{upper, seq + 9}}, false},
      {"the later entry counts", {{device, seq - 1}, {device, seq}}, true},
      {"the later entry counts, short", {{device, seq}, {device, seq - 1}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_covered(frontier_map(c.frontier), event), c.covered) << c.what;
  EXPECT_FALSE(is_covered(std::nullopt, event));
}

TEST_F(ContextOfStream, AChecksPendingLookOvertakenByANewerOneIsNotTold) {
  auto look = [&](const char* verdict, std::uint64_t at) {
    ok(engine->seal(stream, model::GateResult{"tests", std::string(40, 'a'), verdict, "3 of 3", {}, {}, {}, false},
                    testing::new_txn(), at));
  };
  look("pending", 1000);
  look("pass", 2000);
  look("pending", 3000);
  StreamContext c = context(std::string(kFresh));
  ASSERT_TRUE(c.text);
  EXPECT_NE(c.text->find("Check tests on aaaaaaaaaa: pass. 3 of 3"), std::string::npos);
  // The newest look is the latest of its pair, so it is told.
  EXPECT_NE(c.text->find("Check tests on aaaaaaaaaa: pending. 3 of 3\n</stream-context>"), std::string::npos)
      << *c.text;
  EXPECT_EQ(c.text->find("Check tests on aaaaaaaaaa: pending"), c.text->rfind("Check tests on aaaaaaaaaa: pending"));
}

// The agent reads who asked a question as a page names them: by the account
// that asked, once a team server started again gave the handle to someone else.
TEST_F(ContextOfStream, ATeammatesQuestionNamesItsAskerAsTheyWereThen) {
  const std::string server = "http://127.0.0.1:9";
  ASSERT_TRUE(engine->store.meta_set("server_url", std::string_view(server)).ok());
  auto holders = [&](std::vector<sync::AccountView> accounts, std::uint64_t at) {
    auto noted = review::note_holders(engine->store, server, accounts, at);
    ASSERT_TRUE(noted.ok()) << noted.error().text();
  };
  holders({{"2", "bob@example.org", "bob", "Bob"}}, 1000);
  foreign_record(stream, model::AgentRequest{"r1", "ask", "question", "Why a parser?", std::nullopt}, 1500,
                 testing::other_device(), "bob");
  const auto txn = testing::new_txn();
  model::Prompt p;
  p.turn_id = cv::id::to_text(txn);
  p.text = "Why a parser?";
  p.request = "r1";
  p.requested_by = "bob";
  ok(engine->seal(stream, p, txn, 2000));

  auto told = [&] { return context(std::string(kFresh)).text.value_or(""); };
  EXPECT_NE(told().find("Prompt: [asked by bob, a teammate] Why a parser?"), std::string::npos) << told();
  holders({{"2", "bo@elsewhere.org", "bob", "Bo Stranger"}, {"3", "bob@example.org", "bob2", "Bob"}}, 5000);
  EXPECT_NE(told().find("Prompt: [asked by bob (Bob then), a teammate] Why a parser?"), std::string::npos) << told();
}

}  // namespace
}  // namespace cv::core::context
