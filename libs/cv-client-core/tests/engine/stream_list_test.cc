/*
 * Builds streams and checks what the engine reads back from their logs: single summaries, the memo
 * that keeps them, the flagged and sorted list, and the repo queries. Records get in through
 * engine calls, through the fixture's foreign helpers, or by appending to a hand-made log. A
 * summary is derived from the log, so the tests append first and then summarize again. Many cases
 * turn on which record wins: the newest, the newest that decodes, or the one from the stream's
 * author.
 */
#include "engine_fixture.h"

namespace cv::core::testing {
namespace {

using model::KnownKind;

TEST_F(EngineTest, ANewStreamSummarizesItsFirstMeta) {
  // The title is trimmed at both ends, newline included. The last argument is the time, and since
  // the meta is the log's only event, 7000 becomes both created_ms and updated_ms.
  auto s = ok(engine->insert_stream("  Fix the parser \n", std::string("/repo"), std::string("p1"),
                                    std::string("git@x:r"), 7000));
  EXPECT_EQ(s.title, "Fix the parser");
  EXPECT_EQ(s.repo, "/repo");
  EXPECT_EQ(s.project, "p1");
  EXPECT_EQ(s.event_count, 1u);
  EXPECT_EQ(s.updated_ms, 7000u);
  EXPECT_EQ(s.created_ms, 7000u);
  EXPECT_TRUE(s.own);
  EXPECT_FALSE(s.branch);
  EXPECT_FALSE(s.landed);
  EXPECT_TRUE(s.steps.empty());
  auto meta = lib::latest_meta(log_of(s.id));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->remote, "git@x:r");
  // No account is set at this point, so the meta is written without an owner.
  EXPECT_FALSE(meta->owner);
  EXPECT_EQ(ok(engine->insert_stream("   ", std::nullopt, std::nullopt, std::nullopt, 1)).title, "");

  // Signed in, the owner is the account.
  engine->account = "acc-9";
  auto owned = ok(engine->insert_stream("x", std::nullopt, std::nullopt, std::nullopt, 1));
  EXPECT_EQ(lib::latest_meta(log_of(owned.id))->owner, "acc-9");
  // Fresh ids sort after older ones, also within one millisecond.
  auto next = ok(engine->insert_stream("y", std::nullopt, std::nullopt, std::nullopt, 1));
  EXPECT_LT(owned.id, next.id);
}

// Gives the same project for whatever folder it is asked about and keeps the folder text, so a
// test can check both what reached the registry and what came back.
class FixedProject : public Projects {
 public:
  Result<FolderProject, CoreError> project_of(std::string_view folder) const override {
    seen = std::string(folder);
    return FolderProject{"/top", "proj-1", "Top", std::nullopt};
  }
  // Mutable because project_of is const but still has to record its argument.
  mutable std::string seen;
};

TEST_F(EngineTest, CreatingInAFolderRemembersItsProject) {
  // Without a project registry the folder is refused and nothing is made.
  auto refused = engine->create_stream("t", std::string_view("/somewhere"), 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(engine->streams.empty());

  auto projects = std::make_shared<FixedProject>();
  engine->services.projects = projects;
  // A folder of only whitespace counts as no folder: the stream is made, but the registry's "/top"
  // does not become its repo.
  auto blank = ok(engine->create_stream("t", std::string_view("  \t"), 1));
  EXPECT_FALSE(blank.repo);
  EXPECT_EQ(projects->seen, "");
  // The path is trimmed before the lookup, and the stream takes the project's root from the
  // answer: " /top/sub " is looked up as "/top/sub" and stored as "/top".
  auto made = ok(engine->create_stream("t", std::string_view(" /top/sub "), 5));
  EXPECT_EQ(projects->seen, "/top/sub");
  EXPECT_EQ(made.repo, "/top");
  EXPECT_EQ(made.project, "proj-1");
  auto stored = engine->store.projects();
  ASSERT_TRUE(stored.ok());
  // Two streams were made but one project is stored, so the blank folder left nothing behind.
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].workspaces[0].path, "/top");
}

