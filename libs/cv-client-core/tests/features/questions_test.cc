// The agent's posted questions folded from the stream, posting them with
// open keys reused, the answers grouped by asking turn with their message,
// and the move of open questions.
#include "cv/core/features/questions.h"

#include "../engine/engine_fixture.h"

namespace cv::core::testing {
namespace {

using model::AgentQuestion;
using model::AskedQuestion;

struct QuestionsTest : EngineTest {
  std::string stream;
  void SetUp() override {
    EngineTest::SetUp();
    stream = new_stream();
  }
  model::TxnId start_turn(const std::string& turn) {
    model::TxnId txn = new_txn();
    model::TurnStart s;
    s.turn_id = turn;
    s.agent = "fake";
    s.session = "s1";
    ok(engine->seal(stream, s, txn, 2000));
    return txn;
  }
  void end_turn(const std::string& turn, const model::TxnId& txn) {
    model::TurnEnd e;
    e.turn_id = turn;
    ok(engine->seal(stream, e, txn, 3000));
  }
  void post(const std::string& turn, const model::TxnId& txn, std::vector<AskedQuestion> qs) {
    ok(engine->seal(stream, AgentQuestion{"posted", turn, std::move(qs), {}}, txn, 2500));
  }
  std::vector<std::pair<AgentQuestion, model::TxnId>> question_events() {
    std::vector<std::pair<AgentQuestion, model::TxnId>> out;
    const log::Stream& s = log_of(stream);
    for (const auto& e : s.of_kind(model::KnownKind::AgentQuestion))
      out.emplace_back(*model::event::decode_payload<AgentQuestion>(*s.payload(e.header().payload_hash)),
                       e.header().txn);
    return out;
  }
};

TEST_F(QuestionsTest, AnswersAreGroupedByAskingTurnAndSealedInItsTransaction) {
  auto a = start_turn("A");
  post("A", a, {{"q1", "Which database?", {"sqlite", "postgres"}, std::nullopt}, {"q2", "Keep the flag?", {}, "it is old"}});
  end_turn("A", a);
  auto b = start_turn("B");
  post("B", b, {{"q3", "Rename it?", {}, std::nullopt}});
  end_turn("B", b);
  EXPECT_TRUE(ok(questions::pending(*engine, stream)));

  auto prepared = questions::prepare_answers(*engine, stream, {{"q1", " sqlite "}, {"q3", "yes"}, {"q2", "no"}, {"q9", "  "}});
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->message,
            "My answers to the questions you posted:\n\n"
            "Q (q1): Which database?\nA: sqlite\n\n"
            "Q (q2): Keep the flag?\nA: no\n\n"
            "Q (q3): Rename it?\nA: yes");
  EXPECT_EQ(question_events().size(), 2u) << "nothing is sealed before the answers are recorded";

  ASSERT_TRUE(questions::record_answers(*engine, stream, *prepared, 4000));
  auto events = question_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].first.op, "answered");
  EXPECT_EQ(events[2].first.turn_id, "A");
  EXPECT_EQ(events[2].second, a);
  EXPECT_EQ(events[2].first.answers,
            (std::vector<model::QuestionAnswer>{{"q1", "Which database?", "sqlite"}, {"q2", "Keep the flag?", "no"}}));
  EXPECT_EQ(events[3].first.turn_id, "B");
  EXPECT_EQ(events[3].second, b);
  EXPECT_FALSE(ok(questions::pending(*engine, stream)));

  // Recording the same answers again adds nothing: each question is answered once.
  ASSERT_TRUE(questions::record_answers(*engine, stream, *prepared, 5000));
  EXPECT_EQ(question_events().size(), 4u);
}

