// Which streams a checks pass gives a run: an own stream with a checkout and
// a due check, and none for an own stream without a checkout, for a stream
// of somebody else while this computer holds no queue lease, for a stream
// whose check already has its verdict, for a landed stream or for an earlier
// step of a branch.
#include "cv/core/checks/runs.h"

#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/core/review/branch_head.h"
#include "cv/model/records.h"

namespace cv::core::checks {
namespace {

const std::string kPolicy = "[review]\napprovals = 0\n\n[[check]]\nname = \"lint\"\ninstructions = \"Lint it.\"\nrun = \"approved\"\n";

class DueWorkTest : public testing::EngineTest {
 protected:
  void head(const std::string& stream, const std::string& sha) {
    const std::string fingerprint = sha + std::string(64 - sha.size(), '0');
    model::BranchHead h{"feat", "origin/main", sha, "base", "t1", "t0", fingerprint, kPolicy, false};
    ASSERT_TRUE(review::seal_branch_head(*engine, stream, h, ++now));
  }
  // The rule names of the pass's items, by stream.
  std::map<std::string, std::string> due() {
    std::map<std::string, std::string> out;
    for (const auto& item : due_work(*engine, lock, ++now)) out[item.stream] = item.job.rule.name;
    return out;
  }
  agent::NamedMutex lock{"engine lock"};
  std::uint64_t now = 2000;
};

TEST_F(DueWorkTest, OnlyOwnStreamsWithACheckoutAndADueCheckGetARun) {
  testing::TempDir work;
  const std::string with = testing::ok(engine->insert_stream("with", work.file(""), std::string("p"), std::nullopt, 1000)).id;
  const std::string without = testing::ok(engine->insert_stream("without", std::nullopt, std::string("p"), std::nullopt, 1000)).id;
  for (const auto& s : {with, without}) {
    ASSERT_TRUE(engine->set_branch(s, "feat", std::string_view("origin/main"), 1500));
    head(s, "abc123");
  }
  const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
  engine->streams.emplace(id, log::Stream(id));
  const std::string theirs = id.to_text();
  foreign_record(theirs, model::StreamMeta{.title = "theirs", .repo = work.file(""), .branch = "feat", .target = "origin/main"},
                 900, testing::other_device(0xA0), "ann");
  head(theirs, "def456");

  EXPECT_EQ(due(), (std::map<std::string, std::string>{{with, "lint"}}));

  // Its verdict recorded, the check is not due again for that head.
  testing::ok(engine->seal(with, model::GateResult{"lint", "abc123", "pass", "clean", std::nullopt, std::nullopt, std::nullopt, false},
                  testing::new_txn(), ++now));
  EXPECT_TRUE(due().empty());
  head(with, "abc124");
  EXPECT_EQ(due(), (std::map<std::string, std::string>{{with, "lint"}})) << "a new head is checked again";
}

TEST_F(DueWorkTest, LandedStreamsAndEarlierStepsOfABranchGetNone) {
  testing::TempDir work;
  auto stream_on_feat = [&](const std::string& title) {
    const std::string id = testing::ok(engine->insert_stream(title, work.file(""), std::string("p"), std::nullopt, ++now)).id;
    EXPECT_TRUE(engine->set_branch(id, "feat", std::string_view("origin/main"), ++now));
    head(id, "abc123");
    return id;
  };
  const std::string landed = stream_on_feat("landed");
  testing::ok(engine->seal(landed, model::CommitObserved{"abc123", "a", std::string("main"), "merged", std::nullopt, std::nullopt},
                           testing::new_txn(), ++now));
  // A next step on the branch of another: the one before is the earlier step.
  const std::string first = stream_on_feat("first");
  const std::string next = stream_on_feat("next");
  auto meta = engine->stream_meta(next).value();
  meta.continues = first;
  testing::ok(engine->set_meta(next, meta, testing::new_txn(), ++now));
  // The landed stream shares the branch too; it is kept apart by project.
  auto landed_meta = engine->stream_meta(landed).value();
  landed_meta.project = "q";
  testing::ok(engine->set_meta(landed, landed_meta, testing::new_txn(), ++now));

  EXPECT_EQ(due(), (std::map<std::string, std::string>{{next, "lint"}}));
}

}  // namespace
}  // namespace cv::core::checks
