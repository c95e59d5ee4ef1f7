/*
 * Checks posting questions to the author and searching across streams, over the endpoint. The
 * questions test goes from refused arguments, to a refusal with no turn under way, to a post
 * inside a turn, and reads the stream to see what was recorded. The search test puts a chat in
 * each of two streams and compares the order and the number of hits.
 */
#include <gtest/gtest.h>

#include "cv/core/features/questions.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;

TEST_F(ToolsTest, PostQuestionsReadsItsArgumentsAndPostsInTheTurnUnderWay) {
  // These run with no turn under way, so the arguments are checked before the turn. A single
  // object is not taken for a list. In the third row "fine" is acceptable as a bare text, but the
  // number 7 and the question that is a number refuse the whole call.
  struct Case {
    json args;
    std::string want;
  } refusals[] = {
      {json::object(), "error: give questions: a list of {question, choices, context}"},
      {{{"questions", {{"question", "one object"}}}}, "error: give questions: a list of {question, choices, context}"},
      {{{"questions", json::array({"fine", 7, {{"question", 1}}})}}, "error: each question needs its question: the text to ask"},
      {{{"questions", json::array()}}, "error: post from 1 to 10 questions at a time"},
  };
  for (const auto& c : refusals) EXPECT_EQ(text("post_questions", c.args), c.want) << c.args.dump();
  auto idle = text("post_questions", {{"questions", {"Which database?"}}});
  EXPECT_TRUE(idle.starts_with("error: no turn is under way: questions are posted while working on one.")) << idle;

  start_turn("T1");
  // A question may be an object or a bare string, and the two may be mixed. The choice 3 is not
  // text and is dropped, which leaves two choices.
  json questions = json::parse(R"([{"question":"Which database?","choices":["sqlite",3,"postgres"],"context":"the ORM waits"},
                                    "Keep the flag?"])");
  auto posted = json::parse(text("post_questions", {{"questions", questions}}));
  ASSERT_EQ(posted["posted"].size(), 2u) << posted.dump();
  EXPECT_TRUE(posted["note"].get<std::string>().starts_with("The author sees them on the stream's Questions card"));
  auto asked = questions::asked(*shared->stream(stream).value());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].question.context, "the ORM waits");
  EXPECT_EQ(asked[0].question.choices, (std::vector<std::string>{"sqlite", "postgres"}));
  // The same question again keeps its id and records nothing new.
  auto again = json::parse(text("post_questions", {{"questions", {"which  database?"}}}));
  EXPECT_EQ(again["posted"], json::array({posted["posted"][0]}));
  EXPECT_EQ(questions::asked(*shared->stream(stream).value()).size(), 2u);
}

TEST_F(ToolsTest, SearchStreamsLooksInTheProjectsStreamsOnly) {
  auto other = ok(shared->insert_stream("lexer work", std::nullopt, std::nullopt, std::nullopt, 1500)).id;
  ok(shared->post_chat(stream, "the zebra drops trailing commas", 3000));
  ok(shared->post_chat(other, "zebras need a lexer first", 4000));
  // The search ignores letter case and matches the start of a word: ZEBR finds both zebra and
  // zebras. The chat at 4000 comes before the one at 3000.
  auto found = json::parse(text("search_streams", {{"query", "ZEBR"}}));
  ASSERT_EQ(found["found"].size(), 2u) << found.dump();
  EXPECT_EQ(found["found"][0]["stream"], other);
  EXPECT_EQ(found["found"][0]["title"], "lexer work");
  EXPECT_EQ(found["found"][0]["branch"], nullptr);
  EXPECT_EQ(found["found"][0]["earlier_step"], false);
  EXPECT_EQ(found["found"][0]["at_ms"], 4000);
  EXPECT_TRUE(found["note"].get<std::string>().starts_with("Newest first."));
  // A limit of 0 is raised to 1, so one of the two hits is left. A branch that no stream has gives
  // an empty list, not an error.
  EXPECT_EQ(json::parse(text("search_streams", {{"query", "zebr"}, {"limit", 0}}))["found"].size(), 1u);
  EXPECT_EQ(json::parse(text("search_streams", {{"query", "zebr"}, {"branch", "nobody-follows"}}))["found"], json::array());
  // Punctuation alone leaves no words to search for, and arguments given as a list count as having
  // no query.
  EXPECT_EQ(text("search_streams", {{"query", "?!"}}), "error: give words to look for");
  EXPECT_EQ(text("search_streams", json::array()), "error: give words to look for");
}

}  // namespace
}  // namespace cv::core::testing
