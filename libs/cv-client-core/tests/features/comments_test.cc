// Comment threads folded from a stream's comment events, and the list the
// interface shows: oldest first, deleted comments left out, and the comments
// of the earlier steps on the stream that holds their branch; the operations
// that write them, with their refusals and who may change a comment.
#include "cv/core/features/comments.h"

#include <chrono>

#include "../engine/engine_fixture.h"

namespace cv::core::testing {
namespace {

using model::Comment;
using model::CommentAnchor;

const CommentAnchor kAnchor{"src/a.cc", "new", 7, "  int x = 1;", "turn-1", "snap-a", "snap-b"};

Comment add(std::string id, std::string body, std::optional<std::string> parent = std::nullopt) {
  return {std::move(id), "add", std::move(body), kAnchor, std::move(parent), false, std::nullopt};
}
Comment op(std::string id, std::string what, std::optional<std::string> body = std::nullopt) {
  return {std::move(id), std::move(what), std::move(body), std::nullopt, std::nullopt, false, std::nullopt};
}

struct CommentsTest : EngineTest {
  // Each event is written as a pull would write it, so that any author can
  // be its author.
  void put(const std::string& stream, const std::string& author, const Comment& c, std::uint64_t ms) {
    foreign(stream, kind_of(c), model::event::encode_payload(c), ms, other_device(), author);
  }
  // The stream gets the turn kAnchor names, whose diff a comment is on.
  std::string with_turn(std::string s) {
    model::TurnStart turn;
    turn.turn_id = *kAnchor.turn;
    turn.agent = "agent";
    ok(engine->seal(s, turn, new_txn(), 50));
    return s;
  }
  // A stream on branch "feature" of project "p", the next step of `continues`.
  std::string step(std::string_view title, std::uint64_t created, std::optional<std::string> continues) {
    const std::string s = with_turn(new_stream(title, created));
    model::StreamMeta meta{.title = std::string(title), .branch = "feature", .project = "p", .continues = continues};
    ok(engine->set_meta(s, meta, new_txn(), created + 1));
    return s;
  }
};

// What a case expects of one comment; a comment not named is not in the fold.
struct Expect {
  std::string id;
  std::string body;
  bool edited = false;
  bool deleted = false;
  std::optional<std::string> resolved_by;
};

struct Step {
  std::string author;
  Comment c;
};

TEST_F(CommentsTest, EventsAreAppliedInStreamOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expect> expect;
  };
  const std::vector<Case> cases = {
      {"an edit by the author replaces the body",
       {{"ann", add("c1", "first")}, {"ann", op("c1", "edit", "second")}},
       {{"c1", "second", true}}},
      {"an edit without a body empties it", {{"ann", add("c1", "first")}, {"ann", op("c1", "edit")}}, {{"c1", "", true}}},
      {"edits and deletes by anyone else are ignored",
       {{"ann", add("c1", "first")}, {"bob", op("c1", "edit", "hijacked")}, {"bob", op("c1", "delete")}},
       {{"c1", "first"}}},
      {"a delete by the author keeps the comment in the fold, marked",
       {{"ann", add("c1", "first")}, {"ann", op("c1", "delete")}},
       {{"c1", "first", false, true}}},
      {"a second add for a known id and an add without anchor are ignored",
       {{"ann", add("c1", "first")},
        {"bob", add("c1", "again")},
        {"ann", {"c2", "add", "floating", std::nullopt, std::nullopt, false, std::nullopt}}},
       {{"c1", "first"}}},
      {"resolving a reply resolves its root, and the reply shows it; anyone may",
       {{"ann", add("c1", "root")}, {"bob", add("r1", "reply", "c1")}, {"cat", op("r1", "resolve")}},
       {{"c1", "root", false, false, "cat"}, {"r1", "reply", false, false, "cat"}}},
      {"reopening clears the root and its replies",
       {{"ann", add("c1", "root")},
        {"bob", add("r1", "reply", "c1")},
        {"bob", op("c1", "resolve")},
        {"ann", op("c1", "reopen")}},
       {{"c1", "root"}, {"r1", "reply"}}},
      {"deleting a root deletes its replies, whoever wrote them; deleting a reply keeps the root",
       {{"ann", add("c1", "root")},
        {"bob", add("r1", "reply", "c1")},
        {"ann", add("c2", "other")},
        {"bob", add("r2", "gone reply", "c2")},
        {"ann", op("c1", "delete")},
        {"bob", op("r2", "delete")}},
       {{"c1", "root", false, true}, {"r1", "reply", false, true}, {"c2", "other"}, {"r2", "gone reply", false, true}}},
      {"a deleted root is resolved like any other",
       {{"ann", add("c1", "root")}, {"ann", op("c1", "delete")}, {"bob", op("c1", "resolve")}},
       {{"c1", "root", false, true, "bob"}}},
      // Another program may send a reply to a reply: it belongs to the
      // thread of its parent.
      {"a reply to a reply shows its thread's resolution",
       {{"ann", add("c1", "root")},
        {"ann", add("r1", "reply", "c1")},
        {"bob", add("r2", "nested", "r1")},
        {"ann", op("c1", "resolve")}},
       {{"c1", "root", false, false, "ann"}, {"r1", "reply", false, false, "ann"}, {"r2", "nested", false, false, "ann"}}},
      {"resolving a reply to a reply resolves the whole thread",
       {{"ann", add("c1", "root")},
        {"ann", add("r1", "reply", "c1")},
        {"bob", add("r2", "nested", "r1")},
        {"bob", op("r2", "resolve")}},
       {{"c1", "root", false, false, "bob"}, {"r1", "reply", false, false, "bob"}, {"r2", "nested", false, false, "bob"}}},
      {"a reply to a reply goes with its deleted root",
       {{"ann", add("c1", "root")},
        {"bob", add("r1", "reply", "c1")},
        {"bob", add("r2", "nested", "r1")},
        {"ann", op("c1", "delete")}},
       {{"c1", "root", false, true}, {"r1", "reply", false, true}, {"r2", "nested", false, true}}},
      {"replies without a root, whose parent was never added or whose parents come round, show no resolution",
       {{"ann", add("c1", "root")},
        {"ann", add("r1", "stray", "nobody")},
        {"ann", add("r2", "ring", "r3")},
        {"ann", add("r3", "ring", "r2")},
        {"ann", op("r1", "resolve")},
        {"ann", op("r2", "resolve")},
        {"ann", op("c1", "resolve")}},
       {{"c1", "root", false, false, "ann"}, {"r1", "stray"}, {"r2", "ring"}, {"r3", "ring"}}},
      {"ops on unknown ids and unknown ops change nothing",
       {{"ann", op("zz", "resolve")}, {"ann", op("zz", "edit", "x")}, {"ann", add("c1", "first")},
        {"ann", op("c1", "Edit", "x")}, {"ann", op("c1", "archive")}},
       {{"c1", "first"}}},
  };
  std::uint64_t ms = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = new_stream();
    for (const auto& step : c.steps) put(s, step.author, step.c, ++ms);
    auto held = comments::threads(*engine, s);
    ASSERT_TRUE(held) << held.error().text();
    const comments::Threads& folded = **held;
    ASSERT_EQ(folded.size(), c.expect.size());
    for (const auto& e : c.expect) {
      auto it = folded.find(e.id);
      ASSERT_NE(it, folded.end()) << e.id;
      EXPECT_EQ(it->second.body, e.body) << e.id;
      EXPECT_EQ(it->second.edited, e.edited) << e.id;
      EXPECT_EQ(it->second.deleted, e.deleted) << e.id;
      EXPECT_EQ(it->second.resolved_by, e.resolved_by) << e.id;
    }
  }
}

