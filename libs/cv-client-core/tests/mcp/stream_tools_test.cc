/*
 * Checks what an agent is shown of its stream and how it folds turns that led nowhere. The helpers
 * seal chats, agent messages and gate results at times the test chooses, and the tools' answers
 * are compared with what those events should leave visible. The folding tests depend on state
 * built up in order: turns are started and ended, folded, then listed again, so that a turn's
 * place in the sequence decides whether it can still be folded. Streams of another project are
 * inserted to show that they are answered like ones that do not exist.
 */
#include <gtest/gtest.h>

#include "cv/core/features/detours.h"
#include "cv/model/agent_records.h"
#include "cv/model/landing_records.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;

struct StreamToolsTest : ToolsTest {
  std::string chat(const std::string& text, std::uint64_t ms) { return ok(shared->post_chat(stream, text, ms)).id; }
  // Returns the id of the sealed event, so that a test can later ask for the lines around it.
  std::string said(const std::string& turn, const std::string& text, std::uint64_t ms) {
    return ok(shared->seal(stream, model::AgentMessage{turn, 0, text}, new_txn(), ms)).id;
  }
  void gate(const std::string& check, const std::string& head, const std::string& verdict, std::uint64_t ms) {
    model::GateResult r{check, head, verdict, "ran", std::nullopt, std::nullopt, std::nullopt, false};
    ok(shared->seal(stream, r, new_txn(), ms));
  }
  // Cuts each line after its first ": ", so "[...] me chat: one" becomes "one". The text before
  // the message must not hold that pair of characters itself.
  std::vector<std::string> lines(const json& args) {
    auto got = data("read_stream", args);
    std::vector<std::string> out;
    for (const auto& l : got["lines"]) {
      auto t = l.get<std::string>();
      out.push_back(t.substr(t.find(": ") + 2));
    }
    return out;
  }
};

