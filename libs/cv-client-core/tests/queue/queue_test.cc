// The merge queue's footing: the conflict wait as stored, the facts of a
// stream in a real checkout, the listing path, the lease and the leases
// held, against the stand-in team server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "queue_fixture.h"
#include "cv/core/queue/actions.h"
#include "cv/core/queue/departures.h"
#include "cv/core/queue/facts.h"
#include "cv/core/queue/loop.h"
#include "cv/core/queue/step.h"
#include "cv/core/queue/waiting.h"
#include "cv/model/cbor.h"

namespace cv::core::queue {
namespace {

using resolve::Waiting;
using sync::standin::Fault;
using sync::standin::Reply;
using sync::standin::Request;
using sync::standin::StandIn;

// A wait can be read from two shapes: an object by key, or an array by position in the order
// files, target, other stream's title, other stream's id. In the object only files is required: a
// null or missing key reads as none, and an unknown key such as extra is passed over. The array
// has to hold its four places, so the one with three is no wait, and neither is an object whose
// files is missing or is a plain string.
TEST(Waiting, StoredFormsReadAsTheRecordOrAsNoWait) {
  Waiting full{{"a.c", "lib/x.c"}, "abc", "Other work", "s-2"};
  struct Case {
    const char* text;
    std::optional<Waiting> want;
  } cases[] = {
      {R"({"files":["a.c","lib/x.c"],"target_was":"abc","with":"Other work","with_stream":"s-2"})", full},
      {R"([["a.c","lib/x.c"],"abc","Other work","s-2"])", full},
      {R"({"files":["a.c"],"target_was":null,"extra":5})", Waiting{{"a.c"}, {}, {}, {}}},
      {R"({"files":[]})", Waiting{}},
      {R"({"target_was":"abc"})", std::nullopt},
      {R"({"files":"a.c"})", std::nullopt},
      {R"([["a.c"],null,null])", std::nullopt},
      {"not json", std::nullopt},
  };
  // A row that wants nullopt also shows that bad text is answered as no wait instead of throwing.
  for (const auto& c : cases) EXPECT_EQ(resolve::read_waiting(std::string_view(c.text)), c.want) << c.text;
}

TEST_F(QueueTest, AWaitIsKeptCompactWithNullsAndTheRequeueFlagComesAndGoes) {
  auto& store = engine->store;
  // Despite its name this wait has no target: the three optional members are empty, so that the
  // stored text below has to show each of them as null.
  Waiting with_target{{"a.c"}, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(resolve::keep_waiting(store, "s-1", with_target));
  // The raw text is compared, not only the round trip, so a change of key, key order or spacing,
  // or leaving out a null, fails here. Waits already in a store have this form.
  EXPECT_EQ(store.meta_get("resolve:s-1").value(),
            std::optional<std::string>(R"({"files":["a.c"],"target_was":null,"with":null,"with_stream":null})"));
  EXPECT_EQ(resolve::waiting(store, "s-1"), with_target);
  // Conflicted paths are git's bytes: one that is not UTF-8 is kept with
  // U+FFFD in its place instead of throwing out of the queue's thread.
  ASSERT_TRUE(resolve::keep_waiting(store, "s-3", Waiting{{"caf\xE9.c"}, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(resolve::waiting(store, "s-3"), (Waiting{{"caf\uFFFD.c"}, std::nullopt, std::nullopt, std::nullopt}));
  // The broken text goes in past keep_waiting. Reading it gives the same answer as a stream
  // without a wait, so a damaged entry does not stop the caller.
  ASSERT_TRUE(store.meta_set("resolve:s-2", std::string_view("{broken")));
  EXPECT_EQ(resolve::waiting(store, "s-2"), std::nullopt);
  ASSERT_TRUE(resolve::clear_waiting(store, "s-1"));
  EXPECT_EQ(resolve::waiting(store, "s-1"), std::nullopt);

  // The flag has a key of its own beside the wait's, and a stream for which it was not set reads
  // as false.
  EXPECT_FALSE(resolve::requeue(store, "s-1"));
  ASSERT_TRUE(resolve::set_requeue(store, "s-1", true));
  EXPECT_EQ(store.meta_get("requeue:s-1").value(), std::optional<std::string>("1"));
  EXPECT_TRUE(resolve::requeue(store, "s-1"));
  ASSERT_TRUE(resolve::set_requeue(store, "s-1", false));
  EXPECT_FALSE(resolve::requeue(store, "s-1"));
}

TEST_F(QueueTest, TheTargetSplitsAtARemoteTheCheckoutHas) {
  // Only the name of the remote matters here. Nothing contacts its address, and no_fetch would
  // return an error if a fetch were asked for.
  git(repo, "remote add origin https://example.invalid/r.git");
  struct Case {
    const char* target;
    const char* remote;
    const char* branch;
  } cases[] = {{"main", "", "main"}, {"origin/feature/x", "origin", "feature/x"}, {"upstream/main", "", "upstream/main"}};
  // A first part counts as a remote only when the checkout has one of that name. origin/feature/x
  // is cut after origin, and the later slash stays in the branch; upstream/main stays whole
  // because there is no remote upstream. Branch topic does not exist in the checkout, so these
  // facts come from the stream's meta and the remotes, not from the branch itself.
  for (const auto& c : cases) {
    auto facts = stream_facts(access(), stream_with("topic", c.target, "p-1"), no_fetch);
    ASSERT_TRUE(facts) << facts.error().to_string();
    EXPECT_EQ(facts->remote, c.remote) << c.target;
    EXPECT_EQ(facts->target_branch, c.branch) << c.target;
    EXPECT_EQ(facts->target_ref, c.target);
    EXPECT_EQ(facts->branch, "topic");
    EXPECT_EQ(facts->project, "p-1");
    // No BranchHead recorded: the default prefix.
    EXPECT_EQ(facts->queue_prefix, "corvane/queue/");
    EXPECT_EQ(candidate_branch(*facts), "corvane/queue/topic");
    EXPECT_FALSE(facts->foreign);
  }
}

// Each row lacks something stream_facts needs, and the wording is what the user gets to read. The
// fourth row lacks both target and project and expects the target's message, which fixes the order
// of those two checks.
TEST_F(QueueTest, StreamsThatCannotBeQueuedAreRefusedInOrder) {
  struct Case {
    std::string stream;
    std::string text;
  } cases[] = {
      {"not-a-stream", "unknown stream not-a-stream"},
      {stream_with("topic", "main", "p-1", false), "the stream has no checkout"},
      {stream_with(std::nullopt, "main", "p-1"), "the stream has no branch yet"},
      {stream_with("topic", std::nullopt, std::nullopt), "the stream has no target branch"},
      {stream_with("topic", "main", std::nullopt), "the stream has no project"},
  };
  for (const auto& c : cases) {
    auto facts = stream_facts(access(), c.stream, no_fetch);
    ASSERT_FALSE(facts) << c.text;
    EXPECT_EQ(facts.error().to_string(), c.text);
  }
  // The stream still names the folder after it is gone, so the checks on its meta pass and the
  // failure comes from opening the repository. The prefix tells such an error apart from the
  // refusals above; the rest of the text is left open.
  std::filesystem::remove_all(repo);
  auto gone = stream_facts(access(), stream_with("topic", "main", "p-1"), no_fetch);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().to_string().starts_with("git: ")) << gone.error().to_string();
}

TEST_F(QueueTest, ListingAndLeaseGoToTheTeamServer) {
  std::string id = stream_with("topic", "origin/main", "team app");
  // Before sign_in both calls must fail with this message, so these two lines have to stay above
  // it.
  EXPECT_EQ(listing(access(), id).error().to_string(), "the team server is not set up");
  EXPECT_EQ(lease(access(), id).error().to_string(), "the team server is not set up");

  sign_in();
  git(repo, "remote add origin https://example.invalid/r.git");
  auto facts = stream_facts(access(), id, no_fetch);
  ASSERT_TRUE(facts);
  // Project and target are percent-encoded: the space becomes %20 and the slash of origin/main
  // %2F. The target goes out with its remote, as target_ref holds it, not as the split branch
  // name.
  EXPECT_EQ(listing_path(*facts), "/v1/queue?project=team%20app&target=origin%2Fmain");
  // The handler sees the decoded parameter, so the name with a space is checked across the whole
  // trip.
  server.on("GET", "/v1/queue", [&](const Request& r) {
    EXPECT_EQ(r.param("project"), std::optional<std::string>("team app"));
    return Reply::json(200, R"({"entries":[{"stream":")" + id +
                                R"(","title":"","owner":"a","ownerHandle":null,"project":"team app","target":"origin/main","head":"h","state":"queued","candidate":null,"base":null,"after":null,"branch":null,"enqueuedMs":1,"worker":null}]})");
  });
  auto listed = listing(access(), id);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->entries.size(), 1u);
  // An empty title falls back to plain words; a real one is put in curly quotes. Messages can
  // therefore use the label in the middle of a sentence in both cases.
  EXPECT_EQ(stream_label(listed->entries[0]), "the stream");
  listed->entries[0].title = "Fix it";
  EXPECT_EQ(stream_label(listed->entries[0]), "\u201cFix it\u201d");

