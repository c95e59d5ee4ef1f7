// The runs of a stream rebuilt from its recorded events over a real Engine
// and store, with events of another device arriving out of order.
#include "cv/core/background/agent_runs.h"

#include "../engine/engine_fixture.h"
#include "cv/model/records.h"

namespace cv::core::testing {
namespace {

using agent_runs::RunView;

// Records go through the real engine under a clock that the test moves by hand, so expected times
// follow from the order of the put calls.
struct RunsTest : EngineTest {
  std::string stream;
  std::uint64_t clock = 10000;
  void SetUp() override {
    EngineTest::SetUp();
    stream = new_stream();
  }
  template <class R>
  void put(const R& record) {
    // The step comes before the seal, so a test's first record is stamped 11000, the second 12000
    // and so on.
    clock += 1000;
    ok(engine->seal(stream, record, new_txn(), clock));
  }
  // Calls and results share turn t1 and pair up by call_id. A call that names a parent counts as a
  // step of the parent's run and does not become a run itself.
  model::ToolCall call(std::string id, std::string tool, std::string input, std::optional<std::string> parent = {},
                       std::string title = "") {
    model::ToolCall c;
    c.turn_id = "t1";
    c.call_id = std::move(id);
    c.title = std::move(title);
    c.tool_name = std::move(tool);
    c.input = std::move(input);
    c.parent_call = std::move(parent);
    return c;
  }
  model::ToolResult result(std::string id, std::string tool, std::string status, std::string output) {
    model::ToolResult r;
    r.turn_id = "t1";
    r.call_id = std::move(id);
    r.status = std::move(status);
    r.output = std::move(output);
    r.tool_name = std::move(tool);
    return r;
  }
  std::vector<RunView> runs() { return ok(agent_runs::stream_runs(*engine, stream)); }
};

TEST_F(RunsTest, ASubagentRunWithItsStepsResultAndPrompt) {
  model::Prompt p;
  p.turn_id = "t1";
  // A run shows the first line of its prompt that is not blank, cut to 120 characters plus an
  // ellipsis: the 121st letter and the line after it are dropped.
  p.text = "\n   \n" + std::string(121, 'a') + "\nmore";
  put(p);
  put(call("c1", "Task", R"({"description":"Explore","prompt":"Read the gauges"})"));
  put(call("c2", "Read", "{}", std::string("c1"), "Read gauges.txt"));
  put(call("c3", "Read", "{}", std::string("c1"), "Read dials.txt"));
  // Only the text blocks reach the result; the image block adds nothing, and blanks at the outer
  // ends are trimmed.
  put(result("c1", "Task", "completed", R"([{"type":"text","text":"  found two\n"},{"type":"image"},{"type":"text","text":"done"}])"));
  auto v = runs();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].kind, "agent");
  EXPECT_EQ(v[0].name, "Explore");
  EXPECT_EQ(v[0].task, "Read the gauges");
  EXPECT_EQ(v[0].state, "completed");
  EXPECT_EQ(v[0].result, "found two\n\ndone");
  EXPECT_EQ(v[0].steps, 2u);
  EXPECT_EQ(v[0].doing, "Read dials.txt");
  EXPECT_EQ(v[0].call, "c1");
  EXPECT_EQ(v[0].turn, "t1");
  EXPECT_EQ(v[0].turn_prompt, std::string(120, 'a') + "\u2026");
  // The prompt was stamped 11000, c1 12000, its two steps 13000 and 14000, and the result 15000.
  // The run spans its own call and result, not the whole turn.
  EXPECT_EQ(v[0].started_ms, 12000u);
  EXPECT_EQ(v[0].ended_ms, 15000u);

  // Folding goes on from where it stopped: a later run joins, running first.
  put(call("c9", "Agent", R"({"description":"Check"})"));
  v = runs();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].call, "c9");
  EXPECT_EQ(v[0].state, "running");
  // The serialized object has to start with this key, so the order of the keys matters as well as
  // their content.
  EXPECT_EQ(v[0].to_json().begin().key(), "kind");
}

TEST_F(RunsTest, AnEarlierResultFromAnotherDeviceStartsTheRun) {
  put(call("c1", "Task", R"({"description":"Explore"})"));
  auto late = foreign_record(stream, result("c1", "Task", "failed", std::string(5000, 'x')), 500);
  auto v = runs();
  ASSERT_EQ(v.size(), 1u);
  // The run is identified by its earliest event, which here is the result and not the call that
  // was folded first.
  EXPECT_EQ(v[0].event, late.id().to_hex());
  // Folded after the call but stamped before it (the same wall clock, an
  // earlier sequence number).
  EXPECT_EQ(v[0].started_ms, late.header().hlc.wall_ms);
  EXPECT_EQ(v[0].state, "failed");
  // Of the 5000 characters 4096 are kept, and the ellipsis comes on top of that limit.
  EXPECT_EQ(v[0].result, std::string(4096, 'x') + "\u2026");
}

