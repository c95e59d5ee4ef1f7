// The checks pass over the real agent engine and the scripted agent: a due
// check starts once per head, not while the stream's agent works, not in a
// checkout on another branch; a run the busy agent refused is forgotten and
// starts again, one that ran is not. A check the program judges itself reads
// as running from the pass that takes it up until its run ends.
#include <algorithm>

#include "core_fixture.h"
#include "cv/core/checks/hand_runs.h"
#include "cv/core/checks/runs.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/status.h"

namespace cv::core::agent::testing {
namespace {

const std::string kPolicy =
    "[review]\napprovals = 0\n\n[[check]]\nname = \"lint\"\ninstructions = \"Lint it.\"\nrun = \"approved\"\n";

struct CheckPassTest : CoreFixture {
  virtual std::string policy() const { return kPolicy; }
  checks::ChecksShared shared;
  std::vector<std::function<void()>> bodies;

  void SetUp() override {
    CoreFixture::SetUp();
    const std::string head = git_out(log->folder, {"rev-parse", "HEAD"});
    model::BranchHead h{"main", "origin/main", head, head, "t1", "t0", head + std::string(24, '0'), policy(), false};
    {
      auto g = lock_named(*record.lock);
      ASSERT_TRUE(record.core->set_branch(id, "main", std::string_view("origin/main"), now_ms()));
      ASSERT_TRUE(review::seal_branch_head(*record.core, id, h, now_ms()));
    }
    shared.engine = record.core;
    shared.lock = record.lock;
    shared.agents = engine;
    shared.sink = sink;
  }
  // One pass whose runs are kept to be run by the test.
  std::size_t pass() {
    return checks::pass(shared, now_ms(), [this](std::function<void()> body) { bodies.push_back(std::move(body)); })
        .size();
  }
  void agent_works() {
    ASSERT_TRUE(engine->prompt(id, "wait", {}));
    for (int i = 0; i < 400 && !engine->is_busy(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine->is_busy(id));
  }
  void agent_stops(std::size_t finished) {
    ASSERT_TRUE(engine->cancel(id));
    ASSERT_EQ(sink->wait_finished(finished).size(), finished);
    for (int i = 0; i < 400 && engine->is_busy(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

TEST_F(CheckPassTest, ADueCheckStartsOnceAndAgainOnlyWhenTheBusyAgentRefusedIt) {
  agent_works();
  EXPECT_EQ(pass(), 0u) << "nothing starts while the stream's agent works";
  agent_stops(1);

  git_out(log->folder, {"switch", "-q", "-c", "other"});
  EXPECT_EQ(pass(), 0u) << "the checkout is not on the job's branch";
  git_out(log->folder, {"switch", "-q", "main"});

  EXPECT_EQ(pass(), 1u);
  EXPECT_EQ(pass(), 0u) << "started already";
  ASSERT_EQ(bodies.size(), 1u);

  // The agent took up other work before the run began: the run is
  // forgotten, and the next pass starts it again.
  agent_works();
  bodies[0]();
  agent_stops(2);
  EXPECT_EQ(pass(), 1u);
  ASSERT_EQ(bodies.size(), 2u);

  // This run reaches the agent's check turn; its key stays, so the same
  // head's check does not start again while the program runs.
  bodies[1]();
  auto done = sink->wait_finished(3);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(shared.started->contains(checks::run_key(id, [&] {
    review::CheckJob job;
    job.rule.name = "lint";
    job.head = git_out(log->folder, {"rev-parse", "HEAD"});
    return job;
  }())));
  EXPECT_EQ(pass(), 0u);
}

const std::string kJudged =
    "[review]\napprovals = 0\n\n[[check]]\nname = \"cycles\"\nrun = \"approved\"\narchitecture = [\"cycle\"]\n";

struct JudgedCheckPassTest : CheckPassTest {
  std::string policy() const override { return kJudged; }
  // The gate's detail as the review status command gives it.
  std::string gate_detail() {
    auto g = lock_named(*record.lock);
    auto st = review::review_status(*record.core, id, now_ms());
    if (!st) return "no status: " + st.error().text();
    checks::show_hand_runs(*record.core, id, *st);
    auto gate = std::find_if(st->gates.begin(), st->gates.end(), [](const auto& x) { return x.id == "check:cycles"; });
    return gate == st->gates.end() ? std::string("no gate") : gate->detail.value_or("");
  }
};

// Every page reads the status the moment the pass says the stream changed:
// the judgement the pass took up is running then, not still to start.
TEST_F(JudgedCheckPassTest, ACheckTheProgramJudgesReadsRunningFromThePassThatTakesItUp) {
  EXPECT_NE(gate_detail(), "Running.");
  ASSERT_EQ(pass(), 1u);
  EXPECT_EQ(gate_detail(), "Running.");
  EXPECT_EQ(pass(), 0u) << "taken up already";
  ASSERT_EQ(bodies.size(), 1u);
  bodies[0]();
  bodies.clear();
  EXPECT_NE(gate_detail(), "Running.") << "the run ended";
}

TEST(CheckRunKey, TheDueTimeTellsRunsAtOneHeadApart) {
  review::CheckJob job;
  job.rule.name = "ci";
  job.head = "abc";
  const auto first = checks::run_key("s", job);
  job.due_ms = 5;
  const auto recheck = checks::run_key("s", job);
  EXPECT_NE(first, recheck);
  EXPECT_EQ(recheck, checks::run_key("s", job));
  job.due_ms = 6;
  EXPECT_NE(recheck, checks::run_key("s", job));
}

}  // namespace
}  // namespace cv::core::agent::testing