  const auto device = engine->store.device();
  std::string answer;
  // The handler holds answer by reference, so each assignment below changes the next reply without
  // registering the route again.
  server.on("POST", "/v1/streams/" + id + "/queue/lease", [&](const Request& r) {
    EXPECT_EQ(r.body, "null");
    return Reply::json(200, answer);
  });
  // The lease's end is compared with the real clock, so it has to lie ahead of wall_ms(); one
  // minute leaves the checks below ample time.
  answer = R"({"mine":true,"untilMs":)" + std::to_string(wall_ms() + 60000) + R"(,"holder":null})";
  ASSERT_TRUE(lease(access(), id));
  EXPECT_TRUE(holds_lease(device, id));
  // A held lease is kept per device and stream: another device asking about the same stream does
  // not hold it.
  EXPECT_FALSE(holds_lease(testing::other_device(), id));
  // A failed request keeps the lease held until its time.
  server.fault("/v1/streams/" + id + "/queue/lease", Fault::Plain500, 1);
  // The fault is set for one request, so this call fails and the next one reaches the handler
  // again.
  EXPECT_FALSE(lease(access(), id));
  EXPECT_TRUE(holds_lease(device, id));
  answer = R"({"mine":false,"untilMs":0,"holder":"Bo"})";
  // A successful call means that the server answered, not that the lease is ours. Here the answer
  // names Bo as holder, which ends the earlier lease at once although its minute is not over.
  ASSERT_TRUE(lease(access(), id));
  EXPECT_FALSE(holds_lease(device, id));
  // A lease whose time has passed counts for nothing.
  note_lease(device, id, {true, std::nullopt, wall_ms() - 1});
  EXPECT_FALSE(holds_lease(device, id));
}

