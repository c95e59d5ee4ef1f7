/*
 * Checks that verdicts and resolved comments are accepted just in the turns entitled to them, and
 * that the review's status and threads are reported as the engine holds them. SetUp seals one
 * branch head with a policy, and the verdicts reported later are tied to that head's commit. The
 * tests move through turns with start_turn and end_turn, call a tool in each state, then read the
 * sealed results or list the threads again to see that a refusal changed nothing. The order of the
 * calls therefore matters: a turn left open decides what the next call may do.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cv/core/features/comments.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/status.h"
#include "cv/core/review/status_json.h"
#include "cv/log/id.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;

// The policy sealed with the head. It has one check, build, which the tests report on, and a
// landing skill.
constexpr const char* kPolicy = R"(
[[check]]
name = "build"
instructions = "Run the build."

[land]
skill = "ship"
)";

struct ReviewToolsTest : ToolsTest {
  void SetUp() override {
    ToolsTest::SetUp();
    // The head commit h1 is what report_check gives back as the commit of a verdict.
    model::BranchHead head{"feature", "origin/main", "h1", "b0", "th1", "tb0", std::string(64, 'f'), kPolicy, false};
    ok(review::seal_branch_head(*shared, stream, head, 1500));
  }
  // Decodes the gate results from the stream itself, in the stream's order, so a test sees what
  // was recorded and not just what the tool answered.
  std::vector<model::GateResult> results() {
    std::vector<model::GateResult> out;
    const auto& s = *shared->stream(stream).value();
    for (const auto& e : s.of_kind(model::KnownKind::GateResult))
      out.push_back(model::event::decode_payload<model::GateResult>(*s.payload(e.header().payload_hash)).value());
    return out;
  }
  // The same refusal is expected with no turn under way, in an ordinary turn, in another check's
  // turn, and for another check in the landing turn.
  static constexpr const char* refused =
      "error: report_check records the verdict of a check you were asked to run, in that check's turn";
};

TEST_F(ReviewToolsTest, ReportCheckRecordsOnlyInThatChecksTurn) {
  const json pass = {{"check", "build"}, {"verdict", "pass"}, {"summary", "the build passed"}};
  EXPECT_EQ(text("report_check", pass), refused) << "no turn under way";
  start_turn("T1");
  EXPECT_EQ(text("report_check", pass), refused) << "an ordinary turn";
  end_turn("T1");
  start_turn("C1", std::string("lint"));
  EXPECT_EQ(text("report_check", pass), refused) << "another check's turn";
  end_turn("C1");
  EXPECT_TRUE(results().empty());

  // Now the turn is the right one, so the refusals below come from the arguments alone. The
  // results are counted again after the loop to show that none of them was recorded.
  start_turn("C2", std::string("build"));
  struct Case {
    json args;
    std::string want;
  } refusals[] = {
      {{{"verdict", "pass"}}, "error: give the check's name"},
      {{{"check", "build"}}, "error: give a verdict: pass, fail or pending"},
      {{{"check", "build"}, {"verdict", "maybe"}}, "error: verdict is pass, fail or pending"},
      {{{"check", "build"}, {"verdict", "fail"}, {"needs_author", true}},
       "error: needs_author goes with pending: what waits for the author is looked at again"},
  };
  for (const auto& c : refusals) EXPECT_EQ(text("report_check", c.args), c.want) << c.args.dump();
  EXPECT_TRUE(results().empty());

  auto got = text("report_check", pass);
  // The commit is not among the arguments; it comes from the sealed branch head. A pass has no
  // time to look again, so recheck_ms is null.
  EXPECT_EQ(json::parse(got), json::parse(R"({"check":"build","commit":"h1","needs_author":false,
                                              "recheck_ms":null,"recorded":"pass"})"));
  // Order can be seen just in the raw text, as parsing sorts the keys.
  EXPECT_LT(got.find("\"check\""), got.find("\"commit\"")) << got;
  // The minutes may be a fraction, yet the time comes back as a whole unsigned number.
  // needs_author, refused with fail above, is accepted with pending.
  auto pending = data("report_check", {{"check", "build"}, {"verdict", "pending"}, {"recheck_after_minutes", 2.5},
                                       {"needs_author", true}});
  EXPECT_EQ(pending["needs_author"], true);
  EXPECT_TRUE(pending["recheck_ms"].is_number_unsigned()) << pending.dump();
  auto recorded = results();
  // A second verdict in the same turn is added beside the first and does not replace it. The
  // pending one had no summary and is recorded with an empty one.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].turn_id, "C2");
  EXPECT_EQ(recorded[0].summary, "the build passed");
  EXPECT_EQ(recorded[1].summary, "");
}

TEST_F(ReviewToolsTest, LandingPassesInTheLandingTurnAndStartsTheRefresh) {
  // Atomic, because the refresh may run on a thread of the endpoint while the test polls the
  // count.
  std::atomic<int> refreshed{0};
  endpoint->set_landing_refresh([&](const std::string& s) {
    if (s == stream) ++refreshed;
  });
  const json landed = {{"check", "landing"}, {"verdict", "pass"}, {"summary", "merged"}};
  start_turn("T1");
  EXPECT_EQ(text("report_check", landed), refused);
  // The same call was refused a line earlier in the same turn; naming T1 as the landing turn is
  // what lets the check "landing" through.
  endpoint->set_landing_turn(stream, "T1");
  EXPECT_EQ(data("report_check", {{"check", "landing"}, {"verdict", "fail"}})["recorded"], "fail");
  EXPECT_EQ(data("report_check", landed)["recorded"], "pass");
  // The reply can arrive before the refresh has run, so the test waits for up to 500 times 10 ms,
  // five seconds, and leaves the loop as soon as the count moves.
  for (int i = 0; i < 500 && refreshed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refreshed, 1) << "only the pass starts the refresh";
  // The landing turn opens no other check.
  EXPECT_EQ(text("report_check", {{"check", "build"}, {"verdict", "pass"}}), refused);
}

TEST_F(ReviewToolsTest, ReviewStatusIsTheStatusInItsSortedForm) {
  auto got = data("review_status", json::object());
  // The wanted status is computed straight from the engine. Keys are compared and not values: each
  // wanted key must be present, and equal sizes rule out extra ones.
  auto want = review::value_json(ok(review::review_status(*shared, stream, 5000)));
  ASSERT_TRUE(got.is_object());
  for (const auto& [key, value] : want.items()) EXPECT_TRUE(got.contains(key)) << key;
  EXPECT_EQ(got.size(), want.size());
}

TEST_F(ReviewToolsTest, ReviewCommentsListsOpenThreadsAndResolvesInTheAuthorsTurn) {
  EXPECT_EQ(data("review_comments", json::object()), json::parse(R"({"open":[],"resolved":[]})"));
  model::CommentAnchor anchor{"src/a.cc", "new", 7, "int x = 1;", std::nullopt, std::nullopt, std::nullopt};
  // Leaves one open thread with a reply and one resolved thread on the same line. The list below
  // must show the first alone, with the reply inside it and not as a thread of its own.
  auto first = ok(comments::add_comment(*shared, stream, anchor, "why 1?", 3000)).id;
  auto reply = ok(comments::reply_comment(*shared, stream, first, "it was 0", 3100)).id;
  auto second = ok(comments::add_comment(*shared, stream, anchor, "name it", 3200)).id;
  ok(comments::resolve_comment(*shared, stream, second, true, 3300));

  auto listed = data("review_comments", json::object());
  ASSERT_EQ(listed["open"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["open"][0], json({{"by", "me"},
                                     {"id", first},
                                     {"line", 7},
                                     {"line_text", "int x = 1;"},
                                     {"path", "src/a.cc"},
                                     {"replies", {{{"by", "me"}, {"text", "it was 0"}}}},
                                     {"text", "why 1?"}}));

  struct Case {
    json resolve;
    std::string want;
  } refusals[] = {
      {first, "error: resolve takes a list of thread ids"},
      {json::array({first, 3}), "error: resolve takes thread ids"},
  };
  for (const auto& c : refusals) EXPECT_EQ(text("review_comments", {{"resolve", c.resolve}}), c.want);
  const std::string author_only = "error: review_comments acts only in a turn the author asked for";
  EXPECT_EQ(text("review_comments", {{"resolve", {first}}}), author_only) << "no turn under way";
  start_turn("C1", std::string("build"));
  EXPECT_EQ(text("review_comments", {{"resolve", {first}}}), author_only) << "a check's turn";
  end_turn("C1");

  // A turn without a check counts as one the author asked for, which is what allows resolving.
  start_turn("T1", std::nullopt, "resolve what the branch answers");
  // Each list pairs the open thread with an id that cannot be resolved: a reply, then a thread
  // already resolved. One bad id refuses the whole list, so first must still be open afterwards.
  for (const auto& id : {reply, second})
    EXPECT_EQ(text("review_comments", {{"resolve", {first, id}}}),
              "error: " + id + " is not an open thread of this stream's review; list them without resolve");
  EXPECT_EQ(data("review_comments", json::object())["open"].size(), 1u) << "nothing was resolved";
  EXPECT_EQ(data("review_comments", {{"resolve", {first}}}), json({{"open", json::array()}, {"resolved", {first}}}));
  // A null resolve counts as absent: the call lists the threads and resolves nothing.
  EXPECT_EQ(data("review_comments", {{"resolve", nullptr}})["resolved"], json::array());
}

}  // namespace
}  // namespace cv::core::testing
