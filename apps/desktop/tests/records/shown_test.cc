// The stream summary's record, the shown list's events as the commands write
// them, and pages cut from a shown list as the page asks for them: where a
// page starts, its outline and the outline's key.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "cv/log/id.h"
#include "cv/model/records.h"
#include "frame/engine_hold.h"
#include "records/shown.h"
#include "records/summary.h"
#include "frame/store_open.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

// Checks a stream summary's JSON, then pages cut from lists of events, then events read back from
// a real store. The page tests build their lists in memory and pass them to `cut_page`, which
// gives the events from a start index on, an outline of those before it, and a key for that
// outline. The fixture opens a store in a temporary folder and gives it to an engine; `new_stream`
// must come first, as its id is what `seal` and `shown` work on.
TEST(StreamSummaryRecord, IsWrittenWithEveryKeyInOrder) {
  core::StreamSummary s;
  s.id = "0b6b7e1e-0000-4000-8000-000000000001";
  s.title = "say \"hi\"\\\n\x01 é";
  s.event_count = 2;
  s.updated_ms = 20;
  s.own = true;
  s.created_ms = 10;
  EXPECT_EQ(to_json(s).dump(),
            R"({"id":"0b6b7e1e-0000-4000-8000-000000000001","title":"say \"hi\"\\\n\u0001 é","project":null,)"
            R"("repo":null,"eventCount":2,"updatedMs":20,"own":true,"branch":null,"target":null,"landed":false,)"
            R"("landWhenReady":false,"branchGone":false,"hidden":false,"review":null,"checkout":null,)"
            R"("lastResultMs":null,"lastPeerMs":null,"createdMs":10,"continues":null,"steps":[],"earlier":false,)"
            R"("unlinked":[],"waits":[],"landedMs":null})");
  s.waits.push_back({"review", 1, std::nullopt});
  EXPECT_EQ(to_json(s)["waits"].dump(), R"([{"kind":"review","count":1,"detail":null}])");
  EXPECT_EQ(to_json(std::vector<core::StreamSummary>{}).dump(), "[]");
}

// n events; those in [turn_from, turn_to) belong to turn "t".
std::vector<core::EventView> events(std::size_t n, std::size_t turn_from = 0, std::size_t turn_to = 0) {
  std::vector<core::EventView> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = "e" + std::to_string(i);
    out[i].kind = i == turn_from && turn_to > turn_from ? "turn_start" : (i % 2 ? "tool_call" : "prompt");
    if (i >= turn_from && i < turn_to) out[i].turn = "t";
  }
  return out;
}

// The shown list a case of the shared table describes (its "about" says how).
std::vector<core::EventView> table_events(const Json& c) {
  std::vector<core::EventView> out(c.at("size").get<std::size_t>());
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].id = "e" + std::to_string(i);
    out[i].kind = i % 2 ? "tool_call" : "prompt";
  }
  // Counts turns across the ranges, not within one, so that turn ids do not repeat.
  std::size_t k = 0;
  for (const Json& range : c.value("turns", Json::array())) {
    const std::size_t from = range.at(0), to = range.at(1);
    // A range is [from, to) with an optional turn length: [0,10,4] gives turns starting at 0, 4
    // and 8, the last cut to two events. Without a length the range is one turn. A given length
    // must be above 0 or the loop below would not advance, and `to` must not pass the list's size.
    const std::size_t length = range.size() > 2 ? range.at(2).get<std::size_t>() : to - from;
    for (std::size_t first = from; first < to; first += length, ++k) {
      out[first].kind = "turn_start";
      for (std::size_t i = first; i < std::min(to, first + length); ++i) out[i].turn = "t" + std::to_string(k);
    }
  }
  return out;
}

// One table of cases that the page's own cut is held to as well.
TEST(StreamPageCut, StartsWhereTheSharedTableSays) {
  std::ifstream in(CV_PAGE_CUTS);
  ASSERT_TRUE(in) << CV_PAGE_CUTS;
  const Json table = Json::parse(in);
  // An empty table would run no case and still pass.
  ASSERT_FALSE(table.at("cases").empty());
  for (const Json& c : table.at("cases")) {
    const std::string what = c.at("what");
    auto query = ArgReader<PageQuery>::read(c.at("query"));
    ASSERT_TRUE(query) << what << ": " << query.error();
    auto shown = table_events(c);
    const std::size_t n = shown.size();
    core::shown::StreamPage page = core::shown::cut_page(shown, shown_query(*query));
    EXPECT_EQ(page.from, c.at("from").get<std::uint64_t>()) << what;
    EXPECT_EQ(page.total, n) << what;
    // A page runs from its start to the end of the list, so 300 events with a start of 100 give
    // 200.
    ASSERT_EQ(page.events.size(), n - page.from) << what;
    if (!page.events.empty()) {
      EXPECT_EQ(page.events.front().id, shown[page.from].id) << what;
    }
    ASSERT_TRUE(page.earlier) << what;
    std::size_t landmarks = 0;
    // Adds 1 for each event before the start that is not a tool call; these make up the outline.
    for (std::size_t i = 0; i < page.from; ++i) landmarks += shown[i].kind != "tool_call";
    EXPECT_EQ(page.earlier->size(), landmarks) << what;
  }
}