// Idle and Note leave the stream as it was, even though Note carries text; Built and Left count as
// changes. A caller can use changed() to decide whether the stream is to be reported.
TEST(QueueStepTest, OnlyStepsThatChangedSomethingReportTheStream) {
  EXPECT_FALSE(QueueStep{QueueStep::Idle{}}.changed());
  EXPECT_FALSE(QueueStep{QueueStep::Note{"waits"}}.changed());
  EXPECT_TRUE(QueueStep{QueueStep::Built{"c"}}.changed());
  EXPECT_TRUE(QueueStep{QueueStep::Left{"conflict"}}.changed());
}

}  // namespace
}  // namespace cv::core::queue

namespace cv::core::queue {
namespace {

// The dumped text is compared as a whole, so the order of the members counts. An absent after or
// conflict is written as null instead of being left out, a conflict has the same four keys as a
// stored wait, and Landed sends its candidate under the key sha.
TEST(QueueActionTest, ActionsWriteTheirMembersInOrderWithNulls) {
  struct Case {
    QueueAction action;
    const char* json;
  } cases[] = {
      {{QueueAction::Enqueue{"p", "origin/main", "h1"}}, R"({"action":"enqueue","project":"p","target":"origin/main","head":"h1"})"},
      {{QueueAction::Candidate{"c1", "b1", std::nullopt, "corvane/queue/x"}},
       R"({"action":"candidate","candidate":"c1","base":"b1","after":null,"branch":"corvane/queue/x"})"},
      {{QueueAction::Green{"c1"}}, R"({"action":"green","candidate":"c1"})"},
      {{QueueAction::Leave{"Bo took it out of the queue.", std::nullopt}},
       R"({"action":"leave","reason":"Bo took it out of the queue.","conflict":null})"},
      {{QueueAction::Leave{"conflicts", resolve::Waiting{{"a.c"}, "t", "Other", "s-2"}}},
       R"({"action":"leave","reason":"conflicts","conflict":{"files":["a.c"],"target_was":"t","with":"Other","with_stream":"s-2"}})"},
      {{QueueAction::Landed{"c1"}}, R"({"action":"landed","sha":"c1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.action).dump(), c.json);
}

TEST_F(QueueTest, AnActionIsPostedIndentedAndAnsweredWithTheQueue) {
  sign_in();
  std::string body;
  server.on("POST", "/v1/streams/s-1/queue", [&](const Request& r) {
    body = r.body;
    return Reply::json(200, R"({"entries":[]})");
  });
  auto client = server_handle();
  auto listed = send(client, "s-1", {QueueAction::Green{"c1"}});
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->entries.empty());
  // The body is indented by two spaces, unlike the compact text that to_json(...).dump() gives
  // above. The comparison is by bytes, so a change of the indentation shows up here.
  EXPECT_EQ(body, "{\n  \"action\": \"green\",\n  \"candidate\": \"c1\"\n}");
}

TEST_F(QueueTest, JoiningWaitsForTheSubmoduleCommitsToBePushed) {
  topic_moves_a_library();
  auto checkout = cv::git::Repo::open(repo).value();
  const std::string head = rev("HEAD");

  // The result has two layers: the outer one fails when the check could not be made, the inner one
  // holds the reason for refusing, or nothing when the stream may join.
  auto refused = submodule_refusal(checkout, "origin/main", head);
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(*refused, std::optional<std::string>("the commits it records in lib are only on this computer, so its "
                                                 "builds could not fetch them; push them first (Push all on the Git "
                                                 "page)"));
  // Only the library's home changes here. The top level's commit and the opened checkout stay the
  // same, so the second answer has to come from a fresh look at the library.
  git(repo + "/lib", "push -q origin HEAD:main");
  refused = submodule_refusal(checkout, "origin/main", head);
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(*refused, std::nullopt) << "pushed, the library's commits let it join";
}

// Branch topic records a library commit of its own (changing `file` when
// given), pushed to the library's home, while main records a newer library
// commit (changing the same file) made on the one they share.
struct LibraryQueueTest : QueueTest {
  const std::string c = "-c user.name=t -c user.email=t@x";
  std::string lib, mine, theirs;