// A reply to a reply pulled from the server: answering or resolving it here
// writes to its thread's first comment.
TEST_F(CommentsTest, APulledReplyToAReplyIsAnsweredAndResolvedOnItsThread) {
  Engine& e = *engine;
  const std::string s = with_turn(new_stream());
  put(s, "ann", add("c1", "root"), 2001);
  put(s, "ann", add("r1", "reply", "c1"), 2002);
  put(s, "bob", add("r2", "nested", "r1"), 2003);
  EXPECT_EQ(ok(comments::reply_comment(e, s, "r2", "answered", 2010)).parent, "c1");
  EXPECT_EQ(ok(comments::resolve_comment(e, s, "r2", true, 2020)).resolved_by, e.author);
  for (const char* id : {"c1", "r1", "r2"})
    EXPECT_EQ(ok(comments::thread_view(e, s, id)).resolved_by, e.author) << id;
  EXPECT_FALSE(ok(comments::resolve_comment(e, s, "r2", false, 2030)).resolved_by);
  EXPECT_FALSE(ok(comments::thread_view(e, s, "c1")).resolved_by);
}

// Another program may send replies to replies as deep as it likes, or
// round in a ring, and resolve the deepest again and again: the fold walks
// each comment's way up once, so the stream's every change, which folds it
// again, does not stall on them.
TEST_F(CommentsTest, ThousandsOfRepliesToRepliesAndARingFoldAtOnce) {
  constexpr int kMany = 20000;
  const std::string s = new_stream();
  auto& log = log_of(s);
  std::uint64_t ms = 2000;
  // Into the stream's log alone: the fold reads nothing else.
  auto append = [&](const std::string& author, const Comment& c) {
    auto built = log.next_header(other_device(), {model::event::encode_payload(c), kind_of(c), author, new_txn(), ++ms});
    ASSERT_TRUE(built.ok());
    auto [event, bytes] = std::move(built).value();
    ASSERT_TRUE(log.append(event, std::move(bytes)).ok());
  };
  auto nth = [](const char* prefix, int i) { return prefix + std::to_string(i); };
  append("ann", add("c0", "root"));
  for (int i = 1; i <= kMany; ++i) append("bob", add(nth("c", i), "deeper", nth("c", i - 1)));
  for (int i = 0; i < kMany; ++i) append("bob", add(nth("r", i), "ring", nth("r", (i + 1) % kMany)));
  // Under a parent that never came; then the deepest of each resolved again and again.
  for (int i = 0; i < kMany; ++i) append("bob", add(nth("s", i), "stray", i ? nth("s", i - 1) : "nobody"));
  for (int i = 0; i < kMany / 10; ++i)
    for (const char* prefix : {"c", "r", "s"}) append("cat", op(nth(prefix, kMany - 1), "resolve"));
  append("ann", op(nth("c", kMany), "reopen"));
  append("cat", op(nth("c", kMany), "resolve"));

  const auto began = std::chrono::steady_clock::now();
  const comments::Threads folded = comments::fold(log);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  ASSERT_EQ(folded.size(), 3u * kMany + 1);
  EXPECT_EQ(folded.at("c0").resolved_by, "cat");
  EXPECT_EQ(folded.at(nth("c", kMany)).resolved_by, "cat");
  EXPECT_EQ(folded.at(nth("r", 7)).resolved_by, std::nullopt);
  EXPECT_EQ(folded.at(nth("s", kMany - 1)).resolved_by, std::nullopt);
  EXPECT_EQ(comments::thread_root(folded, nth("c", kMany)), "c0");
  EXPECT_EQ(comments::thread_root(folded, nth("r", 3)), std::nullopt);
}