TEST_F(EngineTest, SummariesFollowTheNewestDecodableMeta) {
  const std::string id = new_stream("old title");
  model::StreamMeta meta{.title = "new", .target = "main", .project = "p", .continues = "c", .took_branch_ms = 77};
  // Written with the store's own device and the engine's author, so this counts as the author's
  // meta and may change the title.
  foreign_record(id, meta, 2000, engine->store.device(), engine->author);
  // The byte does not decode as a meta, so the fields still come from the record at 2000. It is an
  // event all the same, which moves updated_ms to 3000.
  foreign(id, KnownKind::StreamMeta, model::Bytes{0xff}, 3000);
  auto s = engine->summarize_stream(log_of(id));
  EXPECT_EQ(s.title, "new");
  EXPECT_EQ(s.target, "main");
  EXPECT_EQ(s.continues, "c");
  EXPECT_EQ(s.took_branch_ms, 77u);
  EXPECT_EQ(s.updated_ms, 3000u);
  // Another computer's newer meta: the title stays its author's.
  meta.title = "theirs";
  meta.target = "dev";
  foreign_record(id, meta, 4000);
  s = engine->summarize_stream(log_of(id));
  EXPECT_EQ(s.title, "new");
  EXPECT_EQ(s.target, "dev");
  EXPECT_EQ(ok(engine->stream_meta(id)).title, "new");

  // A stream whose only meta does not decode.
  const std::string bare = new_stream();
  engine->streams.erase(*parse_stream_id(bare));
  // This log is never added to the engine; summarize_stream works on the log it is given.
  log::Stream empty(model::StreamId::from_bytes(id::new_v7()));
  auto built = empty.next_header(engine->store.device(), {model::Bytes{0xff}, KnownKind::StreamMeta, "me", new_txn(), 5});
  ASSERT_TRUE(empty.append(built->first, built->second).ok());
  auto t = engine->summarize_stream(empty);
  EXPECT_EQ(t.title, "");
  EXPECT_FALSE(t.project);
  // Ownership holds even though no meta could be read, so it must not depend on a decoded payload.
  EXPECT_TRUE(t.own);
}

TEST_F(EngineTest, LandIntentPeerTimesAndBranch) {
  const std::string id = new_stream();
  auto summary = [&] { return engine->summarize_stream(log_of(id)); };
  foreign_record(id, model::LandIntent{.state = "on"}, 2000);
  EXPECT_TRUE(summary().land_when_ready);
  // Unlike a meta, an unreadable land intent is not passed over: the "on" from 2000 no longer
  // counts and the answer falls back to false.
  foreign(id, KnownKind::LandIntent, model::Bytes{0xff}, 2001);
  EXPECT_FALSE(summary().land_when_ready);

  // The foreign land intents above do not count as a sign of a peer, but the foreign chat below
  // does.
  EXPECT_FALSE(summary().last_peer_ms);
  ok(engine->post_chat(id, "mine", 2100));
  foreign(id, KnownKind::Chat, model::event::encode_payload(model::Chat{"theirs", std::nullopt}), 2200);
  ok(engine->post_chat(id, "mine again", 2300));
  // The chat at 2300 is newer but our own, so the peer time stays at 2200.
  EXPECT_EQ(summary().last_peer_ms, 2200u);
  EXPECT_FALSE(summary().last_result_ms);
  model::TurnEnd end;
  end.turn_id = "t";
  ok(engine->seal(id, end, new_txn(), 2400));
  EXPECT_EQ(summary().last_result_ms, 2400u);

  model::TurnStart start;
  start.turn_id = "t";
  start.branch = "from-turn";
  ok(engine->seal(id, start, new_txn(), 2500));
  // With no branch set on the stream, the one named by the turn start is used, until set_branch
  // replaces it below.
  EXPECT_EQ(summary().branch, "from-turn");
  ok(engine->set_branch(id, "feature", std::string_view("main"), 2600));
  EXPECT_EQ(summary().branch, "feature");
  EXPECT_EQ(summary().target, "main");
}

// Counts how often the review word is asked for. A summary served from the memo does not ask, so
// for a stream that is not own the count shows how often it was rebuilt.
class CountingReviews : public Reviews {
 public:
  std::optional<std::string> review_word(const log::Stream&, std::string_view, const review::HandleHistory&) const override {
    ++calls;
    return "needs_you";
  }
  mutable int calls = 0;
};

TEST_F(EngineTest, SummariesAreMemoizedPerVersionAndIdentity) {
  const std::string id = new_stream();
  foreign_record(id, model::StreamMeta{.title = "theirs", .owner = "acc"}, 1500);
  // Created here, so own: never a review word.
  auto reviews = std::make_shared<CountingReviews>();
  engine->services.reviews = reviews;
  EXPECT_FALSE(engine->summarize_stream(log_of(id)).review);
  EXPECT_EQ(reviews->calls, 0);

  // A stream created on another device.
  log::Stream theirs(model::StreamId::from_bytes(id::new_v7()));
  auto built = theirs.next_header(other_device(), {model::event::encode_payload(model::StreamMeta{.title = "t"}),
                                                   KnownKind::StreamMeta, "peer", new_txn(), 5});
  ASSERT_TRUE(theirs.append(built->first, built->second).ok());
  auto first = engine->summarize_stream(theirs);
  EXPECT_EQ(first.review, "needs_you");
  EXPECT_EQ(engine->summarize_stream(theirs), first);
  EXPECT_EQ(reviews->calls, 1);
  // Any new event rebuilds it.
  auto more = theirs.next_header(other_device(), {model::Bytes{1}, KnownKind::Chat, "peer", new_txn(), 6});
  ASSERT_TRUE(theirs.append(more->first, more->second).ok());
  EXPECT_EQ(engine->summarize_stream(theirs).event_count, 2u);
  EXPECT_EQ(reviews->calls, 2);
  // Signing in empties the memo, changed streams or not.
  engine->account = "acc";
  engine->summarize_stream(theirs);
  EXPECT_EQ(reviews->calls, 3);
  // The memo had also held the summary of the first stream. One entry means that it was dropped,
  // and only the stream read since signing in is back.
  EXPECT_EQ(engine->summary_memo.entries.size(), 1u);
}