  // Leaves this history in the library: the shared commit, with "more" and "mine" on topic's side
  // and "theirs" on main's. Without a file the commits are empty and cannot conflict; with one,
  // both sides write different text to the same path. The checkout ends on topic with the library
  // at its recorded commit.
  void diverge(const std::optional<std::string>& file) {
    topic_moves_a_library();
    lib = repo + "/lib";
    // Read before main takes its newer library commit; afterwards main:lib would name that one.
    const std::string shared = rev("main:lib");
    auto commit_in_lib = [&](const std::string& text) {
      if (!file) return git(lib, c + " commit -q --allow-empty -m 'lib " + text + "'");
      std::filesystem::create_directories(std::filesystem::path(lib + "/" + *file).parent_path());
      std::ofstream(lib + "/" + *file) << text << "\n";
      git(lib, "add -A");
      git(lib, c + " commit -q -m 'lib " + text + "'");
    };
    commit_in_lib("mine");
    git(repo, c + " commit -q -am 'lib mine'");
    mine = rev("topic:lib");
    // Topic's library commits must be at the library's home, or joining is refused for commits
    // that are only on this computer. They go to a branch of their own, so main there is still
    // free to take the other side.
    git(lib, "push -q origin HEAD:refs/heads/topic");
    git(repo, "switch -q main");
    // Switching the top level does not move a submodule's files, so the library is put back on the
    // shared commit by hand. Otherwise "theirs" would be made on top of "mine" and nothing would
    // diverge.
    git(lib, "checkout -q " + shared);
    commit_in_lib("theirs");
    git(lib, "push -q origin HEAD:main");
    theirs = cv::git::Repo::open(lib).value().head_oid().value()->str();
    git(repo, "add lib");
    git(repo, c + " commit -q -m 'lib on main'");
    // The queue works against origin/main, so the new main has to be in the bare origin and
    // fetched before topic is checked out again.
    git(repo, "push -q origin main");
    git(repo, "fetch -q origin");
    git(repo, "switch -q topic");
    // The library has to sit on the commit topic records: a library in that place is the one
    // expected to follow when the candidate lands.
    git(lib, "checkout -q " + mine);
  }
  std::string stream;
  QueueServices services{no_fetch, [](std::string_view) -> Result<void, sync::SyncError> { return {}; }, {}};

