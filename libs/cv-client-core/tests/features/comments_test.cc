// Comment threads folded from a stream's comment events, and the list the
// interface shows: oldest first, deleted comments left out, and the comments
// of the earlier steps on the stream that holds their branch.
#include "cv/core/features/comments.h"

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
      {"a deleted root is resolved like any other",
       {{"ann", add("c1", "root")}, {"ann", op("c1", "delete")}, {"bob", op("c1", "resolve")}},
       {{"c1", "root", false, true, "bob"}}},
      {"a reply whose parent is no root shows no resolution",
       {{"ann", add("c1", "root")},
        {"ann", add("r1", "reply", "c1")},
        {"ann", add("r2", "stray", "r1")},
        {"ann", op("c1", "resolve")}},
       {{"c1", "root", false, false, "ann"}, {"r1", "reply", false, false, "ann"}, {"r2", "stray"}}},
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
    auto folded = comments::threads(*engine, s);
    ASSERT_TRUE(folded) << folded.error().text();
    ASSERT_EQ(folded->size(), c.expect.size());
    for (const auto& e : c.expect) {
      auto it = folded->find(e.id);
      ASSERT_NE(it, folded->end()) << e.id;
      EXPECT_EQ(it->second.body, e.body) << e.id;
      EXPECT_EQ(it->second.edited, e.edited) << e.id;
      EXPECT_EQ(it->second.deleted, e.deleted) << e.id;
      EXPECT_EQ(it->second.resolved_by, e.resolved_by) << e.id;
    }
  }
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

  auto folded = comments::threads(*engine, s).value();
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
  EXPECT_EQ(ids, (std::vector<std::string>{"z-first", "a", "b", "reply", "c-late"}));
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[1].created_ms, listed[2].created_ms);
  EXPECT_EQ(listed[3].parent, "gone") << "a deleted root's replies stay listed";
  EXPECT_EQ(listed[3].author, "bob");
  EXPECT_EQ(listed[0].anchor, kAnchor);

  EXPECT_EQ(comments::list_comments(*engine, "nope").error().text(), "unknown stream nope");
}

TEST_F(CommentsTest, TheStreamHoldingTheBranchListsTheCommentsOfItsEarlierSteps) {
  auto step = [&](std::string_view title, std::uint64_t created, std::optional<std::string> continues) {
    const std::string s = new_stream(title, created);
    model::StreamMeta meta{.title = std::string(title), .branch = "feature", .project = "p", .continues = continues};
    ok(engine->set_meta(s, meta, new_txn(), created + 1));
    return s;
  };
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

}  // namespace
}  // namespace cv::core::testing