TEST_F(CommentsTest, AnAddTakesAuthorAndTimeFromItsEventAndUnreadablePayloadsAreSkipped) {
  const std::string s = new_stream();
  Comment answer = add("a1", "the answer", "c1");
  answer.agent = true;
  answer.asked_by = "bob";
  put(s, "ann", add("c1", "why?"), 2100);
  foreign(s, model::KnownKind::Comment, model::Bytes{0xff, 0x00, 0x13}, 2150);
  foreign(s, model::KnownKind::Comment, model::event::encode_payload(op("c1", "edit", "lost")), 2160, other_device(),
          "ann", /*with_payload=*/false);
  put(s, "ann", answer, 2200);

  const comments::Threads& folded = *comments::threads(*engine, s).value();
  ASSERT_EQ(folded.size(), 2u);
  const auto& root = folded.at("c1");
  EXPECT_EQ(root.author, "ann");
  EXPECT_EQ(root.body, "why?");
  EXPECT_FALSE(root.edited);
  EXPECT_EQ(root.created_ms, 2100u);
  EXPECT_EQ(root.anchor, kAnchor);
  const auto& reply = folded.at("a1");
  EXPECT_EQ(reply.parent, "c1");
  EXPECT_TRUE(reply.agent);
  EXPECT_EQ(reply.asked_by, "bob");
  EXPECT_EQ(reply.created_ms, 2200u);

  EXPECT_EQ(comments::threads(*engine, "nope").error().text(), "unknown stream nope");
}

