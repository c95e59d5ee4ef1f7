// The conflict wait on the author's computer: when the agent's resolution
// is due, a wait that dissolves once the stream ahead landed cleanly, and
// what the repository says after the resolution turn.
#include <gtest/gtest.h>

#include <functional>

#include "cv/core/checks/runs.h"
#include "cv/core/queue/resolution.h"
#include "cv/core/queue/waiting.h"
#include "cv/core/review/status.h"
#include "cv/model/records.h"
#include "queue_fixture.h"

namespace cv::core::queue {
namespace {

// Drives the conflict wait through the engine, its store and a working git repository. Tests plant
// a wait with keep_waiting, then move the target or seal an agent's verdict, and read back what
// due_resolution or resolve_turn made of it. They share the fixture's stream, head and repo, and
// the head is reviewed before a test plants anything. Steps within one test build on each other:
// commits and verdicts from an earlier step are still there in the next.
struct ResolutionTest : JoinTest {
  void SetUp() override {
    JoinTest::SetUp();
    review_head(stream, head, kQueuePolicy, true);
  }
  // main moves on at the origin (touching `file`) and is fetched.
  void target_moves(const std::string& file, const std::string& text) {
    git(repo, "switch -q main");
    commit_on("main", file, text);
    git(repo, "push -q origin main");
    git(repo, "fetch -q origin");
    // Later steps, such as the rebase in the last test, act on the checked-out branch, so the
    // helper must end on feature.
    git(repo, "switch -q feature");
  }
  std::optional<review::CheckJob> due() { return resolve::due_resolution(*engine, stream); }
  // Asks for the GateResult at position 0, 1, 2 and so on until there is none. With two sealed,
  // positions 0 and 1 succeed, position 2 ends the loop and the count is 2.
  std::size_t verdicts() {
    std::size_t n = 0;
    while (engine->stream(stream).value()->nth_of_kind(model::KnownKind::GateResult, n)) ++n;
    return n;
  }
  // Seals a "conflicts" verdict for the fixture's head under "turn-1", the same turn id the tests
  // then hand to resolve_turn.
  void agent_reports(const std::string& word) {
    model::GateResult r{"conflicts", head, word, "done", std::nullopt, std::nullopt, "turn-1", false};
    testing::ok(engine->seal(stream, r, testing::new_txn(), 6000));
  }
};

TEST_F(ResolutionTest, AConflictWithTheTargetIsDueAtOnce) {
  EXPECT_FALSE(due());
  // The empty second value names no target commit to wait on, so the resolution is due at once.
  // Tests that pass rev("origin/main") there hold it back until the target moves.
  ASSERT_TRUE(resolve::keep_waiting(engine->store, stream, {{"a.txt", "lib/x.c"}, {}, {}, {}}));
  auto job = due();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->rule.name, "conflicts");
  EXPECT_EQ(job->rule.run, "resolve");
  EXPECT_FALSE(job->rule.required);
  EXPECT_TRUE(job->rule.fix);
  EXPECT_EQ(job->head, head);
  EXPECT_EQ(job->branch, "feature");
  EXPECT_EQ(job->target, "origin/main");
  EXPECT_EQ(job->note, "It conflicts in a.txt, lib/x.c.");
  EXPECT_FALSE(testing::ok(resolve::resolve_conflicts(*engine, stream, {})).note);
}

TEST_F(ResolutionTest, TheChecksPassTakesADueResolutionOverADueCheck) {
  // The added lint check gives the stream ordinary work that competes with the resolution.
  review_head(stream, head, kQueuePolicy + "[[check]]\nname = \"lint\"\ninstructions = \"Run the linter.\"\nrun = \"approved\"\n", true, 4000);
  auto job_of = [&]() -> std::string {
    for (const auto& item : checks::due_work(*engine, lock, 5000))
      if (item.stream == stream) return item.job.rule.name;
    return "";
  };
  EXPECT_EQ(job_of(), "lint");
  // The next keep_waiting for this stream replaces this wait, which is why "conflicts" gives way
  // to "lint" again below.
  ASSERT_TRUE(resolve::keep_waiting(engine->store, stream, {{"a.txt"}, {}, {}, {}}));
  EXPECT_EQ(job_of(), "conflicts");
  // A wait for the target to move is not due yet: the check goes first.
  ASSERT_TRUE(resolve::keep_waiting(engine->store, stream, {{"a.txt"}, rev("origin/main"), "Fix parser", "s-9"}));
  EXPECT_EQ(job_of(), "lint");
}

TEST_F(ResolutionTest, AConflictWithTheStreamAheadWaitsForTheTargetToMove) {
  ASSERT_TRUE(resolve::keep_waiting(engine->store, stream, {{"a.txt"}, rev("origin/main"), "Fix parser", "s-9"}));
  EXPECT_FALSE(due());
  // Asking a second time shows that the question itself does not use up or change the wait.
  EXPECT_FALSE(due()) << "still not while the target stays";
  // What landed ahead does not touch the stream's file: the wait dissolves.
  target_moves("other.txt", "o");
  EXPECT_FALSE(due());
  // Read after due(), the call that notices the moved target and drops the wait.
  EXPECT_FALSE(resolve::waiting(engine->store, stream));

  // The target commit is read anew, so this wait is pinned to where the previous move left
  // origin/main.
  ASSERT_TRUE(resolve::keep_waiting(engine->store, stream, {{"a.txt"}, rev("origin/main"), "Fix parser", "s-9"}));
  target_moves("a.txt", "theirs");
  EXPECT_TRUE(due()) << "the branch still conflicts with the moved target";
}

TEST_F(ResolutionTest, AfterTheTurnTheRepositoryDecidesWhetherItJoinsAgain) {
  auto& store = engine->store;
  auto job = testing::ok(resolve::resolve_conflicts(*engine, stream, {"a.txt"}));
  // Each round needs both parts again: resolve_turn ends the wait, and either keeps or clears the
  // requeue mark.
  auto mark = [&] {
    ASSERT_TRUE(resolve::keep_waiting(store, stream, {{"a.txt"}, {}, {}, {}}));
    ASSERT_TRUE(resolve::set_requeue(store, stream, true));
  };

  // Resolved and on top of the target: the mark stays, nothing is written.
  mark();
  agent_reports("pass");
  const auto before = verdicts();
  ASSERT_TRUE(resolve::resolve_turn(*engine, lock, stream, job, "turn-1"));
  EXPECT_FALSE(resolve::waiting(store, stream));
  EXPECT_TRUE(resolve::requeue(store, stream));
  EXPECT_EQ(verdicts(), before);

  // Claimed resolved, but the branch is not on top of the moved target.
  target_moves("other.txt", "o");
  mark();
  // No new report is sealed here, so the "pass" from the first round still stands. The commit to
  // other.txt conflicts with nothing, yet feature lacks it and is therefore not on top of the
  // target.
  ASSERT_TRUE(resolve::resolve_turn(*engine, lock, stream, job, "turn-1"));
  EXPECT_FALSE(resolve::requeue(store, stream));
  auto st = testing::ok(review::review_status(*engine, stream, 9000));
  ASSERT_TRUE(st.resolution);
  EXPECT_EQ(st.resolution->state, "fail");
  EXPECT_EQ(st.resolution->summary,
            "Its agent reported the conflicts resolved, but the branch is not on top of origin/main; it needs you.");

  // The agent reported fail: the mark goes, nothing more is recorded.
  mark();
  agent_reports("fail");
  // Counted after agent_reports, which seals a verdict of its own; counting earlier would make the
  // comparison fail.
  const auto failed = verdicts();
  ASSERT_TRUE(resolve::resolve_turn(*engine, lock, stream, job, "turn-1"));
  EXPECT_FALSE(resolve::requeue(store, stream));
  EXPECT_EQ(verdicts(), failed);
}

TEST_F(ResolutionTest, ARepositoryThatContradictsTheAgentGetsAFailingVerdict) {
  auto& store = engine->store;
  auto job = testing::ok(resolve::resolve_conflicts(*engine, stream, {"a.txt"}));
  struct Case {
    std::function<void()> leave;  // what the turn left behind
    std::string problem;
    std::function<void()> tidy;
  } cases[] = {
      {[&] { commit_on("feature", "a.txt", "<<<<<<< ours\nx\n=======\ny\n>>>>>>> theirs\n"); },
       "conflict markers are left in a.txt", [] {}},
      {[&] {
         target_moves("a.txt", "theirs");
         // The rebase has to fail: stopping on a.txt is what leaves it in progress. The identity
         // is passed on the command line, so the outcome does not hang on the machine's git
         // settings.
         EXPECT_NE(std::system(("git -C '" + repo + "' -c user.name=t -c user.email=t@x rebase -q origin/main "
                                ">/dev/null 2>&1").c_str()),
                   0);
       },
       "a rebase is still in progress", [&] { git(repo, "rebase --abort"); }},
  };
  for (const auto& c : cases) {
    c.leave();
    ASSERT_TRUE(resolve::keep_waiting(store, stream, {{"a.txt"}, {}, {}, {}}));
    ASSERT_TRUE(resolve::set_requeue(store, stream, true));
    const std::uint64_t now = wall_ms();
    testing::ok(engine->seal(stream, model::GateResult{"conflicts", head, "pass", "resolved", {}, {}, "turn-1", false},
                             testing::new_txn(), now));
    ASSERT_TRUE(resolve::resolve_turn(*engine, lock, stream, job, "turn-1"));
    EXPECT_FALSE(resolve::requeue(store, stream)) << c.problem;
    auto st = testing::ok(review::review_status(*engine, stream, wall_ms() + 1000));
    ASSERT_TRUE(st.resolution);
    EXPECT_EQ(st.resolution->state, "fail");
    EXPECT_EQ(st.resolution->summary, "Its agent reported the conflicts resolved, but " + c.problem + "; it needs you.");
    // Runs after the checks, because resolve_turn must still find the state the turn left. The
    // first case tidies nothing, so its marker commit is still on feature in the second, whose
    // summary names the rebase instead.
    c.tidy();
  }
}

}  // namespace
}  // namespace cv::core::queue
