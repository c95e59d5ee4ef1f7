// What a stream waits for, over events written into a real store file: the
// review of somebody else's stream, a stuck landing and a landing check that
// needs the author at the current head, open questions, questions moved on
// since the last plain prompt, and pending feedback requests.
#include "cv/core/landing/waits.h"

#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/model/agent_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/payload.h"
#include "cv/model/prompt_records.h"
#include "cv/model/records.h"

namespace cv::core::waits {
namespace {

namespace mk = cv::model;

// Fixture in which every helper appends one event to the single stream made in SetUp, and waits()
// then computes the list from what the engine reads back. Times are passed in by hand because the
// cases depend on which event is earlier, later or at the same millisecond.
class WaitsTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    s = new_stream("mine", 1000);
  }
  template <class R>
  void put(mk::KnownKind kind, const R& record, std::uint64_t ms) {
    foreign(s, kind, mk::event::encode_payload(record), ms, testing::other_device(0x11), "me");
  }
  void intent(const std::string& state, std::optional<std::string> reason, std::uint64_t ms) {
    put(mk::KnownKind::LandIntent, mk::LandIntent{state, "origin/main", false, false, std::move(reason), std::nullopt}, ms);
  }
  void head(const std::string& sha, std::uint64_t ms) {
    put(mk::KnownKind::BranchHead, mk::BranchHead{"feat", "origin/main", sha, "b", "t", "bt", "fp-" + sha, std::nullopt, false}, ms);
  }
  void landing_result(const std::string& sha, const std::string& verdict, bool needs_author, std::uint64_t ms) {
    put(mk::KnownKind::GateResult, mk::GateResult{"landing", sha, verdict, "say which remote", std::nullopt, std::nullopt, std::nullopt,
                       needs_author},
        ms);
  }
  // Only "answered" fills the answers, each with "yes"; any other op, "moved" included, lists the
  // ids as questions with generated text.
  void questions(const std::string& op, std::vector<std::string> ids, std::uint64_t ms) {
    mk::AgentQuestion q{op, "t1", {}, {}};
    for (auto& id : ids) {
      if (op == "answered") q.answers.push_back({id, "yes"});
      else q.questions.push_back({id, "why " + id, {}, std::nullopt});
    }
    put(mk::KnownKind::AgentQuestion, q, ms);
  }
  // The turn id comes from the time, so two prompts at the same millisecond would share an id. A
  // non-plain prompt differs only in having its check set.
  void prompt(std::uint64_t ms, bool plain = true) {
    mk::Prompt p;
    p.turn_id = "p" + std::to_string(ms);
    p.text = "go";
    if (!plain) p.check = "lint";
    put(mk::KnownKind::Prompt, p, ms);
  }
  // The defaults describe the viewer's own stream, not landed and with no review word, so a test
  // names only what it varies.
  std::vector<Wait> waits(bool own = true, bool landed = false, std::optional<std::string> word = std::nullopt) {
    return stream_waits(*engine->stream(s).value(), own, landed, word);
  }

  std::string s;
};

// The stuck intent and the open question would both count on the viewer's own stream; here they
// must leave no trace beside the review.
TEST_F(WaitsTest, AnotherAuthorsStreamWaitsOnlyForAReviewTheViewerOwes) {
  intent("stuck", "Sign in.", 2000);
  questions("posted", {"q1"}, 2100);
  EXPECT_EQ(waits(false, false, "needs_you"), (std::vector<Wait>{{"review", 1, std::nullopt}}));
  EXPECT_TRUE(waits(false, false, "approved").empty());
}

TEST_F(WaitsTest, AStuckIntentOrALandingCheckForTheAuthorAtTheCurrentHead) {
  EXPECT_TRUE(waits().empty());
  intent("stuck", "Sign in to the team server: the merge queue is there.", 2000);
  EXPECT_EQ(waits(), (std::vector<Wait>{{"landing", 1, "Sign in to the team server: the merge queue is there."}}));
  // The stuck intent is still the latest one, so only the landed flag empties the list.
  EXPECT_TRUE(waits(true, true).empty());
  // The newer intent replaces the older one whole: its missing reason must not fall back to the
  // earlier text.
  intent("stuck", std::nullopt, 2100);
  EXPECT_EQ(waits(), (std::vector<Wait>{{"landing", 1, std::nullopt}}));
  intent("resumed", std::nullopt, 2200);
  EXPECT_TRUE(waits().empty());

  // The stream stands at h2 since 3000 (the later head event repeats it).
  head("h1", 2500);
  // The sha matches the head recorded next, but 2900 lies before 3000, so this result must not
  // count.
  landing_result("h2", "pending", true, 2900);
  head("h2", 3000);
  head("h2", 3100);
  EXPECT_TRUE(waits().empty()) << "a result older than the head's first record";
  // At 3200 this is late enough, so only the sha rules it out.
  landing_result("h1", "pending", true, 3200);
  EXPECT_TRUE(waits().empty()) << "a result for an older head";
  landing_result("h2", "pending", true, 3300);
  EXPECT_EQ(waits(), (std::vector<Wait>{{"landing", 1, "say which remote"}}));
  // Verdict and sha stay the same; the later result without the author flag overrides the one from
  // 3300.
  landing_result("h2", "pending", false, 3400);
  EXPECT_TRUE(waits().empty());
}

TEST_F(WaitsTest, QuestionsRepliesAndFeedbackInTheirOrder) {
  questions("posted", {"q1", "q2", "q3"}, 2000);
  questions("answered", {"q1"}, 2100);
  EXPECT_EQ(waits(), (std::vector<Wait>{{"questions", 2, std::nullopt}}));

  // With no plain prompt every moved question waits for a reply.
  questions("moved", {"q2"}, 2200);
  // Moving q2 takes it out of the open questions: of q2 and q3 only q3 stays, and q2 counts as a
  // reply.
  EXPECT_EQ(waits(), (std::vector<Wait>{{"questions", 1, std::nullopt}, {"reply", 1, std::nullopt}}));
  prompt(2300, false);
  EXPECT_EQ(waits().back(), (Wait{"reply", 1, std::nullopt})) << "a check's prompt is not plain";
  questions("moved", {"q3"}, 2400);
  // Shares its millisecond with the move of q3, which pins the tie: the prompt settles q3 as well
  // as q2, moved at 2200.
  prompt(2400);
  EXPECT_TRUE(waits().empty()) << "moves before or at the plain prompt's millisecond are answered";
  questions("posted", {"q4"}, 2450);
  questions("moved", {"q4"}, 2460);
  // Only q4 moved after the prompt at 2400, so the count is 1 and not 3.
  EXPECT_EQ(waits(), (std::vector<Wait>{{"reply", 1, std::nullopt}}));

  put(mk::KnownKind::AgentRequest, mk::AgentRequest{"r1", "ask", "feedback", "look", std::nullopt}, 2500);
  put(mk::KnownKind::AgentRequest, mk::AgentRequest{"r2", "ask", "feedback", "look again", std::nullopt}, 2600);
  // A request of another kind, which must not raise the feedback count above 2.
  put(mk::KnownKind::AgentRequest, mk::AgentRequest{"r3", "ask", "question", "why", std::nullopt}, 2700);
  // Written last yet expected first: the list is ordered by kind of wait, not by event time.
  intent("stuck", "Rebase.", 2800);
  const auto all = waits();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (Wait{"landing", 1, "Rebase."}));
  EXPECT_EQ(all[1], (Wait{"reply", 1, std::nullopt}));
  EXPECT_EQ(all[2], (Wait{"feedback", 2, std::nullopt}));
}

}  // namespace
}  // namespace cv::core::waits