TEST_F(EngineTest, TheListIsFlaggedFromMetaKeysAndSortedNewestFirst) {
  // The times give the order: c at 9000, then a and b tied at 5000, then d at 100.
  const std::string a = new_stream("a", 5000);
  const std::string b = new_stream("b", 5000);
  const std::string c = new_stream("c", 9000);
  auto d = ok(engine->insert_stream("d", std::nullopt, std::string("forgotten-project"), std::nullopt, 100));
  ASSERT_TRUE(engine->store.meta_set("branch_gone:" + a, std::string_view("1")).ok());
  ASSERT_TRUE(engine->store.meta_set("hidden:" + b, std::string_view("")).ok());
  // Trailing spaces and a null branch are accepted; the path alone becomes the checkout.
  ASSERT_TRUE(engine->store.meta_set("checkout.pending:" + a, std::string_view(R"({"path":"/co","branch":null}  )")).ok());
  // Text that is not JSON, and below it JSON without a path, leave the checkout empty and do not
  // make the list fail.
  ASSERT_TRUE(engine->store.meta_set("checkout.pending:" + b, std::string_view("not json")).ok());
  ASSERT_TRUE(engine->store.meta_set("checkout.pending:" + c, std::string_view(R"({"branch":"x"})")).ok());
  ASSERT_TRUE(engine->store.remember_workspace("forgotten-project", "F", std::nullopt, "/f", 1).ok());
  // Forgetting the project is enough to hide d, which has no hidden key of its own.
  ASSERT_TRUE(engine->store.forget_project("forgotten-project").ok());

  auto list = engine->list_streams();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, c);
  // Equal times: by id text.
  EXPECT_EQ(list[1].id, std::min(a, b));
  EXPECT_EQ(list[2].id, std::max(a, b));
  EXPECT_EQ(list[3].id, d.id);
  auto find = [&](const std::string& id) { return *std::find_if(list.begin(), list.end(), [&](auto& s) { return s.id == id; }); };
  EXPECT_TRUE(find(a).branch_gone);
  EXPECT_EQ(find(a).checkout, "/co");
  EXPECT_FALSE(find(a).hidden);
  EXPECT_TRUE(find(b).hidden);
  EXPECT_FALSE(find(b).checkout);
  EXPECT_FALSE(find(c).checkout);
  EXPECT_TRUE(find(d.id).hidden);
  // The flags never reach the memo.
  EXPECT_FALSE(engine->summarize_stream(log_of(a)).branch_gone);
  EXPECT_FALSE(engine->summarize_stream(log_of(a)).checkout);
}

TEST_F(EngineTest, RepoQueriesAnswerForTheAuthorOnly) {
  auto mine = ok(engine->insert_stream("m", std::string("/r"), std::nullopt, std::nullopt, 1));
  EXPECT_EQ(ok(engine->stream_repo(mine.id)), "/r");
  EXPECT_EQ(ok(engine->author_repo(mine.id)), "/r");
  EXPECT_TRUE(ok(engine->is_author(mine.id)));
  EXPECT_EQ(engine->stream_repo("nope").error().text(), "unknown stream nope");

  log::Stream theirs(model::StreamId::from_bytes(id::new_v7()));
  auto built = theirs.next_header(other_device(), {model::event::encode_payload(model::StreamMeta{.title = "t", .repo = "/x"}),
                                                   KnownKind::StreamMeta, "peer", new_txn(), 5});
  ASSERT_TRUE(theirs.append(built->first, built->second).ok());
  // The id text is taken first because the log is moved into the engine on the next line.
  const auto id = id::to_text(theirs.id());
  engine->streams.emplace(theirs.id(), std::move(theirs));
  EXPECT_EQ(ok(engine->stream_repo(id)), "/x");
  // For a stream from another device, stream_repo still answers, author_repo fails with NotAuthor,
  // and is_author returns false without an error.
  EXPECT_EQ(engine->author_repo(id).error().variant, CoreError::Variant::NotAuthor);
  EXPECT_FALSE(ok(engine->is_author(id)));
}

}  // namespace
}  // namespace cv::core::testing
