// The checks pass and the merge queue's lease: an own stream's due queue
// check runs only while this computer holds the lease (the next check that
// is no queue check otherwise); a colleague's stream gets only its queue
// checks, only under the lease, in a checkout of its project, and only while
// the policy committed on its target here is the one its head brought.
#include <gtest/gtest.h>

#include "../review/queue_payloads.h"
#include "cv/core/checks/runs.h"
#include "cv/core/projects/projects.h"
#include "queue_fixture.h"

namespace cv::core::queue {
namespace {

const std::string kPolicy =
    "[review]\napprovals = 0\n\n"
    "[[check]]\nname = \"build\"\nrun = \"queue\"\ninstructions = \"Build the candidate.\"\n\n"
    "[[check]]\nname = \"lint\"\nrun = \"approved\"\ninstructions = \"Lint it.\"\n";

struct QueueChecksTest : QueueTest {
  void SetUp() override {
    QueueTest::SetUp();
    // The policy is committed on main, which origin holds.
    std::filesystem::create_directories(repo + "/.corvane");
    std::string cmd = "printf '%s' '" + kPolicy + "' > '" + repo + "/.corvane/policy.toml'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    git(repo, "add -A");
    git(repo, "-c user.name=t -c user.email=t@x commit -q -m policy");
    with_origin();
    head = commit_on("feature", "a.txt", "a");
    git(repo, "switch -q main");
    install_project_services(*engine);
    project = testing::ok(projects::open_workspace(*engine, repo, 1500)).id;
  }

  model::BranchHead branch_head(const std::string& policy) const {
    return {"feature", "origin/main", head, "base", "t1", "t0", head + std::string(24, '0'), policy, false};
  }
  // A branch head sealed on Ann's computer.
  void their_head(const std::string& stream, const std::string& policy, std::uint64_t ms) {
    foreign(stream, model::KnownKind::BranchHead, model::event::encode_payload(branch_head(policy)), ms,
            testing::other_device(0xA0), "ann");
  }
  // The queue built a candidate for the stream.
  void candidate(const std::string& stream, std::uint64_t ms) {
    model::Queue q{"candidate", "origin/main", head, std::string(40, 'c'), std::string(40, 'b'), std::nullopt,
                   std::string("corvane/queue/feature")};
    foreign(stream, model::KnownKind::Queue, testing::queue_bytes(q), ms, testing::other_device(0xB0), "queue");
  }
  void lease(const std::string& stream, bool mine) {
    note_lease(engine->store.device(), stream, sync::QueueLease{mine, std::nullopt, wall_ms() + 60'000});
  }
  std::optional<checks::WorkItem> item_of(const std::string& stream) {
    for (auto& item : checks::due_work(*engine, lock, wall_ms()))
      if (item.stream == stream) return item;
    return std::nullopt;
  }
  std::string job_of(const std::string& stream) {
    auto item = item_of(stream);
    return item ? item->job.rule.name : "";
  }

  std::string head, project;
};

TEST_F(QueueChecksTest, AnOwnStreamsQueueCheckWaitsForTheLease) {
  const std::string mine = stream_with("feature", "origin/main", project);
  ASSERT_TRUE(review::seal_branch_head(*engine, mine, branch_head(kPolicy), 3000));
  candidate(mine, 3100);
  EXPECT_EQ(job_of(mine), "lint") << "the queue check is passed over";
  lease(mine, true);
  auto item = item_of(mine);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->job.rule.name, "build");
  EXPECT_EQ(item->job.branch, "corvane/queue/feature");
  EXPECT_EQ(item->job.own_branch, "feature");
  EXPECT_TRUE(checks::folder_ready(*item)) << "a candidate's check runs whatever the checkout is on";
  lease(mine, false);
  EXPECT_EQ(job_of(mine), "lint");
}

TEST_F(QueueChecksTest, AColleaguesStreamGetsItsQueueChecksOnlyUnderTheLeaseAndTheTargetsPolicy) {
  const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
  engine->streams.emplace(id, log::Stream(id));
  const std::string theirs = id.to_text();
  const auto ann = testing::other_device(0xA0);
  foreign_record(theirs, model::StreamMeta{.title = "theirs", .branch = "feature", .target = "origin/main", .project = project},
                 2000, ann, "ann");
  their_head(theirs, kPolicy, 3000);
  candidate(theirs, 3100);

  EXPECT_EQ(job_of(theirs), "") << "no lease, no run";
  lease(theirs, true);
  auto item = item_of(theirs);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->job.rule.name, "build") << "only the queue check, never the author's own";
  EXPECT_EQ(std::filesystem::canonical(item->folder), std::filesystem::canonical(repo));

  // A head that brought other rules than those committed on the target here
  // gets nothing: its commands and instructions would be its author's word.
  their_head(theirs, kPolicy + "\n[[check]]\nname = \"x\"\nrun = \"queue\"\ninstructions = \"Trust me.\"\n", 3200);
  EXPECT_EQ(job_of(theirs), "");
  lease(theirs, false);
}

}  // namespace
}  // namespace cv::core::queue
