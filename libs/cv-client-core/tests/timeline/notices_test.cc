// Desktop notices over made facts: each builder and its refusals, the review
// word's changes, comment threads, the start time, and the snippet.
#include "cv/core/timeline/notices.h"

#include <gtest/gtest.h>

namespace cv::core::notices {
namespace {

using nlohmann::json;

// Builds one timeline event as the notice builders read it. Text, detail and data stay absent
// unless given, while the turn defaults to "t1", so the events of a case belong to one turn
// without saying so. That shared turn is what lets a turn_end be judged together with its prompt,
// as in the cases of a check's turn and a requested turn.
EventView ev(std::string id, std::string kind, std::string author, std::uint64_t wall, json data = nullptr,
             std::optional<std::string> text = std::nullopt, std::optional<std::string> detail = std::nullopt,
             std::optional<std::string> turn = std::string("t1")) {
  EventView e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.author = std::move(author);
  e.wall_ms = wall;
  // A null argument leaves the data absent, which is not the same as an empty object. A case that
  // wants data without fields has to pass json::object().
  if (!data.is_null()) e.data = std::move(data);
  e.text = std::move(text);
  e.detail = std::move(detail);
  e.turn = std::move(turn);
  return e;
}

// Facts of stream "s1" owned by the user "me". Events authored "me" are therefore the user's own,
// and other names such as "ann" or "bot" stand for someone else.
NoticeFacts own_facts(std::vector<EventView> events, std::string title = "Parser") {
  NoticeFacts f;
  f.summary.id = "s1";
  f.summary.title = std::move(title);
  f.summary.own = true;
  f.events = std::move(events);
  f.me = "me";
  return f;
}

// Flattens each notice to "kind: title | body", so a whole case compares as a list of strings,
// order included. An empty body still leaves the separator, which is why some expected lines end
// in "| ".
std::vector<std::string> titles(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.kind + ": " + n.title + " | " + n.body);
  return out;
}

// Builds with a new memory each time, so no case sees what an earlier one has already announced.
// The start time is 100: events at 200 and later count as new, and the one at 50 is too old to be
// told.
std::vector<std::string> built(std::vector<EventView> events, std::string title = "Parser") {
  NoticeMemory memory;
  memory.since_ms = 100;
  return titles(build(memory, "s1", own_facts(std::move(events), std::move(title))));
}

TEST(Notices, TurnsQuestionsReviewsAndRequestsOfOwnStreams) {
  const EventView prompt = ev("p", "prompt", "me", 200);
  // The markup is there to be stripped: the finished turn's body comes out as "Done, all good".
  const EventView answer = ev("a", "agent_message", "me", 210, nullptr, "Done, **all** `good`");
  struct Case {
    std::string name;
    std::vector<EventView> events;
    // An empty list means that the events must give no notice at all.
    std::vector<std::string> want;
  };
  // A turn's end is told only if it is the user's own and was not cancelled, run for a check or
  // requested by a colleague. A missing questions array counts as 0 questions and takes the plural
  // title, where one question has its own wording.
  const std::vector<Case> cases = {
      {"finished", {prompt, answer, ev("e", "turn_end", "me", 220, {{"stopReason", "end_turn"}})},
       {"agent: Your agent finished: Parser | Done, all good"}},
      {"stopped", {prompt, ev("e", "turn_end", "me", 220, {{"error", "boom"}})}, {"agent: Your agent stopped: Parser | boom"}},
      {"cancelled", {prompt, ev("e", "turn_end", "me", 220, {{"stopReason", "cancelled"}})}, {}},
      {"a check's turn", {ev("p", "prompt", "me", 200, {{"check", "lint"}}), ev("e", "turn_end", "me", 220, json::object())}, {}},
      {"a requested turn",
       {ev("p", "prompt", "me", 200, {{"requestedBy", "ann"}, {"request", nullptr}}), ev("e", "turn_end", "me", 220, json::object())},
       {}},
      {"someone else's turn", {ev("e", "turn_end", "ann", 220, json::object())}, {}},
      {"one question", {ev("q", "agent_question", "me", 220, {{"op", "posted"}, {"questions", {json::object()}}}, "Which?")},
       {"agent: Your agent asks a question: Parser | Which?"}},
      {"no questions array", {ev("q", "agent_question", "me", 220, {{"op", "posted"}})},
       {"agent: Your agent asks 0 questions: Parser | "}},
      {"approved", {ev("r", "review", "ann", 220, {{"verdict", "approve"}}, std::nullopt, "nice")},
       {"review: ann approved Parser | nice"}},
      {"changes asked", {ev("r", "review", "ann", 220, {{"verdict", "request_changes"}})},
       {"review: ann asks for changes on Parser | "}},
      {"my own review", {ev("r", "review", "me", 220, {{"verdict", "approve"}})}, {}},
      {"feedback", {ev("q", "agent_request", "ann", 220, {{"intent", "feedback"}}, "see line 3")},
       {"review: ann has feedback on Parser | see line 3"}},
      {"a question to the agent", {ev("q", "agent_request", "ann", 220, {{"intent", "question"}}, "why?")},
       {"review: ann asks your agent about Parser | why?"}},
      {"before the thread started", {ev("e", "turn_end", "me", 50, json::object())}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(built(c.events), c.want) << c.name;
  // An empty title falls back to "Untitled stream", so the notice never ends in a bare colon.
  EXPECT_EQ(built({ev("e", "turn_end", "me", 220, json::object())}, ""),
            std::vector<std::string>{"agent: Your agent finished: Untitled stream | "});
}

TEST(Notices, ChecksQueueAndLanding) {
  // A check result from "bot". It carries no text, only an optional detail, so a notice's body can
  // come only from that detail.
  auto gate = [](std::string id, std::uint64_t wall, std::string check, std::string verdict, bool needs = false,
                 std::optional<std::string> detail = std::nullopt) {
    return ev(std::move(id), "gate_result", "bot", wall, {{"check", check}, {"verdict", verdict}, {"needsAuthor", needs}},
              std::nullopt, std::move(detail));
  };
  struct Case {
    std::string name;
    std::vector<EventView> events;
    std::vector<std::string> want;
  };
  // A pass is told after a pending result but not after a failure, and a passing "landing" check
  // is not told at all. A pending result speaks up only when it needs the author, and then once
  // per reason: "x" twice gives one notice, "x" then "y" gives two.
  const std::vector<Case> cases = {
      {"pass after pending", {gate("g1", 200, "lint", "pending"), gate("g2", 210, "lint", "pass")},
       {"check: Check lint passed: Parser | "}},
      {"pass after fail", {gate("g1", 200, "lint", "fail"), gate("g2", 210, "lint", "pass")},
       {"check: Check lint failed: Parser | "}},
      {"landing passes", {gate("g1", 200, "landing", "pending"), gate("g2", 210, "landing", "pass")}, {}},
      {"conflicts", {gate("g1", 200, "conflicts", "fail")}, {"check: The conflicts in Parser need you | "}},
      {"landing fails", {gate("g1", 200, "landing", "fail")}, {"check: Landing Parser stopped | "}},
      {"waits twice alike", {gate("g1", 200, "lint", "pending", true, "x"), gate("g2", 210, "lint", "pending", true, "x")},
       {"check: Check lint waits for you: Parser | x"}},
      {"waits for another reason",
       {gate("g1", 200, "lint", "pending", true, "x"), gate("g2", 210, "lint", "pending", true, "y")},
       {"check: Check lint waits for you: Parser | x", "check: Check lint waits for you: Parser | y"}},
      {"left the queue", {ev("q", "queue", "bot", 200, {{"action", "left"}}, std::nullopt, "conflict")},
       {"check: Parser left the queue | conflict"}},
      {"queued", {ev("q", "queue", "bot", 200, {{"action", "enqueued"}})}, {}},
      {"landed", {ev("l", "landed", "bot", 200, json::object(), "Landed on Main")}, {"check: Parser landed on main | "}},
      {"lands by itself", {ev("l", "land_intent", "me", 200, {{"state", "landed"}})},
       {"check: Parser landed on its target | "}},
      {"lands by itself, the checkout left on its branch",
       {ev("l", "land_intent", "me", 200, {{"state", "landed"}, {"target", "main"}}, std::nullopt,
           "This checkout stays on feat: main is checked out in /w/held; switch that checkout to another branch first.")},
       {"check: Parser landed on main | This checkout stays on feat: main is checked out in /w/held; switch that "
        "checkout to another branch first."}},
      {"landing stuck", {ev("l", "land_intent", "me", 200, {{"state", "stuck"}}, std::nullopt, "why")},
       {"check: Landing Parser waits for you | why"}},
  };
  for (const auto& c : cases) EXPECT_EQ(built(c.events), c.want) << c.name;
}

TEST(Notices, ReviewWordsCommentsAndMemory) {
  NoticeFacts theirs;
  theirs.summary.id = "s2";
  theirs.summary.title = "Their work";
  theirs.summary.own = false;
  theirs.me = "me";
  StreamSummary listed = theirs.summary;
  listed.review = "approved";
  // The memory starts with the word "approved" for this stream. The first build below then sees a
  // change from "approved" to "needs_you", which is worded as work that changed since the
  // approval.
  NoticeMemory memory = start_memory({listed}, 100);

  theirs.summary.review = "needs_you";
  // A colleague's finished turn adds no notice of its own, so the review word and the comments
  // account for both expected lines.
  theirs.events = {ev("e", "turn_end", "ann", 200, json::object())};
  comments::CommentThread mine{"c1", "me", "look", {}, 150};
  comments::CommentThread reply{"c2", "ann", "done", {}, 160};
  // Being a child of the user's own comment c1 is what makes this one worth a notice. On a stream
  // of someone else, c3 has no such parent and stays silent.
  reply.parent = "c1";
  comments::CommentThread elsewhere{"c3", "bob", "hm", {}, 170};
  // At 50 this comment lies before the start time of 100, so it is not told.
  comments::CommentThread old{"c0", "bob", "old", {}, 50};
  theirs.comments = {old, mine, reply, elsewhere};
  EXPECT_EQ(titles(build(memory, "s2", theirs)),
            (std::vector<std::string>{"reviewing: Their work changed since you approved it | ",
                                      "reviewing: ann replied on Their work | done"}));
  // Nothing twice, and no new ask while the word stays.
  EXPECT_TRUE(build(memory, "s2", theirs).empty());
  // Losing the word gives no notice but is remembered. When "needs_you" returns it counts as a new
  // ask, and with "approved" no longer the previous word it gets the plain wording instead of the
  // one about changes.
  theirs.summary.review.reset();
  EXPECT_TRUE(build(memory, "s2", theirs).empty());
  theirs.summary.review = "needs_you";
  theirs.author = "ann";
  EXPECT_EQ(titles(build(memory, "s2", theirs)),
            std::vector<std::string>{"reviewing: ann asks you to review Their work | "});

  // On an own stream: a colleague's comment, and the agent answering me.
  NoticeFacts own = own_facts({});
  comments::CommentThread answer{"c9", "agent", "It is fine", {}, 300};
  answer.agent = true;
  // The notice says that the agent answered "you", which rests on this name being equal to the
  // facts' "me".
  answer.asked_by = "me";
  own.comments = {comments::CommentThread{"c8", "bob", "why?", {}, 290}, answer};
  // On an own stream a colleague's comment needs no parent to be told. The kind is "review" here,
  // against "reviewing" on the streams of others.
  EXPECT_EQ(titles(build(memory, "s1", own)), (std::vector<std::string>{"review: bob commented on Parser | why?",
                                                                         "review: The agent answered you on Parser | It is fine"}));
}

TEST(Notices, SnippetKeepsThreeLinesAndTwoHundredCharacters) {
  // The blank line does not use up one of the three lines: "Bold code", "second" and "third" are
  // kept, joined by spaces, and "fourth" is dropped.
  EXPECT_EQ(snippet("  **Bold** `code`\r\n\n second \n third\nfourth "), "Bold code second third");
  EXPECT_EQ(snippet(std::string(200, 'a')), std::string(200, 'a'));
  // Even with its two spaces taken as one, this text has 199 + 1 + 1 = 201 characters, one over
  // the limit. The result is 199 letters and the ellipsis, so the mark counts towards the 200 and
  // no space is left before it.
  EXPECT_EQ(snippet(std::string(199, 'a') + "  b"), std::string(199, 'a') + "\u2026");
  EXPECT_EQ(snippet(""), "");
}

}  // namespace
}  // namespace cv::core::notices