TEST_F(CommentsTest, TheListIsOldestFirstWithoutDeletedComments) {
  const std::string s = new_stream();
  EXPECT_TRUE(ok(comments::list_comments(*engine, s)).empty());

  // Ids sort apart from their times, so the fold's order is not the list's;
  // "b" and "a" share a time and keep the fold's order between them.
  put(s, "ann", add("z-first", "first"), 1000);
  put(s, "ann", add("gone", "gone"), 1500);
  put(s, "ann", add("b", "b"), 3000);
  put(s, "ann", add("a", "a"), 3000);
  put(s, "bob", add("reply", "reply to gone", "gone"), 4000);
  put(s, "ann", add("c-late", "late"), 5000);
  put(s, "ann", op("gone", "delete"), 6000);

  auto listed = ok(comments::list_comments(*engine, s));
  std::vector<std::string> ids;
  for (const auto& c : listed) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z-first", "a", "b", "c-late"})) << "a deleted root's replies go with it";
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[1].created_ms, listed[2].created_ms);
  EXPECT_EQ(listed[0].anchor, kAnchor);

  EXPECT_EQ(comments::list_comments(*engine, "nope").error().text(), "unknown stream nope");
}

TEST_F(CommentsTest, TheStreamHoldingTheBranchListsTheCommentsOfItsEarlierSteps) {
  const std::string plan = step("plan", 1000, std::nullopt);
  const std::string build = step("build", 2000, plan);
  const std::string other = step("other", 2500, std::nullopt);
  put(plan, "ann", add("p1", "on the plan"), 3000);
  put(build, "ann", add("b1", "on the build"), 2900);
  put(other, "ann", add("o1", "not a step"), 2800);

  auto ids = [&](const std::string& s) {
    std::vector<std::string> out;
    const auto listed = ok(comments::list_comments(*engine, s));
    for (const auto& c : listed) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(build), (std::vector<std::string>{"b1", "p1"}));
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"p1"})) << "an earlier step lists only its own";
  EXPECT_EQ(comments::streams_to_search(*engine, build), (std::vector<std::string>{build, plan}));

  // Taking the branch back on the plan makes it the step that stands for both.
  model::StreamMeta took{.title = "plan", .branch = "feature", .project = "p", .took_branch_ms = 9000};
  ok(engine->set_meta(plan, took, new_txn(), 9000));
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"b1", "p1"}));
  EXPECT_EQ(ids(build), (std::vector<std::string>{"b1"}));
}

