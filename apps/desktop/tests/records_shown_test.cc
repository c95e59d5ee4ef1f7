// The stream summary's record, and pages cut from a shown list: where a page
// starts, its outline and the outline's key.
#include <gtest/gtest.h>

#include "records_shown.h"
#include "records_summary.h"

namespace cv::desktop {
namespace {

// The dump is compared as text, so a key that moves, goes missing or changes its spelling fails
// here. Fields left unset must still appear, as null, false or an empty list.
TEST(StreamSummaryRecord, IsWrittenWithEveryKeyInOrder) {
  core::StreamSummary s;
  s.id = "0b6b7e1e-0000-4000-8000-000000000001";
  // The title mixes a quote, a backslash, a newline and a control character, which must come out
  // escaped, with é, which must stay as it is.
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
            R"("unlinked":[],"waits":[]})");
  s.waits.push_back({"review", 1, std::nullopt});
  EXPECT_EQ(to_json(s)["waits"].dump(), R"([{"kind":"review","count":1,"detail":null}])");
  // No streams must give an empty array, not null.
  EXPECT_EQ(to_json(std::vector<core::StreamSummary>{}).dump(), "[]");
}

// n events; those in [turn_from, turn_to) belong to turn "t".
std::vector<TimelineEvent> events(std::size_t n, std::size_t turn_from = 0, std::size_t turn_to = 0) {
  std::vector<TimelineEvent> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = "e" + std::to_string(i);
    // Even indexes are prompts and odd ones tool calls, except that a non-empty turn opens with
    // turn_start. With the default range 0 to 0, event 0 stays a prompt.
    out[i].kind = i == turn_from && turn_to > turn_from ? "turn_start" : (i % 2 ? "tool_call" : "prompt");
    if (i >= turn_from && i < turn_to) out[i].turn = "t";
  }
  return out;
}

// By default a page starts 200 events before the end: 1000 gives 800. If that falls inside a turn,
// the start moves back to the turn's first event, but by 200 at most: a turn from 650 gives 650,
// one from 500 gives 600.
TEST(StreamPageCut, StartsWhereTheQueryPointsAndNeverInsideANearbyTurn) {
  struct Case {
    const char* what;
    std::vector<TimelineEvent> shown;
    PageQuery query;
    std::uint64_t from;
  } cases[] = {
      {"empty", events(0), {}, 0},
      {"fewer than the count", events(5), {}, 0},
      {"the last 200 of 1000", events(1000), {}, 800},
      {"inside a turn that began within 200", events(1000, 650, 900), {}, 650},
      // A turn that began further back: the page reaches back by one count only.
      {"inside a turn that began further back", events(1000, 500, 900), {}, 600},
      {"a count of its own", events(10), {std::nullopt, std::nullopt, 0, 3, std::nullopt}, 7},
      {"reaching back to an event", events(1000), {"e100", std::nullopt, 5, std::nullopt, std::nullopt}, 95},
      {"an event it does not hold", events(1000), {"nope", std::nullopt, 0, std::nullopt, std::nullopt}, 800},
      {"reaching back to a turn", events(1000, 300, 310), {std::nullopt, "t", 0, std::nullopt, std::nullopt}, 300},
  };
  for (auto& c : cases) {
    std::size_t n = c.shown.size();
    StreamPage page = cut_page(c.shown, c.query);
    EXPECT_EQ(page.from, c.from) << c.what;
    EXPECT_EQ(page.total, n) << c.what;
    EXPECT_EQ(page.events.size(), n - c.from) << c.what;
    // The outline must be present even when the page starts at 0 and nothing precedes it; the loop
    // below dereferences it.
    ASSERT_TRUE(page.earlier) << c.what;
    for (const auto& e : *page.earlier) EXPECT_EQ(e.kind == "prompt" || e.kind == "turn_start", true) << c.what;
  }
}

TEST(StreamPageCut, AKnownOutlineIsNotSentAgainAndItsKeyFollowsItsMarks) {
  auto shown = events(300);
  StreamPage first = cut_page(shown, {});
  ASSERT_TRUE(first.earlier);
  EXPECT_EQ(first.earlier->size(), 50u);  // the prompts among the first 100
  EXPECT_EQ(first.earlier_key.size(), 16u);
  // Handing back the key just received leaves the outline out, while the key itself is still
  // returned.
  StreamPage again = cut_page(shown, {std::nullopt, std::nullopt, 0, std::nullopt, first.earlier_key});
  EXPECT_FALSE(again.earlier);
  EXPECT_EQ(again.earlier_key, first.earlier_key);
  // Event 0 lies before the page's start at 100, so its mark counts towards the key.
  shown[0].reverted = true;
  EXPECT_NE(cut_page(shown, {}).earlier_key, first.earlier_key);
  // Events after the page's start do not touch the key.
  auto longer = events(300);
  // Index 250 is past the start at 100. The list is built afresh because the mark on shown[0]
  // would alter the key by itself.
  longer[250].text = "changed";
  EXPECT_EQ(cut_page(longer, {}).earlier_key, first.earlier_key);
}

}  // namespace
}  // namespace cv::desktop
