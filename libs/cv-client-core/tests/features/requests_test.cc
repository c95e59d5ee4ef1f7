// Teammates' requests on a real store: their ids, intents and trimmed texts,
// the states prompts and declines give them in any order of arrival, and
// questions asked about a review comment.
#include "cv/core/features/requests.h"

#include "../engine/engine_fixture.h"
#include "cv/core/agent/system_turns.h"
#include "cv/core/features/comments.h"
#include "cv/model/records.h"

namespace cv::core::testing {
namespace {

namespace mk = model;

struct RequestsTest : EngineTest {
  std::vector<requests::RequestEntry> listed(const std::string& s) { return ok(requests::waiting_requests(*engine, s)); }
  mk::Prompt prompt_for(const std::string& request, const std::string& turn) {
    mk::Prompt p;
    p.turn_id = turn;
    p.text = "answer it";
    p.request = request;
    return p;
  }
};

TEST_F(RequestsTest, PostingKeepsTheTrimmedTextAndOnlyTheExactFeedbackIntent) {
  auto& e = *engine;
  const std::string s = new_stream();
  EXPECT_EQ(requests::post_request(e, s, "feedback", " \t\n", 2).error().text(), "message is empty");
  EXPECT_EQ(requests::post_request(e, "nope", "feedback", "x", 2).error().text(), "unknown stream nope");
  for (auto [intent, text] : {std::pair{"Feedback", "  why?  "}, std::pair{"feedback", "look"}, std::pair{"", "q"}}) {
    ASSERT_TRUE(requests::post_request(e, s, intent, text, 3000));
  }
  auto all = listed(s);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].intent, "question");
  EXPECT_EQ(all[0].text, "why?");
  EXPECT_EQ(all[1].intent, "feedback");
  EXPECT_EQ(all[2].intent, "question");
  for (const auto& r : all) {
    EXPECT_EQ(r.state, "pending");
    EXPECT_EQ(r.author, e.author);
    EXPECT_EQ(r.at_ms, 3000u);
    EXPECT_EQ(r.request_id.size(), 36u);
    EXPECT_EQ(r.request_id[14], '4') << r.request_id;  // random, version 4
  }
  EXPECT_NE(all[0].request_id, all[1].request_id);
  EXPECT_TRUE(listed(new_stream()).empty());
  EXPECT_EQ(requests::waiting_requests(e, "nope").error().text(), "unknown stream nope");
}

TEST_F(RequestsTest, StatesComeFromTheWholeStreamWhateverTheOrderOfItsEvents) {
  const std::string s = new_stream();
  // Events of two computers: the author's decline and prompts may be linked
  // before the teammate's ask that they name.
  foreign_record(s, mk::AgentRequest{"r-declined", "decline", "", "", std::nullopt}, 100, engine->store.device(),
                 engine->author);
  foreign_record(s, prompt_for("r-answered", "t-early"), 101, engine->store.device(), engine->author);
  foreign_record(s, mk::AgentRequest{"r-answered", "decline", "", "", std::nullopt}, 102, engine->store.device(),
                 engine->author);
  for (const char* id : {"r-declined", "r-answered", "r-pending"})
    foreign_record(s, mk::AgentRequest{id, "ask", "question", "why?", std::nullopt}, 200, other_device(0x33), "bob");
  foreign_record(s, prompt_for("r-answered", "t-late"), 300, engine->store.device(), engine->author);
  ASSERT_TRUE(requests::decline_request(*engine, s, "never-asked", 400));

  auto all = listed(s);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].state, "declined");
  EXPECT_FALSE(all[0].turn);
  EXPECT_EQ(all[1].state, "answered");  // an answer wins over a decline
  EXPECT_EQ(all[1].turn, "t-late");     // the later prompt's turn
  EXPECT_EQ(all[2].state, "pending");
  EXPECT_EQ(all[2].author, "bob");
  // The agent engine's view of them is the same fold.
  auto seen = agent::fold_requests(*engine->stream(s).value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].state, "answered");
}