TEST_F(StreamToolsTest, ReadStreamWindowsTheLinesItShows) {
  std::vector<std::string> ids;
  // The times run from 3000 to 3004, one for each chat, so the order of the lines is beyond doubt.
  for (const char* t : {"one", "two", "three", "four", "five"}) ids.push_back(chat(t, 3000 + ids.size()));
  auto all = data("read_stream", json::object());
  EXPECT_EQ(all["events"], 5);
  EXPECT_EQ(all["shown_from"], 0);
  EXPECT_EQ(all["stream"], stream);
  auto first = all["lines"][0].get<std::string>();
  EXPECT_TRUE(first.starts_with("[")) << first;
  EXPECT_TRUE(first.ends_with("] me chat: one")) << first;

  using L = std::vector<std::string>;
  // Without around, the window is the last limit lines, and 0 is raised to 1. A negative or
  // fractional limit is ignored, and the default has room for all five. With around, half the
  // limit, rounded down, goes on either side: 2 gives one before and one after, three lines in
  // all, and 1 gives the event alone. A window that passes the start is clipped, and an around
  // that is not text is ignored.
  struct Case {
    json args;
    L want;
  } cases[] = {
      {{{"limit", 0}}, L{"five"}},
      {{{"limit", 2}}, L{"four", "five"}},
      {{{"limit", -5}}, L{"one", "two", "three", "four", "five"}},
      {{{"limit", 2.5}}, L{"one", "two", "three", "four", "five"}},
      {{{"limit", 1}, {"around", ids[2]}}, L{"three"}},
      {{{"limit", 2}, {"around", ids[2]}}, L{"two", "three", "four"}},
      {{{"limit", 60}, {"around", ids[0]}}, L{"one", "two", "three", "four", "five"}},
      {{{"around", 7}, {"limit", 1}}, L{"five"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(c.args), c.want) << c.args.dump();
  // shown_from counts from 0, so the fifth of five events is at 4.
  EXPECT_EQ(data("read_stream", {{"limit", 1}, {"around", ids[4]}})["shown_from"], 4);

  EXPECT_EQ(text("read_stream", {{"around", "nope"}}), "error: no such event in the stream");
  // A stream of another project gets the same words as a missing one, so the answer does not tell
  // that it exists.
  auto elsewhere = ok(shared->insert_stream("other", std::nullopt, std::string("git:other"), std::nullopt, 1500)).id;
  EXPECT_EQ(text("read_stream", {{"stream", elsewhere}}), "error: no such stream");
  EXPECT_EQ(text("read_stream", {{"stream", "missing"}}), "error: no such stream");
}

TEST_F(StreamToolsTest, ReadStreamCutsLongBodiesAndJoinsLines) {
  // The two sides of the limit: 600 characters stay whole, while 601 are cut to 600 with an
  // ellipsis added.
  chat(std::string(600, 'a'), 3000);
  chat(std::string(601, 'b'), 3001);
  chat("first\nsecond", 3002);
  auto got = lines(json::object());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::string(600, 'a'));
  EXPECT_EQ(got[1], std::string(600, 'b') + "…");
  EXPECT_EQ(got[2], "first second");
}

TEST_F(StreamToolsTest, ReadStreamHidesCheckWorkFoldedTurnsAndReplacedPendingResults) {
  start_turn("T1", std::nullopt, "try the old way", 2000);
  // The ids of a message in a turn to be folded and of one in a check's turn are kept for the last
  // part of the test, which asks around them.
  auto tried = said("T1", "the old way fails", 2100);
  end_turn("T1", std::nullopt, std::nullopt, 2200);
  start_turn("C1", std::string("build"), "run the build", 2300);
  auto checking = said("C1", "building now", 2400);
  // The pass replaces the pending result of the same check on the same commit. The pending one on
  // h2 lies between them and must not be taken for it.
  gate("build", "h1", "pending", 2500);
  gate("build", "h2", "pending", 2550);
  gate("build", "h1", "pass", 2600);
  end_turn("C1", std::nullopt, std::nullopt, 2700);
  chat("after", 2800);
  // The turn has ended before it is folded. Its messages then leave the list, and the lesson is
  // shown.
  auto folded = detour::fold(*shared, stream, std::nullopt, {"T1"}, "the old way needs a flag", "agent", 2900);
  ASSERT_TRUE(folded.ok()) << folded.error();

  auto shown = data("read_stream", json::object());
  std::string joined;
  for (const auto& l : shown["lines"]) joined += l.get<std::string>() + "\n";
  EXPECT_EQ(joined.find("the old way fails"), std::string::npos) << joined;
  EXPECT_EQ(joined.find("building now"), std::string::npos) << joined;
  EXPECT_NE(joined.find("after"), std::string::npos) << joined;
  EXPECT_NE(joined.find("the old way needs a flag"), std::string::npos) << joined;
  // Of the three results, the pending one on h1 was replaced; h2's stays.
  std::size_t results = 0;
  // Counts the gate results by their label; starting the next search one past the last match keeps
  // it from finding the same one again.
  for (auto at = joined.find(" gate_result: "); at != std::string::npos; at = joined.find(" gate_result: ", at + 1))
    ++results;
  EXPECT_EQ(results, 2u) << joined;

  // Asked around an event that is hidden, the stream shows everything.
  for (const auto& id : {tried, checking}) {
    auto around = data("read_stream", {{"around", id}, {"limit", 400}});
    // The count of events grows because the hidden ones are included, not just the one asked
    // about.
    EXPECT_GT(around["events"].get<int>(), shown["events"].get<int>()) << around.dump();
    EXPECT_NE(around.dump().find(id == tried ? "the old way fails" : "building now"), std::string::npos);
  }
}

TEST_F(StreamToolsTest, StreamInfoListsTheLatestTurnsAndFoldsThemByTurnsBack) {
  auto bare = data("stream_info", json::object());
  // With nothing recorded the lists are empty arrays and not null, while a missing branch is null.
  EXPECT_EQ(bare["recent_turns"], json::array());
  EXPECT_EQ(bare["waiting_requests"], json::array());
  EXPECT_EQ(bare["commits"], json::array());
  EXPECT_EQ(bare["id"], stream);
  EXPECT_EQ(bare["title"], "parser work");
  EXPECT_EQ(bare["branch"], nullptr);
  EXPECT_EQ(bare["driven_here"], true);
  EXPECT_TRUE(bare["note"].get<std::string>().starts_with("Commits on the stream's branch"));

  // The prompt is shown by its first line, cut before the carriage return too.
  start_turn("T1", std::nullopt, "first line\r\nsecond", 2000);
  end_turn("T1", "cancelled", std::nullopt, 2100);
  // The prompt is longer than the 160 characters shown. This turn ends with both a stop reason and
  // an error, and stopped must give the error.
  start_turn("T2", std::nullopt, std::string(200, 'x'), 2200);
  end_turn("T2", "cancelled", "the agent crashed", 2300);
  start_turn("C1", std::string("build"), "run the build", 2400);
  end_turn("C1", std::nullopt, std::nullopt, 2500);
  start_turn("T3", std::nullopt, "under way", 2600);

  auto turns = data("stream_info", json::object())["recent_turns"];
  // Four turns were started, but C1 is a check's turn and is left out. T3 has not ended, so it is
  // listed and cannot be folded.
  ASSERT_EQ(turns.size(), 3u) << turns.dump();
  EXPECT_EQ(turns[0], json::parse(R"({"ended":true,"foldable":true,"id":"T1","in_detour":false,"prompt":"first line",
                                      "stopped":"cancelled","undone":false})"));
  EXPECT_EQ(turns[1]["prompt"], std::string(160, 'x'));
  EXPECT_EQ(turns[1]["stopped"], "the agent crashed");
  EXPECT_EQ(turns[2]["id"], "T3");
  EXPECT_EQ(turns[2]["foldable"], false);
  EXPECT_EQ(turns[2]["stopped"], nullptr);

  // The lesson is asked for before the turns are looked at. An empty turn_ids is refused, and does
  // not fall back to turns_back.
  EXPECT_EQ(text("mark_detour", json::object()), "error: give the lesson: what was wrong and what worked");
  EXPECT_EQ(text("mark_detour", {{"lesson", "x"}, {"turn_ids", json::array()}}), "error: name the turns to fold");
  EXPECT_EQ(text("mark_detour", {{"lesson", "x"}, {"turn_ids", {"T3"}}}),
            "error: the turn under way cannot be folded");
  // turns_back 0 folds one turn, the latest finished one; a text turn_ids is
  // no list and counts as absent.
  auto folded = data("mark_detour", {{"lesson", "  crashing   is not a plan "}, {"turns_back", 0}, {"turn_ids", "T1"}});
  // T2 is the latest finished turn because T3 is still under way and C1 belongs to a check. The
  // lesson is stored with its outer spaces removed and its inner runs of spaces made one.
  EXPECT_EQ(folded["folded"], json::array({"T2"}));
  EXPECT_EQ(folded["lesson"], "crashing is not a plan");
  EXPECT_TRUE(folded["note"].get<std::string>().starts_with("The turns stay in the stream"));
  auto after = data("stream_info", json::object())["recent_turns"];
  // A folded turn stays in the list, but it cannot be folded a second time.
  EXPECT_EQ(after[1]["in_detour"], true);
  EXPECT_EQ(after[1]["foldable"], false);
  // Thirty back reaches only what is left to fold.
  EXPECT_EQ(data("mark_detour", {{"lesson", "and the first"}, {"turns_back", 30}})["folded"], json::array({"T1"}));
}

TEST_F(StreamToolsTest, RecentTurnsKeepsTheLastTwelveThatAreNotChecks) {
  for (int i = 0; i < 20; ++i) {
    auto id = "T" + std::to_string(i);
    // Turns 3, 10 and 17 are checks, as each leaves 3 when divided by 7. The turns start 10 ms
    // apart and end after 5, so none overlaps the next.
    start_turn(id, i % 7 == 3 ? std::optional<std::string>("build") : std::nullopt, "p", 2000 + i * 10);
    end_turn(id, std::nullopt, std::nullopt, 2005 + i * 10);
  }
  auto turns = data("stream_info", json::object())["recent_turns"];
  ASSERT_EQ(turns.size(), 12u);
  // 17 ordinary turns; the last 12 begin after T3, T10 and T17 are left out.
  EXPECT_EQ(turns.front()["id"], "T6");
  EXPECT_EQ(turns.back()["id"], "T19");
  for (const auto& t : turns) EXPECT_NE(t["id"], "T10");
}

TEST_F(StreamToolsTest, BranchStreamsNamesTheStepsOfThisProjectOnly) {
  // The answer is the list itself, with the fixture's stream as its one step.
  auto steps = data("branch_streams", json::object());
  ASSERT_EQ(steps.size(), 1u) << steps.dump();
  EXPECT_EQ(steps[0]["id"], stream);
  EXPECT_EQ(steps[0]["title"], "parser work");
  for (const char* key : {"about", "active", "landed"}) EXPECT_TRUE(steps[0].contains(key)) << key;
  auto elsewhere = ok(shared->insert_stream("other", std::nullopt, std::string("git:other"), std::nullopt, 1500)).id;
  EXPECT_EQ(text("branch_streams", {{"stream", elsewhere}}), "error: no such stream");
}

}  // namespace
}  // namespace cv::core::testing
