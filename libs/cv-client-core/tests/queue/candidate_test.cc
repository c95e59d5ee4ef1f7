// A queued stream's steps on the computer holding its lease, through a real
// checkout with a bare origin and the stand-in's merge queue: the candidate
// built, reported green and landed with the stream's commits recorded, the
// conflicts and refusals that take it out, and the notes that keep it.
#include <gtest/gtest.h>

#include "cv/core/queue/actions.h"
#include "cv/core/queue/loop.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/model/records.h"
#include "queue_fixture.h"

namespace cv::core::queue {
namespace {

struct CandidateTest : JoinTest {
  void SetUp() override {
    JoinTest::SetUp();
    sign_in();
    // The stream's commit as the watch thread would have recorded it.
    model::CommitObserved made{head, "change a.txt", "feature", "created", std::nullopt, std::nullopt};
    testing::ok(engine->seal(stream, made, testing::new_txn(), 2500));
    review_head(stream, head, kQueuePolicy, true);
  }
  void join() {
    auto joined = enqueue(access(), services, stream);
    ASSERT_TRUE(joined) << joined.error().to_string();
  }
  QueueStep step() {
    auto done = queue_pass(access(), services, stream);
    EXPECT_TRUE(done) << done.error().to_string();
    return done ? *done : QueueStep{QueueStep::Idle{}};
  }
  std::string origin_rev(const std::string& ref) {
    auto bare = cv::git::Repo::open(dir.file("origin.git"));
    auto id = bare.value().rev_parse_verify(ref);
    return id && *id ? (*id)->str() : std::string();
  }
  std::vector<std::string> action_names() {
    std::vector<std::string> out;
    for (const auto& a : queued.actions()) out.push_back(a.body["action"]);
    return out;
  }
  // main moves on at the origin, touching `file`.
  void target_moves(const std::string& file, const std::string& text) {
    git(repo, "switch -q main");
    commit_on("main", file, text);
    git(repo, "push -q origin main");
    git(repo, "switch -q feature");
  }
};

TEST_F(CandidateTest, TheRoadFromJoiningToLanded) {
  EXPECT_TRUE(std::holds_alternative<QueueStep::Idle>(step().value)) << "not queued yet";
  join();
  target_moves("other.txt", "o");
  const std::string base = origin_rev("refs/heads/main");

  auto built = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value));
  const std::string candidate = std::get<QueueStep::Built>(built.value).candidate;
  EXPECT_EQ(origin_rev("refs/heads/corvane/queue/feature"), candidate);
  ASSERT_EQ(queued.entries().size(), 1u);
  EXPECT_EQ(queued.entries()[0].state, "building");
  EXPECT_EQ(queued.entries()[0].base, base);
  const auto told = queued.actions().back().body;
  EXPECT_TRUE(told["after"].is_null());
  EXPECT_EQ(told["branch"], "corvane/queue/feature");

  // No queue checks: green and landed in one step.
  auto landed = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Landed>(landed.value)) << landed.value.index();
  EXPECT_EQ(action_names(), (std::vector<std::string>{"enqueue", "candidate", "green", "landed"}));
  EXPECT_EQ(origin_rev("refs/heads/main"), candidate);
  EXPECT_EQ(origin_rev("refs/heads/corvane/queue/feature"), "");
  EXPECT_EQ(rev("feature"), candidate) << "the checked-out branch is put on what landed";
  EXPECT_TRUE(queued.entries().empty());

  const auto& log = *engine->stream(stream).value();
  auto fates = track::commit_fates(log);
  EXPECT_TRUE(fates.open.empty());
  EXPECT_TRUE(fates.merged.contains(candidate));
  const auto* rewrite = log.nth_of_kind(model::KnownKind::Rewrite, 0);
  ASSERT_NE(rewrite, nullptr);
  auto payload = model::event::decode_payload<model::Rewrite>(*log.payload(rewrite->header().payload_hash));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->old, std::vector<std::string>{head});
  EXPECT_EQ(payload->new_, candidate);
  EXPECT_EQ(payload->cause, "queue");
  EXPECT_EQ(std::system(("git -C '" + repo + "' fsck --no-progress >/dev/null 2>&1").c_str()), 0);
}

TEST_F(CandidateTest, AConflictWithTheTargetTakesItOutWithTheFiles) {
  join();
  target_moves("a.txt", "theirs");
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value));
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "Its commits conflict with origin/main as it is now in a.txt. Its agent rebases the branch and resolves "
            "them now; it comes back into the queue once reviewers approve the resolution.");
  const auto body = queued.actions().back().body;
  EXPECT_EQ(body["action"], "leave");
  EXPECT_EQ(body["conflict"].dump(), R"({"files":["a.txt"],"target_was":null,"with":null,"with_stream":null})");
  EXPECT_TRUE(queued.entries().empty());
}

TEST_F(CandidateTest, WhatKeepsItInTheQueueAndWhatTakesItOut) {
  join();
  queued.lease_to_other("Bo");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "Bo's computer works on it in the queue");
  queued.lease_to_other(std::nullopt);
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "another computer works on it in the queue");
  queued.clear_other();

  queued.refuse_next_candidate("the queue is paused");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "the queue is paused");
  EXPECT_EQ(queued.entries()[0].state, "waiting");

  // New commits since it joined.
  review_head(stream, commit_on("feature", "b.txt", "b"), kQueuePolicy, true, 5000);
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value));
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "The branch got commits after it was queued. Queue it again once they are reviewed.");
}

TEST_F(CandidateTest, AStreamNoLongerReadyLeavesNamingItsGates) {
  join();
  review_head(stream, head, kQueuePolicy + "[[check]]\nname = \"lint\"\ninstructions = \"x\"\n", true, 5000);
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value));
  EXPECT_TRUE(std::get<QueueStep::Left>(left.value).reason.starts_with("It is no longer ready: Check: lint"))
      << std::get<QueueStep::Left>(left.value).reason;
}

TEST_F(CandidateTest, TheStreamBehindBuildsOnTheCandidateAhead) {
  // A colleague's stream is ahead; its candidate is not fetched yet, then it is.
  std::string other = stream_with("other", "origin/main", "p-1");
  const std::string other_head = commit_on("other", "o.txt", "o");
  git(repo, "switch -q feature");
  auto client = server_handle();
  ASSERT_TRUE(send(client, other, {QueueAction::Enqueue{"p-1", "origin/main", other_head}}));
  queued.describe(other, "", "ann");
  join();
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "the stream ahead of it has no candidate yet");
  const std::string absent(40, 'f');
  ASSERT_TRUE(send(client, other, {QueueAction::Candidate{absent, rev("main"), std::nullopt, "corvane/queue/other"}}));
  queued.describe(other, "Fix parser", "ann");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "fetching the candidate of \u201cFix parser\u201d");
  ASSERT_TRUE(send(client, other, {QueueAction::Candidate{other_head, rev("main"), std::nullopt, "corvane/queue/other"}}));
  auto built = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value));
  EXPECT_EQ(queued.actions().back().body["after"], other);
  EXPECT_EQ(queued.entries()[1].base, other_head);
  // Green, but the one ahead lands first.
  auto green = step();
  EXPECT_TRUE(std::holds_alternative<QueueStep::Green>(green.value));
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "green; waits for \u201cFix parser\u201d ahead of it to land");
}

}  // namespace
}  // namespace cv::core::queue