TEST_F(QuestionsTest, RefusalsSealNothing) {
  auto a = start_turn("A");
  post("A", a, {{"q1", "Which database?", {}, std::nullopt}});
  end_turn("A", a);
  ASSERT_TRUE(questions::record_answers(*engine, stream, ok(questions::prepare_answers(*engine, stream, {{"q1", "sqlite"}})), 4000));
  struct Case {
    std::vector<questions::QuestionAnswer> answers;
    std::string text;
  } cases[] = {
      {{{"q1", "postgres"}}, "\u201cWhich database?\u201d was answered already"},
      {{{"q7", "x"}}, "the agent asked no question q7 here"},
      {{{"q1", " \n"}, {"q7", ""}}, "message is empty"},
  };
  for (const auto& c : cases) {
    auto r = questions::prepare_answers(*engine, stream, c.answers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_EQ(question_events().size(), 2u);
  auto unknown = questions::prepare_answers(*engine, "nope", {{"q1", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nope");
}

TEST_F(QuestionsTest, OpenQuestionsMoveIntoTheNewestTurnOnceNoTurnIsUnderWay) {
  auto a = start_turn("A");
  post("A", a, {{"q1", "Which database?", {}, std::nullopt}, {"q2", "Keep the flag?", {}, std::nullopt}});
  EXPECT_EQ(ok(questions::move_open(*engine, stream, 3000)), 0u) << "a turn is under way";
  end_turn("A", a);
  ASSERT_TRUE(questions::record_answers(*engine, stream, ok(questions::prepare_answers(*engine, stream, {{"q2", "no"}})), 3100));
  auto b = start_turn("B");
  end_turn("B", b);

  EXPECT_EQ(ok(questions::move_open(*engine, stream, 4000)), 1u);
  auto events = question_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].first.op, "moved");
  EXPECT_EQ(events[2].first.turn_id, "B");
  EXPECT_EQ(events[2].second, b);
  ASSERT_EQ(events[2].first.questions.size(), 1u);
  EXPECT_EQ(events[2].first.questions[0].id, "q1");
  EXPECT_EQ(ok(questions::move_open(*engine, stream, 5000)), 0u);

  // A moved question can still be answered, once.
  auto list = questions::asked(log_of(stream));
  EXPECT_EQ(list[0].state, questions::State::Moved);
  EXPECT_TRUE(questions::prepare_answers(*engine, stream, {{"q1", "sqlite"}}));
}

TEST_F(QuestionsTest, PostingReusesOpenQuestionsAndSealsInTheTurnsTransaction) {
  auto q = [](std::string text, std::vector<std::string> choices = {}, std::optional<std::string> context = {}) {
    return AskedQuestion{"ignored", std::move(text), std::move(choices), std::move(context)};
  };
  EXPECT_EQ(questions::post_questions(*engine, stream, {q("a?")}, 2100).error().text(),
            std::string("no turn is under way: questions are posted while working on one. A subagent or workflow "
                        "worker ends its result with its questions instead, and the agent that started it posts them"));
  const model::TxnId txn = start_turn("t1");
  const std::string count = "post from 1 to 10 questions at a time";
  EXPECT_EQ(questions::post_questions(*engine, stream, {}, 2100).error().text(), count);
  EXPECT_EQ(questions::post_questions(*engine, stream, std::vector<AskedQuestion>(11, q("x")), 2100).error().text(),
            count);
  EXPECT_EQ(questions::post_questions(*engine, stream, {q("one"), q("two"), q(" \t ")}, 2100).error().text(),
            "question 3 has no text");
  EXPECT_TRUE(question_events().empty()) << "a refused post seals nothing, not even its first questions";

  auto first = ok(questions::post_questions(
      *engine, stream,
      {q("  Which  DB? ", {" pg ", "", "pg", "lite"}, std::string("  we  need\n it ")), q("which db?"), q("Why?")},
      2200));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], first[1]) << "the same question twice in one post";
  EXPECT_NE(first[0], first[2]);
  EXPECT_EQ(first[0].size(), 9u);
  EXPECT_EQ(first[0][0], 'q');
  auto events = question_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, txn);
  ASSERT_EQ(events[0].first.questions.size(), 2u);
  EXPECT_EQ(events[0].first.questions[0],
            (AskedQuestion{first[0], "Which  DB?", {"pg", "lite"}, std::string("we need it")}));

  // An open key is reused and nothing new is sealed; once answered, the
  // same text is a new question.
  EXPECT_EQ(ok(questions::post_questions(*engine, stream, {q("WHICH db?")}, 2300)), std::vector<std::string>{first[0]});
  EXPECT_EQ(question_events().size(), 1u);
  auto answers = ok(questions::prepare_answers(*engine, stream, {{first[0], "pg"}}));
  ASSERT_TRUE(questions::record_answers(*engine, stream, answers, 2400));
  auto again = ok(questions::post_questions(*engine, stream, {q("which db?"), q("why?")}, 2500));
  EXPECT_NE(again[0], first[0]);
  EXPECT_EQ(again[1], first[2]);
}

TEST(QuestionHelpers, KeysChoicesAndContextAreCleaned) {
  EXPECT_EQ(questions::question_key(" Ab\u00a0\u00c9  c\t\n"), "ab \u00e9 c");
  EXPECT_NE(questions::question_key("ab c"), questions::question_key("ab c."));
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::to_string(i));
  EXPECT_EQ(questions::clean_choices(ten), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_FALSE(questions::clean_context(std::nullopt));
  EXPECT_FALSE(questions::clean_context(std::string(" \n ")));
  const std::string full(300, 'x');
  EXPECT_EQ(questions::clean_context(full), full);
  EXPECT_EQ(questions::clean_context(full + "\u00e9"), full + "\u2026");
}

}  // namespace
}  // namespace cv::core::testing