TEST_F(RunsTest, ABackgroundWorkflowRunsUntilItsTurnEndsOrItsEndIsRecorded) {
  const std::string launch =
      "Workflow launched in background. Task ID: wf_1\nSummary: Triage the tests\nScript file: /x/triage-wf_1.js";
  put(call("w1", "Workflow", R"({"scriptPath":"/x/triage-wf_1.js"})"));
  // This result reports only the launch, so its completed status must not finish the run.
  put(result("w1", "Workflow", "completed", launch));
  auto v = runs();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].kind, "workflow");
  // The script's file name without the task id and the extension gives the name: triage-wf_1.js
  // becomes triage. The task comes from the Summary line.
  EXPECT_EQ(v[0].name, "triage");
  EXPECT_EQ(v[0].task, "Triage the tests");
  EXPECT_EQ(v[0].state, "running");
  EXPECT_TRUE(v[0].progress_unread);
  auto followed = ok(agent_runs::followed_runs(*engine, stream));
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].args, (nlohmann::json{{"scriptPath", "/x/triage-wf_1.js"}}));

  model::TurnEnd end;
  end.turn_id = "t1";
  put(end);
  // No outcome is recorded yet, so the end of the turn gives the neutral state "ended" instead of
  // success or failure.
  EXPECT_EQ(runs()[0].state, "ended");

  // A later result for the same call overrides that state. The outcome is read from the text, so
  // cancelled wins over the completed status. 2m 5s is 125 s, which puts the end 125000 ms after
  // the start, whatever the record's own stamp.
  put(result("w1", "Workflow", "completed", "The workflow ended: cancelled\nAgents: 3 (1 done)\nSteps: 7\nTook: 2m 5s"));
  v = runs();
  EXPECT_EQ(v[0].state, "cancelled");
  EXPECT_EQ(v[0].agents, 3u);
  EXPECT_EQ(v[0].agents_done, 1u);
  EXPECT_EQ(v[0].steps, 7u);
  EXPECT_EQ(v[0].ended_ms, v[0].started_ms + 125000);
  EXPECT_FALSE(v[0].progress_unread);
  EXPECT_TRUE(ok(agent_runs::followed_runs(*engine, stream)).empty());
}

TEST(RunViews, MergeTheLiveViewsIntoTheRecordedOnes) {
  RunView recorded;
  recorded.name = "Workflow";
  recorded.call = "w1";
  recorded.state = "ended";
  recorded.steps = 5;
  recorded.started_ms = 100;
  recorded.result = "kept";
  RunView live = recorded;
  // The live view shares call w1 with the recorded one, so the two become one entry: name and
  // state come from the live side, the larger step count (5 over 2) stays, and the unset live
  // result leaves the recorded text in place.
  live.name = "triage";
  live.state = "running";
  live.steps = 2;
  live.result.reset();
  // This view has no call id to match, so it is added as its own entry. It sorts after the running
  // one despite its later start.
  RunView other;
  other.name = "Explore";
  other.state = "completed";
  other.started_ms = 900;
  auto merged = agent_runs::merge_live({recorded}, {live, other});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].call, "w1");
  EXPECT_EQ(merged[0].name, "triage");
  EXPECT_EQ(merged[0].state, "running");
  EXPECT_EQ(merged[0].steps, 5u);
  EXPECT_EQ(merged[0].result, "kept");
  EXPECT_EQ(merged[1].name, "Explore");
  EXPECT_EQ(RunView::from_json(merged[1].to_json()), merged[1]);
}

TEST(TextField, ReadsWholeAndCutInputs) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"prompt":"a\"b","n":1})", "a\"b"},
      {R"({"prompt":3})", std::nullopt},
      {R"({"prompt":"line\none\t\u00e9)", "line\none\t\u00e9"},
      {R"({"prompt":"bad \uZZ12 and \ud800x)", "bad  and x"},
      {R"({"other":"x", "prompt": "spaced")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_runs::text_field(c.text, "prompt"), c.want) << c.text;
}

}  // namespace
}  // namespace cv::core::testing
