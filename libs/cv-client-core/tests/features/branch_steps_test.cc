// Chains of steps found from the streams' current StreamMeta: who is linked,
// who holds the branch, and which other steps count for the holder.
#include "cv/core/features/branch_steps.h"

#include <algorithm>

#include "../engine/engine_fixture.h"
#include "cv/core/diffs/line_origin.h"
#include "cv/model/commit_records.h"
#include "cv/model/landing_records.h"

namespace cv::core::testing {
namespace {

struct BranchStepsTest : EngineTest {
  std::string step(std::uint64_t created, std::optional<std::string> branch, std::optional<std::string> project,
                   std::optional<std::string> continues = std::nullopt,
                   std::optional<std::uint64_t> took = std::nullopt) {
    const std::string s = new_stream("s", created);
    meta(s, branch, project, continues, took, created);
    return s;
  }
  void meta(const std::string& s, std::optional<std::string> branch, std::optional<std::string> project,
            std::optional<std::string> continues, std::optional<std::uint64_t> took, std::uint64_t at) {
    model::StreamMeta m{.title = "s", .branch = branch, .project = project, .continues = continues,
                        .took_branch_ms = took};
    ok(engine->set_meta(s, m, new_txn(), at));
  }
  // The stream's records of one kind, in stream order.
  template <class R>
  std::vector<R> records(const std::string& s, model::KnownKind kind) {
    std::vector<R> out;
    const auto& stream = log_of(s);
    for (const auto& e : stream.of_kind(kind))
      out.push_back(*model::event::decode_payload<R>(*stream.payload(e.header().payload_hash)));
    return out;
  }
};

TEST_F(BranchStepsTest, OnlyStreamsOnTheSameBranchAndProjectLink) {
  const std::string a = step(1000, "f", "p");
  const std::string lone = step(1100, "f", "p");
  const std::string other_branch = step(1200, "g", "p", a);
  const std::string other_project = step(1300, "f", "q", a);
  const std::string no_branch = step(1400, std::nullopt, "p", a);
  for (const auto& s : {a, lone, other_branch, other_project, no_branch})
    EXPECT_FALSE(branch_steps::chain_of(*engine, s)) << s;

  // Links have no direction: two streams continuing each other are one chain.
  const std::string x = step(2000, "h", std::nullopt);
  const std::string y = step(2100, "h", std::nullopt, x);
  meta(x, "h", std::nullopt, y, std::nullopt, 2200);
  auto chain = branch_steps::chain_of(*engine, x);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->members, (std::vector<std::string>{x, y}));
  EXPECT_EQ(chain->holder, y) << "the newest holds the branch when nobody took it";
}

TEST_F(BranchStepsTest, TheHolderCountsTheOtherStepsAndTakingTheBranchMovesIt) {
  const std::string a = step(1000, "f", "p");
  const std::string b = step(2000, "f", "p", a);
  const std::string c = step(3000, "f", "p", b);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> ab{a, b};
  EXPECT_EQ(sorted(branch_steps::other_steps(*engine, c)), sorted(ab));
  EXPECT_TRUE(branch_steps::other_steps(*engine, a).empty());
  EXPECT_TRUE(branch_steps::other_steps(*engine, b).empty());

  // A took the branch after C was made: the cached facts see the new meta.
  meta(a, "f", "p", std::nullopt, 5000, 5000);
  std::vector<std::string> bc{b, c};
  EXPECT_EQ(sorted(branch_steps::other_steps(*engine, a)), sorted(bc));
  EXPECT_TRUE(branch_steps::other_steps(*engine, c).empty());
  EXPECT_EQ(branch_steps::chain_of(*engine, b)->holder, a);
}

// The next step continues the stream on its branch with its open commits
// (not the merged ones) and takes over landing when ready: on for the new
// step with the same target and queue, off for the earlier one.
TEST_F(BranchStepsTest, TheNextStepTakesTheOpenCommitsAndLandingWhenReady) {
  const std::string a = step(1000, "f", std::nullopt);
  auto observed = [&](char c, const char* relation, std::uint64_t at) {
    ok(engine->seal(a, model::CommitObserved{std::string(40, c), "commit " + std::string(1, c), "f", relation,
                                             std::nullopt, std::nullopt},
                    new_txn(), at));
  };
  observed('1', "created", 1100);
  observed('2', "created", 1200);
  observed('2', "merged", 1300);
  const model::LandIntent on{"on", "main", true, false, std::nullopt, std::nullopt};
  ok(engine->seal(a, on, new_txn(), 1400));

  auto next = branch_steps::next_step(*engine, a, "  step two ", 2000);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->title, "step two");
  EXPECT_EQ(next->continues, a);
  EXPECT_EQ(next->branch, "f");
  EXPECT_EQ(next->steps, (std::vector<std::string>{a, next->id}));
  EXPECT_EQ(branch_steps::branch_holder(*engine, a), next->id);

