// A background workflow launched in a turn: it counts as working until the
// agent's journals say it ended, and then its final result is recorded once.
#include <fstream>

#include "core_fixture.h"
#include "cv/core/background/journals.h"
#include "cv/core/background/workflow_text.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;
namespace ag = cv::agent;

struct WorkflowTurnsTest : EngineFixture {
  std::filesystem::path claude;
  void SetUp() override {
    EngineFixture::SetUp();
    claude = root / "claude";
    workflows::set_claude_dir_override(claude);
  }
  void TearDown() override {
    workflows::set_claude_dir_override(std::nullopt);
    EngineFixture::TearDown();
  }
  std::vector<model::ToolResult> results_of(const std::string& call) {
    std::vector<model::ToolResult> out;
    for (auto& r : log->of<model::ToolResult>(KnownKind::ToolResult))
      if (r.call_id == call) out.push_back(std::move(r));
    return out;
  }
};

TEST_F(WorkflowTurnsTest, AWorkflowWorksUntilItsStateFileEndsIt) {
  auto turn = engine->run_turn(stream, "workflow w1", {});
  ASSERT_TRUE(turn) << turn.error().text();
  ASSERT_EQ(results_of("call-w1").size(), 1u) << "the launch result";
  auto session_dir = claude / "projects" / "p" / engine->slot(stream)->session_id;
  std::filesystem::create_directories(session_dir / "workflows");
  EXPECT_EQ(engine->working_subagents(stream), 1u);
  auto views = engine->slot(stream)->handler->workflow_views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["kind"], "workflow");
  EXPECT_EQ(views[0]["name"], "survey");
  EXPECT_EQ(views[0]["state"], "running");
  EXPECT_EQ(views[0]["call"], "call-w1");

  std::ofstream(session_dir / "workflows" / "w1.json")
      << R"({"taskId":"w1","status":"cancelled","defaultModel":"opus","totalToolCalls":3})";
  EXPECT_EQ(engine->working_subagents(stream), 0u);
  auto results = results_of("call-w1");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].status, "failed");
  EXPECT_EQ(results[1].tool_name, "Workflow");
  EXPECT_EQ(results[1].turn_id, turn->turn);
  EXPECT_TRUE(results[1].output->starts_with("The workflow ended: cancelled\nAgents: 0 (0 done)\nSteps: 3\nModel: opus\nTook: "))
      << *results[1].output;
  EXPECT_NE(cv::id::to_text(log->events().back().txn), turn->turn) << "sealed outside the turn";
  views = engine->slot(stream)->handler->workflow_views();
  EXPECT_EQ(views[0]["state"], "cancelled");

  // Seen again, the ended run records nothing more.
  EXPECT_EQ(engine->working_subagents(stream), 0u);
  EXPECT_EQ(results_of("call-w1").size(), 2u);
}

// Over the real store: a workflow launched before the program restarted.
struct FollowedWorkflowTest : CoreFixture {
  void SetUp() override {
    CoreFixture::SetUp();
    workflows::set_claude_dir_override(root / "claude");
  }
  void TearDown() override {
    workflows::set_claude_dir_override(std::nullopt);
    CoreFixture::TearDown();
  }
};

TEST_F(FollowedWorkflowTest, AWorkflowOfAnEarlierRunIsFollowedAgainAndItsEndRecorded) {
  auto turn = engine->run_turn(id, "workflow w1", {});
  ASSERT_TRUE(turn) << turn.error().text();
  auto dir = root / "claude" / "projects" / "p" / engine->slot(id)->session_id / "workflows";
  std::filesystem::create_directories(dir);

  // The restarted program's engine rebuilds the run from the stream's record.
  engine = AgentEngine::create(record.log(), sink, true);
  auto list = engine->followed(id);
  {
    auto g = lock_named(list->lock);
    ASSERT_EQ(list->runs.size(), 1u);
    EXPECT_TRUE(list->runs[0].followed);
    EXPECT_EQ(list->runs[0].call, "call-w1");
    EXPECT_EQ(list->runs[0].turn, turn->turn);
  }
  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  EXPECT_EQ(engine->working_subagents(id), 0u) << "a followed run is not this session's work";
  EXPECT_EQ(engine->followed(id), list);

  std::ofstream(dir / "w1.json") << R"({"taskId":"w1","status":"completed"})";
  auto views = engine->slot(id)->handler->workflow_views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["state"], "completed");
  std::vector<model::ToolResult> results;
  for (auto& [r, txn] : sealed<model::ToolResult>(KnownKind::ToolResult))
    if (r.call_id == "call-w1") results.push_back(r);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].status, "completed");
}

