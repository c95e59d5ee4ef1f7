// Joining and leaving the queue through the stand-in's merge queue, the land
// thread joining a stream that lands when ready, and the author's computer
// putting a stream back after a conflict's wait is over.
#include <gtest/gtest.h>

#include "cv/core/landing/autoland.h"
#include "cv/core/queue/actions.h"
#include "cv/core/queue/departures.h"
#include "cv/core/queue/waiting.h"
#include "cv/model/records.h"
#include "queue_fixture.h"

namespace cv::core::queue {
namespace {

TEST_F(JoinTest, AStreamThatMayNotJoinIsRefusedWithTheFirstReason) {
  sign_in();
  // Before a head is recorded no policy was read: what the review waits for
  // is the reason, not how a policy nobody read lands it.
  EXPECT_EQ(enqueue(access(), services, stream).error().to_string(), "not ready for the queue: Commits to review");
  struct Case {
    std::string policy;
    bool approved;
    std::string text;
  } cases[] = {
      {kQueuePolicy + "resolved_comments = false\n[[check]]\nname = \"lint\"\ninstructions = \"x\"\n", false,
       "not ready for the queue: 1 approval, Check: lint"},
      {"[review]\napprovals = 1\n", true, "the policy lands this stream directly, not through the queue"},
      {"[queue]\n[review]\napprovals = \"none\"\n", true, "not ready for the queue: Policy"},
      {"[queue]\n[review]\napprovals = 0\n", true,
       "nobody reviews it in Corvane (the policy asks for no approvals), so the queue cannot land it; ask for "
       "approvals, or set up how the project lands ([land])"},
  };
  std::uint64_t ms = 3000;
  for (const auto& c : cases) {
    review_head(stream, head, c.policy, c.approved, ms += 10);
    auto joined = enqueue(access(), services, stream);
    ASSERT_FALSE(joined) << c.text;
    EXPECT_EQ(joined.error().to_string(), c.text);
  }
  // The submodules' word comes after the review's.
  review_head(stream, head, kQueuePolicy, true, ms += 10);
  services.submodule_refusal = [](const cv::git::Repo&, std::string_view, std::string_view)
      -> Result<std::optional<std::string>, CoreError> { return std::optional<std::string>("lib has no target"); };
  EXPECT_EQ(enqueue(access(), services, stream).error().to_string(), "lib has no target");
  EXPECT_TRUE(queued.actions().empty());
}

TEST_F(JoinTest, AReadyStreamJoinsAndLeavesWithItsCandidateDropped) {
  review_head(stream, head, kQueuePolicy, true);
  EXPECT_EQ(enqueue(access(), services, stream).error().to_string(), "the team server is not set up");
  sign_in();
  auto joined = enqueue(access(), services, stream);
  ASSERT_TRUE(joined) << joined.error().to_string();
  ASSERT_EQ(joined->entries.size(), 1u);
  EXPECT_EQ(joined->entries[0].stream, stream);
  EXPECT_EQ(joined->entries[0].state, "waiting");
  ASSERT_EQ(queued.actions().size(), 1u);
  EXPECT_EQ(queued.actions()[0].body.dump(),
            nlohmann::json({{"action", "enqueue"}, {"project", "p-1"}, {"target", "origin/main"}, {"head", head}}).dump());
  EXPECT_EQ(shared, std::vector<std::string>{stream});

  // A push that fails after the server took the action does not undo it.
  git(repo, "push -q origin feature:corvane/queue/feature");
  services.share = [](std::string_view) -> Result<void, sync::SyncError> {
    return cv::err(sync::SyncError::unreachable("down"));
  };
  auto left = leave(access(), services, stream, "me took it out of the queue.");
  ASSERT_TRUE(left) << left.error().to_string();
  EXPECT_TRUE(left->entries.empty());
  EXPECT_EQ(queued.actions().back().body["reason"], "me took it out of the queue.");
  EXPECT_TRUE(queued.actions().back().body["conflict"].is_null());
  EXPECT_NE(std::system(("git --git-dir='" + dir.file("origin.git") +
                         "' rev-parse -q --verify refs/heads/corvane/queue/feature >/dev/null")
                            .c_str()),
            0);
}

struct NoAgents final : autoland::LandAgents {
  bool is_busy(const std::string&) override { return false; }
  bool start_check(const std::string&, review::CheckJob) override { return false; }
};

// A server without a merge queue answers its routes 404: joining and the
// listing say what to do instead; any other refusal stays as it was.
TEST_F(JoinTest, AServerWithoutAQueueIsToldAsSuch) {
  review_head(stream, head, kQueuePolicy, true);
  sign_in();
  const std::string no_queue =
      "the team server has no merge queue (it answered 404: no such route): ask whoever runs it to turn the queue "
      "on, or take [queue] out of .corvane/policy.toml to land without the queue";
  for (const char* path : {"/v1/streams/*/queue", "/v1/queue"})
    server.on(std::string_view(path) == "/v1/queue" ? "GET" : "POST", path,
              [](const Request&) { return Reply::error(404, "no such route"); });
  EXPECT_EQ(enqueue(access(), services, stream).error().to_string(), no_queue);
  EXPECT_EQ(listing(access(), stream).error().to_string(), no_queue);
  EXPECT_TRUE(shared.empty());
  server.on("POST", "/v1/streams/*/queue", [](const Request&) { return Reply::error(409, "the queue is closed"); });
  EXPECT_EQ(enqueue(access(), services, stream).error().to_string(),
            "the team server refused: 409: the queue is closed");
}

TEST_F(JoinTest, TheLandThreadJoinsAStreamThatLandsWhenReady) {
  using namespace std::chrono_literals;
  review_head(stream, head, kQueuePolicy, true);
  ASSERT_TRUE(autoland::land_when_ready(*engine, stream, true, false));
  NoAgents agents;
  std::chrono::steady_clock::time_point clock{};
  autoland::LandShared land{&*engine, &lock, &agents, [&] { return clock; }, services};
  autoland::Attempts attempts;
  auto intent = [&] { return review::land_intent(*engine->stream(stream).value()); };

  // Signed out: the server the queue lives on is named as what it waits for.
  EXPECT_EQ(autoland::pass(land, attempts), std::vector<std::string>{stream});
  ASSERT_TRUE(intent());
  EXPECT_EQ(intent()->state, "stuck");
  EXPECT_EQ(intent()->reason, "Sign in to the team server: the merge queue is there.");
  EXPECT_TRUE(queued.actions().empty());

  sign_in();
  clock += 61s;
  autoland::pass(land, attempts);
  ASSERT_EQ(queued.actions().size(), 1u);
  EXPECT_EQ(queued.actions()[0].body["action"], "enqueue");
  EXPECT_EQ(queued.actions()[0].body["head"], head);
  EXPECT_EQ(shared, std::vector<std::string>{stream}) << "the stream is pushed once the server took it";
}

TEST_F(JoinTest, NamesThatGitWouldTakeForOptionsAreRefused) {
  for (const char* branch : {"-x", "a..b"}) {
    auto facts = stream_facts(access(), stream_with(branch, "origin/main", "p-1"), no_fetch);
    ASSERT_FALSE(facts) << branch;
    EXPECT_TRUE(facts.error().to_string().starts_with("git: ")) << facts.error().to_string();
  }
}

TEST_F(JoinTest, AMarkedStreamJoinsAgainOnceNothingIsAwaited) {
  sign_in();
  review_head(stream, head, kQueuePolicy, true);
  auto& store = engine->store;
  // It conflicted with a stream that has left the queue without landing.
  ASSERT_TRUE(resolve::keep_waiting(store, stream, {{"a.txt"}, rev("main"), "Other", "gone-stream"}));
  ASSERT_TRUE(resolve::set_requeue(store, stream, true));
  EXPECT_EQ(stream_pass(access(), services), std::vector<std::string>{stream});
  EXPECT_FALSE(resolve::waiting(store, stream));
  EXPECT_FALSE(resolve::requeue(store, stream));
  ASSERT_EQ(queued.entries().size(), 1u);

  // A partner still in the queue keeps the wait, and the stream out.
  std::string second = stream_with("feature", "origin/main", "p-1");
  review_head(second, head, kQueuePolicy, true);
  ASSERT_TRUE(resolve::keep_waiting(store, second, {{"a.txt"}, rev("main"), "First", stream}));
  ASSERT_TRUE(resolve::set_requeue(store, second, true));
  EXPECT_TRUE(stream_pass(access(), services).empty());
  EXPECT_TRUE(resolve::waiting(store, second));
  EXPECT_TRUE(resolve::requeue(store, second));

  // Not ready (no approval at the new head): the mark stays, nothing is sent.
  ASSERT_TRUE(resolve::clear_waiting(store, second));
  review_head(second, commit_on("feature", "b.txt", "b"), kQueuePolicy, false, 4000);
  const auto sent = queued.actions().size();
  EXPECT_TRUE(stream_pass(access(), services).empty());
  EXPECT_TRUE(resolve::requeue(store, second));
  EXPECT_EQ(queued.actions().size(), sent);
}

}  // namespace
}  // namespace cv::core::queue