  auto inherited = records<model::CommitObserved>(next->id, model::KnownKind::CommitObserved);
  ASSERT_EQ(inherited.size(), 1u);
  EXPECT_EQ(inherited[0],
            (model::CommitObserved{std::string(40, '1'), "commit 1", "f", "inherited", std::nullopt, std::nullopt}));
  auto taken = records<model::LandIntent>(next->id, model::KnownKind::LandIntent);
  auto left = records<model::LandIntent>(a, model::KnownKind::LandIntent);
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(taken[0], on);
  model::LandIntent off = on;
  off.state = "off";
  EXPECT_EQ(left[1], off);

  EXPECT_EQ(branch_steps::next_step(*engine, a, "again", 3000).error().text(),
            "a later step has the branch; start the next step from that one");
  const std::string bare = step(4000, std::nullopt, std::nullopt);
  EXPECT_EQ(branch_steps::next_step(*engine, bare, "x", 4100).error().text(), "the stream has no branch yet");
}

// The stream list and the single-stream view agree on the holder, also on an
// exact tie; streams of the same branch that are not linked list each other.
TEST_F(BranchStepsTest, TheListMarksStepsAndAgreesWithTheHolderOfOneStream) {
  const std::string a = step(1000, "f", "p");
  const std::string b = step(2000, "f", "p", a);
  const std::string c = step(3000, "f", "p", b);
  const std::string d = step(4000, "f", "p");
  const std::string e = step(6000, "g", "p");
  const std::string f = step(6000, "g", "p", e);
  const auto list = engine->list_streams();
  auto of = [&](const std::string& id) {
    return *std::find_if(list.begin(), list.end(), [&](const StreamSummary& s) { return s.id == id; });
  };
  for (const auto& s : {a, b, c}) EXPECT_EQ(of(s).steps, (std::vector<std::string>{a, b, c})) << s;
  EXPECT_TRUE(of(a).earlier);
  EXPECT_TRUE(of(b).earlier);
  EXPECT_FALSE(of(c).earlier);
  EXPECT_TRUE(of(d).steps.empty());
  EXPECT_EQ(of(c).unlinked, std::vector<std::string>{d});
  EXPECT_EQ(of(d).unlinked, std::vector<std::string>{c});
  EXPECT_TRUE(of(a).unlinked.empty());
  EXPECT_EQ(branch_steps::branch_holder(*engine, a), c);
  EXPECT_EQ(branch_steps::branch_holder(*engine, c), std::nullopt);

  // Created at the same time and never taken: the greater id holds it, in both views.
  const std::string tie_holder = std::max(e, f);
  EXPECT_EQ(of(tie_holder).earlier, false);
  EXPECT_EQ(of(std::min(e, f)).earlier, true);
  EXPECT_EQ(branch_steps::chain_of(*engine, e)->holder, tie_holder);
  EXPECT_EQ(branch_steps::chain_of(*engine, f)->holder, tie_holder);

  auto digests = provenance::branch_streams(*engine, b);
  ASSERT_TRUE(digests);
  ASSERT_EQ(digests->size(), 3u);
  EXPECT_EQ((*digests)[0].id, a);
  EXPECT_EQ((*digests)[2].id, c);
  EXPECT_FALSE((*digests)[0].active);
  EXPECT_TRUE((*digests)[2].active);
  ASSERT_EQ(provenance::branch_streams(*engine, d)->size(), 1u);
  EXPECT_EQ(provenance::branch_streams(*engine, "nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace cv::core::testing