TEST(StreamPageCut, AKnownOutlineIsNotSentAgainAndItsKeyFollowsItsMarks) {
  auto shown = events(300);
  using core::shown::cut_page;
  core::shown::StreamPage first = cut_page(shown, {});
  ASSERT_TRUE(first.earlier);
  EXPECT_EQ(first.earlier->size(), 50u);  // the prompts among the first 100
  EXPECT_EQ(first.earlier_key.size(), 16u);
  // The last value is the key of an outline the caller already has. It matches, so the outline is
  // left out, but the key is still sent.
  core::shown::StreamPage again = cut_page(shown, {std::nullopt, std::nullopt, 0, std::nullopt, first.earlier_key});
  EXPECT_FALSE(again.earlier);
  EXPECT_EQ(again.earlier_key, first.earlier_key);
  // Event 0 lies before the start at 100 and so in the outline; marking it reverted must give a
  // new key, or a caller would keep a stale outline.
  shown[0].reverted = true;
  EXPECT_NE(cut_page(shown, {}).earlier_key, first.earlier_key);
  // Events after the page's start do not touch the key.
  auto longer = events(300);
  longer[250].text = "changed";
  EXPECT_EQ(cut_page(longer, {}).earlier_key, first.earlier_key);
}

model::TurnStart turn_start(const std::string& turn) {
  model::TurnStart start;
  start.turn_id = turn;
  start.agent = "claude";
  return start;
}

// An engine as start-up builds it, over a store in a temporary folder.
struct ShownFixture : ::testing::Test {
  // Declared before `hold` so that it is destroyed after it: the folder outlives this hold on the
  // engine.
  TempDir dir;
  std::shared_ptr<EngineHold> hold;
  model::TxnId txn = cv::id::new_txn();

  void SetUp() override {
    auto file = dir.path() / "corvane.sqlite3";
    auto store = open_store_file(file);
    ASSERT_TRUE(store) << store.error();
    auto opened = open_engine(std::move(store).value(), file, dir.path());
    ASSERT_TRUE(opened) << opened.error();
    hold = *opened;
  }
  std::string new_stream(const std::string& title) {
    auto made = hold->locked()->create_stream(title, std::nullopt, wall_now_ms());
    EXPECT_TRUE(made) << made.error().text();
    // The check above is EXPECT because ASSERT returns without a value and would not compile in a
    // function that has a result; hence the empty id on failure.
    return made ? made->id : std::string();
  }
  template <class R>
  core::EventView seal(const std::string& stream, const R& payload) {
    auto r = hold->locked()->seal(stream, payload, txn, wall_now_ms());
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(r).value() : core::EventView{};
  }
  std::vector<TimelineEvent> shown(const std::string& stream) {
    auto r = core::shown::stream_events(*hold->locked(), stream);
    EXPECT_TRUE(r) << r.error().text();
    return r ? timeline_events(core::shown::collect(*r)) : std::vector<TimelineEvent>{};
  }
};

TEST_F(ShownFixture, TurnEventsAreWrittenWithTheirRenderedFieldsInTheTimelineShape) {
  std::string s = new_stream("work");
  model::TurnStart start = turn_start("t1");
  start.session = "s1";
  seal(s, start);
  model::Prompt prompt;
  prompt.turn_id = "t1";
  prompt.text = "fix it";
  prompt.context = "Earlier work";
  prompt.steered = true;
  core::EventView sealed = seal(s, prompt);
  ASSERT_TRUE(hold->locked()->seal_thought(s, model::Thought{"t1", 0, "Looking"}, txn, wall_now_ms()));
  model::TurnEnd end;
  end.turn_id = "t1";
  end.stop_reason = "end_turn";
  seal(s, end);

  auto events = shown(s);
  // The first event comes from creating the stream; start, prompt, thought and end follow. ASSERT,
  // as the indexes below need all five.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, "stream_meta");
  Json p = to_json(events[2]);
  // Id, author, device, sequence and time are set when sealing, so the expected text takes them
  // from the returned event.
  EXPECT_EQ(p.dump(), fmt::format(R"({{"id":"{}","kind":"prompt","author":"{}","device":"{}","seq":{},"wallMs":{},)"
                                  R"("text":"fix it","detail":null,"turn":"t1","block":null,)"
                                  R"("context":"Earlier work","reverted":false,"withheld":false,"dropped":false,)"
                                  R"("data":{{"steered":true}}}})",
                                  sealed.id, sealed.author, sealed.device, sealed.device_seq, sealed.wall_ms));
  Json t = to_json(events[3]);
  EXPECT_EQ(t["text"], "Looking");
  EXPECT_EQ(t["block"], 0);  // the first block is block 0, not absent
  EXPECT_EQ(t["turn"], "t1");
  Json e = to_json(events[4]);
  EXPECT_EQ(e["text"], "end_turn");
  EXPECT_EQ(e["data"].dump(), R"({"error":null,"skipped":[],"stopReason":"end_turn"})");
  // The detail is a rendered phrase, not the session id s1.
  EXPECT_EQ(to_json(events[1])["detail"], "new session");
}

}  // namespace
}  // namespace cv::desktop