TEST_F(CommentsTest, OperationsWriteTheThreadAndRefuseWithTheirTexts) {
  const std::string s = with_turn(new_stream());
  auto& e = *engine;
  // A blank body is refused before the stream is even looked up.
  EXPECT_EQ(comments::add_comment(e, "nope", kAnchor, " \n\t", 10).error().text(), "message is empty");
  EXPECT_EQ(comments::add_comment(e, "nope", kAnchor, "x", 10).error().text(), "unknown stream nope");
  EXPECT_EQ(comments::edit_comment(e, s, "nope", "  ", 10).error().text(), "message is empty");

  auto root = ok(comments::add_comment(e, s, kAnchor, "  why this?\n", 2100));
  EXPECT_EQ(root.id.size(), 36u);
  EXPECT_EQ(root.body, "why this?");
  EXPECT_EQ(root.author, e.author);
  EXPECT_EQ(root.anchor, kAnchor);
  EXPECT_EQ(root.created_ms, 2100u);

  auto reply = ok(comments::reply_comment(e, s, root.id, " because ", 2110));
  EXPECT_EQ(reply.parent, root.id);
  EXPECT_EQ(reply.body, "because");
  EXPECT_FALSE(reply.agent);
  // A reply to a reply joins the root, at the replied-to comment's anchor.
  auto nested = ok(comments::post_reply(e, s, reply.id, "the agent's answer", std::string("bob"), 2120));
  EXPECT_EQ(nested.parent, root.id);
  EXPECT_TRUE(nested.agent);
  EXPECT_EQ(nested.asked_by, "bob");
  EXPECT_EQ(nested.anchor, kAnchor);

  auto edited = ok(comments::edit_comment(e, s, root.id, " why that? ", 2130));
  EXPECT_EQ(edited.body, "why that?");
  EXPECT_TRUE(edited.edited);

  // Resolving a reply resolves the thread; reopening any comment opens it.
  auto resolved = ok(comments::resolve_comment(e, s, nested.id, true, 2140));
  EXPECT_EQ(resolved.id, nested.id);
  EXPECT_EQ(resolved.resolved_by, e.author);
  EXPECT_EQ(ok(comments::thread_view(e, s, root.id)).resolved_by, e.author);
  EXPECT_FALSE(ok(comments::resolve_comment(e, s, root.id, false, 2150)).resolved_by);
  EXPECT_FALSE(ok(comments::thread_view(e, s, reply.id)).resolved_by);

  ASSERT_TRUE(comments::delete_comment(e, s, root.id, 2160));
  const std::string gone = "no comment " + root.id;
  EXPECT_EQ(comments::thread_view(e, s, root.id).error().text(), gone);
  EXPECT_EQ(comments::edit_comment(e, s, root.id, "again", 2170).error().text(), gone);
  EXPECT_EQ(comments::reply_comment(e, s, root.id, "again", 2170).error().text(), gone);
  EXPECT_EQ(comments::resolve_comment(e, s, root.id, true, 2170).error().text(), gone);
  EXPECT_EQ(comments::delete_comment(e, s, root.id, 2170).error().text(), gone);
  EXPECT_EQ(comments::delete_comment(e, "nope", root.id, 2170).error().text(), gone);
  // Its replies go with it.
  EXPECT_TRUE(ok(comments::list_comments(e, s)).empty());
  EXPECT_EQ(comments::reply_comment(e, s, reply.id, "again", 2170).error().text(), "no comment " + reply.id);
}

TEST_F(CommentsTest, OnlyTheAuthorsOwnComputerOrAccountChangesAComment) {
  const std::string s = with_turn(new_stream());
  auto& e = *engine;
  // A teammate's comment, pulled from their computer.
  put(s, "ann", add("theirs", "theirs"), 100);
  EXPECT_EQ(comments::edit_comment(e, s, "theirs", "mine now", 110).error().text(),
            "only its author can change a comment");
  EXPECT_EQ(comments::delete_comment(e, s, "theirs", 110).error().text(), "only its author can change a comment");
  // Another computer writing under this user's name is no proof either.
  put(s, e.author, add("same-name", "from elsewhere"), 120);
  EXPECT_EQ(comments::edit_comment(e, s, "same-name", "x", 130).error().text(),
            "only its author can change a comment");
  // Anyone resolves a thread.
  EXPECT_EQ(ok(comments::resolve_comment(e, s, "theirs", true, 140)).resolved_by, e.author);

  // My comment, edited from another computer under my name: ignored.
  auto mine = ok(comments::add_comment(e, s, kAnchor, "mine", 150));
  foreign_record(s, op(mine.id, "edit", "forged"), 160, other_device(0x11), e.author);
  foreign_record(s, op(mine.id, "delete"), 161, other_device(0x11), e.author);
  EXPECT_EQ(ok(comments::thread_view(e, s, mine.id)).body, "mine");
}