  // The stream of topic joins and takes its first queue step.
  QueueStep join_and_step() {
    sign_in();
    stream = stream_with("topic", "origin/main", "p-1");
    // The policy asks for one approval, and review_head records the branch head together with
    // Bo's, so the stream is ready before it joins.
    review_head(stream, rev("topic"), kQueuePolicy, true);
    auto joined = enqueue(access(), services, stream);
    EXPECT_TRUE(joined) << joined.error().to_string();
    return step();
  }
  QueueStep step() {
    auto done = queue_pass(access(), services, stream);
    EXPECT_TRUE(done) << done.error().to_string();
    // A failed pass has already been reported; Idle then makes the caller's check of the step's
    // kind fail instead of reading a value that is not there.
    return done ? *done : QueueStep{QueueStep::Idle{}};
  }
};

TEST_F(LibraryQueueTest, ACandidateCarriesTheLibraryCommitsReplayedOntoWhatTheTargetRecords) {
  diverge(std::nullopt);
  auto built = join_and_step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value)) << built.value.index();
  const std::string candidate = std::get<QueueStep::Built>(built.value).candidate;
  // The library's candidate: its commits copied onto main's, published under
  // the same branch name; the top level's candidate points at the copy.
  auto home = cv::git::Repo::open(dir.file("lib.git")).value();
  const std::string copy = home.rev_parse_verify("refs/heads/corvane/queue/topic").value().value().str();
  EXPECT_NE(copy, mine);
  // Topic had two library commits above the shared one, "more" and "mine". Replayed onto main's,
  // they put the copy two steps above theirs, so copy~2 must be exactly that commit.
  EXPECT_EQ(home.rev_parse_verify(copy + "~2").value().value().str(), theirs);
  // The expression names the library commit recorded in the candidate's tree. It has to be the
  // published copy, since a build of the candidate fetches the library by that id.
  EXPECT_EQ(rev(candidate + ":lib"), copy);
  EXPECT_EQ(rev("HEAD"), rev("topic")) << "the checkout is not touched";

  // Landed: the library's main first, then the top level's; the checkout's
  // branch and the library sitting on its recorded commit follow.
  auto landed = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Landed>(landed.value)) << landed.value.index();
  // The library's main must be the very commit the candidate recorded, not another replay of it,
  // or the landed top level would point beside the library's main.
  EXPECT_EQ(home.rev_parse_verify("refs/heads/main").value().value().str(), copy);
  EXPECT_EQ(rev("refs/remotes/origin/main"), candidate);
  EXPECT_EQ(rev("HEAD"), candidate);
  EXPECT_EQ(cv::git::Repo::open(lib).value().head_oid().value()->str(), copy) << "the library moved along";
  // Checks that the library's repository is still whole after its commits were copied and its
  // checkout moved.
  EXPECT_EQ(std::system(("git -C '" + lib + "' fsck --no-progress >/dev/null 2>&1").c_str()), 0);
}

TEST_F(LibraryQueueTest, AConflictInsideTheLibraryIsNamedByItsPath) {
  diverge("src/a.c");
  auto left = join_and_step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value)) << left.value.index();
  // Inside the library the file is src/a.c; the user reads it with the submodule's path in front,
  // as seen from the top of the checkout.
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "Its commits conflict with origin/main as it is now in lib/src/a.c. Its agent rebases the branch and "
            "resolves them now; it comes back into the queue once reviewers approve the resolution.");
  // The last action sent has to be the departure, and its conflict names the file by the same full
  // path as the message.
  EXPECT_EQ(queued.actions().back().body["conflict"]["files"], nlohmann::json::array({"lib/src/a.c"}));
}

TEST_F(QueueTest, DroppingACandidateRemovesItOnTheRemoteOrLocallyAndInChangedSubmodules) {
  topic_moves_a_library();
  for (const char* where : {"", "/lib"}) {
    // The candidate's branch is put both into the local repository and at its home, for the top
    // level and for the library, so that each deletion can be told apart below.
    git(repo + where, "branch corvane/queue/topic");
    git(repo + where, "push -q origin corvane/queue/topic");
  }
  // This name begins with the candidate's, so a deletion by prefix would take it too.
  git(repo, "branch corvane/queue/topic-local");

  auto facts = stream_facts(access(), stream_with("topic", "origin/main", "p-1"), no_fetch);
  ASSERT_TRUE(facts) << facts.error().to_string();
  drop_candidate(*facts);
  auto has = [&](const std::string& git_dir, const std::string& ref) {
    return std::system(("git --git-dir='" + git_dir + "' rev-parse -q --verify " + ref + " >/dev/null 2>&1").c_str()) == 0;
  };
  EXPECT_FALSE(has(dir.file("origin.git"), "refs/heads/corvane/queue/topic"));
  EXPECT_FALSE(has(dir.file("lib.git"), "refs/heads/corvane/queue/topic"));
  // What is not the candidate stays; a second drop finds nothing and is quiet.
  EXPECT_TRUE(has(repo + "/.git", "refs/heads/corvane/queue/topic-local"));
  drop_candidate(*facts);

  // Without a remote in the target, the local ref goes.
  EXPECT_TRUE(has(repo + "/.git", "refs/heads/corvane/queue/topic"));
  // The same stream branch, now with a target that names no remote. The candidate's name is
  // unchanged, but the place to delete it is the checkout itself.
  auto local = stream_facts(access(), stream_with("topic", "main", "p-1"), no_fetch);
  ASSERT_TRUE(local);
  drop_candidate(*local);
  EXPECT_FALSE(has(repo + "/.git", "refs/heads/corvane/queue/topic"));
}

}  // namespace
}  // namespace cv::core::queue