// A decline, a wait or an answer says something only from the author's
// computer: another writer into the stream (a reviewer) cannot make a
// question read declined, answered or waiting for something else.
TEST_F(RequestsTest, DeclinesWaitsAndAnswersCountOnlyFromTheAuthorsComputer) {
  const std::string s = new_stream();
  foreign_record(s, mk::AgentRequest{"r", "ask", "question", "why?", std::nullopt}, 100, other_device(0x33), "bob");
  ASSERT_TRUE(requests::note_wait(*engine, s, "r", "ann's checkout is on main", 110));
  for (const char* op : {"decline", "wait"})
    foreign_record(s, mk::AgentRequest{"r", op, "", "ann's checkout is gone", std::nullopt}, 120, other_device(0x33),
                   "bob");
  foreign_record(s, prompt_for("r", "t-forged"), 121, other_device(0x33), "bob");
  auto all = listed(s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, "pending");
  EXPECT_FALSE(all[0].turn);
  EXPECT_EQ(all[0].waits, "ann's checkout is on main");
  EXPECT_EQ(agent::fold_requests(*engine->stream(s).value())[0].state, "pending");
  // The author's own say still counts.
  ASSERT_TRUE(requests::decline_request(*engine, s, "r", 130));
  EXPECT_EQ(listed(s)[0].state, "declined");
  foreign_record(s, prompt_for("r", "t-hers"), 140, engine->store.device(), engine->author);
  EXPECT_EQ(listed(s)[0].state, "answered");
  EXPECT_EQ(listed(s)[0].turn, "t-hers");
  // Only the forged answer is one the page tells as passed over.
  EXPECT_EQ(requests::passed_over_answers(*engine->stream(s).value()).size(), 1u);
}

TEST_F(RequestsTest, OnlyTheStreamsAuthorDeclines) {
  const std::string s = new_stream();
  // A stream another computer created, as a follower holds it.
  log::Stream followed(mk::StreamId::from_bytes(id::new_v7()));
  const std::string theirs = id::to_text(followed.id());
  engine->streams.emplace(followed.id(), std::move(followed));
  foreign_record(theirs, mk::StreamMeta{.title = "theirs"}, 10);
  EXPECT_EQ(requests::decline_request(*engine, theirs, "r", 20).error().text(),
            "this stream is driven from its author's machine; follow along, comment and chat here");
  EXPECT_TRUE(requests::decline_request(*engine, s, "r", 20));
}

TEST_F(RequestsTest, AskingAboutACommentRepliesFirstAndNamesTheThreadsRoot) {
  auto& e = *engine;
  const std::string s = new_stream();
  const mk::CommentAnchor anchor{"a.txt", "new", 1, "hello", std::nullopt, std::nullopt, std::nullopt};
  auto root = ok(comments::add_comment(e, s, anchor, "is this right?", 100));
  auto reply = ok(comments::reply_comment(e, s, root.id, "I think so", 110));

  // With a text: the text is a reply in the thread, and the question.
  ok(requests::ask_about_comment(e, s, reply.id, "  and why?  ", 120));
  // Without: no reply, the asked comment's own body is the question.
  ok(requests::ask_about_comment(e, s, reply.id, "  ", 130));
  auto all = listed(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text, "and why?");
  EXPECT_EQ(all[0].comment, root.id);
  EXPECT_EQ(all[0].intent, "question");
  EXPECT_EQ(all[1].text, "I think so");
  EXPECT_EQ(all[1].comment, root.id);
  auto thread = ok(comments::list_comments(e, s));
  ASSERT_EQ(thread.size(), 3u);
  EXPECT_EQ(thread[2].body, "and why?");
  EXPECT_EQ(thread[2].parent, root.id);

  EXPECT_EQ(requests::ask_about_comment(e, s, "nope", "x", 140).error().text(), "no comment nope");
  ASSERT_TRUE(comments::delete_comment(e, s, reply.id, 150));
  EXPECT_EQ(requests::ask_about_comment(e, s, reply.id, "x", 160).error().text(), "no comment " + reply.id);
  EXPECT_EQ(listed(s).size(), 2u) << "a refused ask writes nothing";
  EXPECT_EQ(requests::ask_about_comment(e, "nope", root.id, "x", 160).error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace cv::core::testing
