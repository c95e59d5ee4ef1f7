// Answers to the agent's posted questions reach it as one follow-up and are
// recorded once it was delivered.
#include "core_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

// The exact text the agent must receive for q1 answered with sqlite, whether it starts a turn or
// is steered into one.
constexpr const char* kMessage = "My answers to the questions you posted:\n\nQ (q1): Which database?\nA: sqlite";

struct AnswerQuestionsTest : CoreFixture {
  // Posts q1 in the stream's first turn, as the tool server would.
  model::TxnId asked_turn() {
    auto first = engine->run_turn(id, "hello", {});
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which only a void function
    // allows.
    EXPECT_TRUE(first) << first.error().text();
    auto txn = sealed<model::TurnStart>(KnownKind::TurnStart).at(0).second;
    // Sealed under the first turn's id and transaction; the recorded answer is later expected in
    // that same transaction.
    seal(model::AgentQuestion{"posted", first->turn, {{"q1", "Which database?", {}, std::nullopt}}, {}}, txn);
    return txn;
  }
  std::vector<std::pair<model::AgentQuestion, model::TxnId>> answered() {
    std::vector<std::pair<model::AgentQuestion, model::TxnId>> out;
    // Posted questions and their answers share one record kind, so only op tells them apart.
    for (auto& q : sealed<model::AgentQuestion>(KnownKind::AgentQuestion))
      if (q.first.op == "answered") out.push_back(std::move(q));
    return out;
  }
};

TEST_F(AnswerQuestionsTest, AnswersStartATurnWhenTheAgentIsFree) {
  auto txn = asked_turn();
  // The spaces around the answer must be gone both from the message sent and from the answer
  // recorded.
  auto delivery = engine->answer_questions(id, {{"q1", " sqlite "}});
  ASSERT_TRUE(delivery) << delivery.error().text();
  EXPECT_EQ(*delivery, Delivery::Started);
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
  auto prompts = sealed<model::Prompt>(KnownKind::Prompt);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].first.text, kMessage);
  auto done = answered();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].second, txn) << "recorded in the asking turn's transaction";
  EXPECT_EQ(done[0].first.answers, (std::vector<model::QuestionAnswer>{{"q1", "Which database?", "sqlite"}}));

  // A second answer does not replace the first: it is refused, and the error names the question by
  // its text, not its id.
  auto again = engine->answer_questions(id, {{"q1", "postgres"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "\u201cWhich database?\u201d was answered already");
}

TEST_F(AnswerQuestionsTest, AnswersDuringATurnAreSteeredIntoIt) {
  asked_turn();
  ASSERT_TRUE(engine->prompt(id, "wait", {}));
  // Without this wait the answers could arrive before the turn is under way, and the delivery
  // might not be Steered.
  ASSERT_TRUE(sink->wait_delta("waiting"));
  auto delivery = engine->answer_questions(id, {{"q1", "sqlite"}});
  ASSERT_TRUE(delivery) << delivery.error().text();
  EXPECT_EQ(*delivery, Delivery::Steered);
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
  auto prompts = sealed<model::Prompt>(KnownKind::Prompt);
  // Two turns but three prompts: hello, wait, and the answers steered into the second turn.
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_TRUE(prompts[2].first.steered);
  EXPECT_EQ(prompts[2].first.text, kMessage);
  EXPECT_EQ(answered().size(), 1u);
}

TEST_F(AnswerQuestionsTest, RefusedAnswersSendAndRecordNothing) {
  asked_turn();
  // Only the first pair spells out its type; the list takes its element type from it. The rows are
  // an id that was never posted and a known id with a blank answer.
  for (auto [answers, text] : {std::pair<std::vector<questions::QuestionAnswer>, std::string>{
                                   {{"q2", "yes"}}, "the agent asked no question q2 here"},
                               {{{"q1", "  "}}, "message is empty"}}) {
    auto r = engine->answer_questions(id, answers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), text);
  }
  EXPECT_FALSE(engine->is_busy(id));
  // The one prompt is the hello from asked_turn, so neither refusal sent anything.
  EXPECT_EQ(sealed<model::Prompt>(KnownKind::Prompt).size(), 1u);
  EXPECT_TRUE(answered().empty());
}

}  // namespace
}  // namespace cv::core::agent::testing