TEST_F(CommentsTest, TheSignedInAccountChangesItsCommentsFromAnyOfItsComputers) {
  const std::string s = new_stream();
  // Signed in as "ann", with her laptop and desktop listed by the team
  // server: the comment "ann" wrote on her laptop is hers here.
  const std::string server = "https://team.example.org";
  ASSERT_TRUE(engine->store.meta_set("server_url", server));
  ASSERT_TRUE(engine->store.meta_set("account", R"({"id":"acct-ann","email":"ann@example.com","handle":"ann","name":"Ann","admin":false,"disabled":false})"));
  ASSERT_TRUE(review::note_signed_in(engine->store, server, {{other_device().to_text(), 10}, {other_device(0x22).to_text(), std::nullopt}}, 20));
  reopen();
  // Under her handle from a computer never listed for her: whoever wore the
  // handle before (a rebuilt server gives handles again), neither hers to
  // change nor changed by her.
  foreign_record(s, add("elsewhere", "from elsewhere"), 90, other_device(0x33), "ann");
  const auto before_her = ok(comments::thread_view(*engine, s, "elsewhere")).author_was;
  ASSERT_TRUE(before_her);
  EXPECT_EQ(before_her->then, review::Holder{});
  EXPECT_EQ(before_her->now.id, "acct-ann");
  EXPECT_EQ(comments::edit_comment(*engine, s, "elsewhere", "mine now", 95).error().text(),
            "only its author can change a comment");
  foreign_record(s, op("elsewhere", "edit", "changed from the laptop"), 96, other_device(), "ann");
  EXPECT_EQ(ok(comments::thread_view(*engine, s, "elsewhere")).body, "from elsewhere");
  ASSERT_EQ(engine->author, "ann");
  put(s, "ann", add("laptop", "from the laptop"), 100);
  foreign_record(s, op("laptop", "edit", "edited on the desktop"), 105, other_device(0x22), "ann");
  EXPECT_EQ(ok(comments::thread_view(*engine, s, "laptop")).body, "edited on the desktop");
  auto edited = ok(comments::edit_comment(*engine, s, "laptop", "and here", 110));
  EXPECT_EQ(edited.body, "and here");
  ASSERT_TRUE(comments::delete_comment(*engine, s, "laptop", 120));
  const auto left = ok(comments::list_comments(*engine, s));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "elsewhere");
}

TEST_F(CommentsTest, ChangesOfAnEarlierStepsCommentAreWrittenIntoThatStep) {
  const std::string plan = step("plan", 1000, std::nullopt);
  const std::string build = step("build", 2000, plan);
  auto c = ok(comments::add_comment(*engine, plan, kAnchor, "on the plan", 3000));
  auto reply = ok(comments::reply_comment(*engine, build, c.id, "seen from the build", 3100));
  ok(comments::resolve_comment(*engine, build, c.id, true, 3200));
  EXPECT_EQ(ok(comments::find_stream(*engine, build, reply.id)), plan);
  EXPECT_TRUE(ok(comments::threads(*engine, build))->empty());
  EXPECT_EQ(ok(comments::threads(*engine, plan))->at(c.id).resolved_by, engine->author);
  EXPECT_EQ(comments::find_stream(*engine, plan, "nope").error().text(), "no comment nope");
}

}  // namespace
}  // namespace cv::core::testing