// After a restart and before any session starts, the runs view still reads
// a followed workflow and records its end.
TEST_F(FollowedWorkflowTest, WithoutASessionAFollowedWorkflowIsReadAndItsEndRecorded) {
  auto turn = engine->run_turn(id, "workflow w1", {});
  ASSERT_TRUE(turn) << turn.error().text();
  auto dir = root / "claude" / "projects" / "p" / engine->slot(id)->session_id / "workflows";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "w1.json") << R"({"taskId":"w1","status":"completed"})";

  engine = AgentEngine::create(record.log(), sink, true);
  auto agents = engine->stream_agents(id);
  ASSERT_TRUE(agents) << agents.error().text();
  EXPECT_EQ(engine->slot(id), nullptr) << "no session was started for it";
  bool listed = false;
  for (const auto& view : *agents) listed = listed || (view["call"] == "call-w1" && view["state"] == "completed");
  EXPECT_TRUE(listed) << agents->dump();
  std::size_t results = 0;
  for (auto& [r, txn] : sealed<model::ToolResult>(KnownKind::ToolResult)) results += r.call_id == "call-w1";
  EXPECT_EQ(results, 2u) << "the launch and the end";
}

// After a restart the stream has no session of its own, only a followed
// workflow still running; a check turn then holds the turn slot, and the
// activity is the check's turn (no own turn runs without a slot).
TEST_F(FollowedWorkflowTest, ACheckBesideAFollowedRunningWorkflowIsTheActivity) {
  auto turn = engine->run_turn(id, "workflow w1", {});
  ASSERT_TRUE(turn) << turn.error().text();
  // The workflow's folder with a journal it has just written: it runs.
  const auto folder = root / "claude" / "projects" / "p" / engine->slot(id)->session_id / "subagents" / "workflows" / "w1";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "journal.jsonl") << "{}\n";
  engine = AgentEngine::create(record.log(), sink, true);
  ASSERT_TRUE(engine->followed(id));
  engine->set_checks(std::make_shared<NotePrompt>());
  CheckJob job;
  job.rule.name = "lint";
  job.head = "abc";
  job.branch = "main";
  job.target = "main";
  job.note = "wait";
  ASSERT_TRUE(engine->start_check(id, job));
  ASSERT_TRUE(sink->wait_delta("waiting"));
  ASSERT_EQ(engine->slot(id), nullptr);

  const AgentActivity shown = engine->activity(id);
  EXPECT_EQ(shown.state, "working") << shown.to_json().dump();
  bool running = false;
  for (const auto& run : shown.agents) running = running || (run["call"] == "call-w1" && run["state"] == "running");
  EXPECT_TRUE(running) << shown.to_json().dump();
  ASSERT_TRUE(engine->cancel(id));
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
}

// Files a workflow of the session wrote between turns belong to the turn
// the agent then runs by itself, not to a human edit.
TEST_F(FollowedWorkflowTest, AWorkflowsFilesBetweenTurnsAreTheOwnTurnsChanges) {
  engine->set_own_turn_quiet(std::chrono::milliseconds(300));
  auto turn = engine->run_turn(id, "workflow w1", {});
  ASSERT_TRUE(turn) << turn.error().text();
  std::ofstream(log->folder / "from-workflow.txt") << "made by the workflow\n";
  auto slot = engine->slot(id);
  ASSERT_TRUE(slot);
  ag::SessionUpdate said;
  said.value = ag::SessionUpdate::AgentMessageChunk{"the workflow is done", std::nullopt};
  slot->handler->on_update(slot->session_id, std::move(said));
  auto finished = sink->wait_finished(2);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_TRUE(sealed<model::HumanEdit>(KnownKind::HumanEdit).empty());
  auto changes = sealed<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first.path, "from-workflow.txt");
  EXPECT_EQ(changes[0].first.turn_id, finished[1].turn);
}

TEST(WorkflowEndText, Durations) {
  struct Case {
    std::uint64_t ms;
    const char* took;
  } cases[] = {{3600000, "1h 0m 0s"}, {59999, "59s"}, {60000, "1m 0s"}, {125000, "2m 5s"}};
  for (const auto& c : cases)
    EXPECT_EQ(subagents::workflow_end_text("completed", c.ms, 2, 1, 4, std::nullopt),
              std::string("The workflow ended: completed\nAgents: 2 (1 done)\nSteps: 4\nTook: ") + c.took);
  EXPECT_EQ(subagents::workflow_end_text("failed", 1000, 0, 0, 0, "opus"),
            "The workflow ended: failed\nAgents: 0 (0 done)\nSteps: 0\nModel: opus\nTook: 1s");
  // The runs view reads the stored text back.
  auto back = workflows::progress_text(subagents::workflow_end_text("cancelled", 3723000, 3, 2, 17, "opus"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (workflows::WorkflowProgress{"cancelled", 3, 2, 17, "opus", 3723000}));
}

}  // namespace
}  // namespace cv::core::agent::testing