namespace cv::core::queue {
namespace {

// A Queue event as the team server writes it, with its conflict when given.
model::Bytes queue_payload(const std::string& action, const std::optional<resolve::Waiting>& conflict) {
  model::Bytes out;
  model::cbor::Writer w(out);
  // A CBOR map states its number of pairs before them, so the count must match the texts written
  // below: action, target and head, plus conflict when given.
  w.map(conflict ? 4 : 3);
  w.text("action");
  w.text(action);
  w.text("target");
  w.text("origin/main");
  w.text("head");
  w.text("h1");
  if (conflict) {
    w.text("conflict");
    // Absent members are left out here, not written as null as in the stored wait. A conflict with
    // only files is a map of one, a full one a map of four.
    std::size_t n = 1 + (conflict->target_was ? 1 : 0) + (conflict->with ? 1 : 0) + (conflict->with_stream ? 1 : 0);
    w.map(n);
    w.text("files");
    w.array(conflict->files.size());
    for (const auto& f : conflict->files) w.text(f);
    for (const auto& [k, v] : {std::pair{"target_was", conflict->target_was}, std::pair{"with", conflict->with},
                               std::pair{"with_stream", conflict->with_stream}}) {
      if (!v) continue;
      w.text(k);
      w.text(*v);
    }
  }
  return out;
}

TEST_F(QueueTest, ALeftEventWithAConflictIsAdoptedOnce) {
  const resolve::Waiting conflict{{"a.c"}, "t1", "Other", "s-9"};
  std::string mine = stream_with("topic", "origin/main", "p-1");
  std::string author_took_out = stream_with("other", "origin/main", "p-1");
  // The events come from another device under the author queue, the way they reach this computer
  // from the team server and not from its own actions.
  auto queue = [&](const std::string& s, const std::string& action, std::optional<resolve::Waiting> c, std::uint64_t ms) {
    foreign(s, model::KnownKind::Queue, queue_payload(action, c), ms, testing::other_device(0xB0), "queue");
  };
  queue(mine, "enqueued", std::nullopt, 3000);
  queue(mine, "left", conflict, 4000);
  // A departure without a conflict is someone taking the stream out: it must leave neither a wait
  // nor the requeue flag.
  queue(author_took_out, "left", std::nullopt, 4000);

  // The result lists only streams whose departure was newly taken over, which is why the second
  // stream is missing from it.
  EXPECT_EQ(stream_left(*engine), std::vector<std::string>{mine});
  EXPECT_EQ(resolve::waiting(engine->store, mine), conflict);
  EXPECT_TRUE(resolve::requeue(engine->store, mine));
  EXPECT_FALSE(resolve::requeue(engine->store, author_took_out));
  // Resolved since: the same event does not bring the wait back.
  ASSERT_TRUE(resolve::clear_waiting(engine->store, mine));
  // The event is still in the log although its wait was cleared, so a missing wait alone must not
  // count as a reason to adopt it again.
  EXPECT_TRUE(stream_left(*engine).empty());
  EXPECT_EQ(resolve::waiting(engine->store, mine), std::nullopt);
  // A later departure is a new conflict.
  queue(mine, "left", resolve::Waiting{{"b.c"}, {}, {}, {}}, 5000);
  EXPECT_EQ(stream_left(*engine), std::vector<std::string>{mine});
  EXPECT_EQ(resolve::waiting(engine->store, mine)->files, std::vector<std::string>{"b.c"});
}

}  // namespace
}  // namespace cv::core::queue
