/*
 * Checks how a workflow run is followed through the files it leaves on disk: a journal that names
 * its agents, one transcript per agent, and a state file that ends the run. The fixture builds
 * these under a temporary configuration folder and points the reader there with an override. Tests
 * append to the files between calls to read_journals and pass the same run each time, because the
 * run carries the read positions and findings from one call to the next. The time argument drives
 * the retry delay, so some calls pass small invented values. The last two tests exercise the line
 * reader and the state parser on their own.
 */
#include "cv/core/background/journals.h"

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "background_fixture.h"

namespace cv::core::workflows {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Wall-clock time is needed because a run's start is compared with the times of files on disk.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The stream is a temporary, so the text is flushed and the file closed before the next statement
// reads it. Empty text still creates the file.
void append(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

// A Claude configuration folder with one session of one project.
class Journals : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(dir_.path()) / "claude";
    session_ = root_ / "projects" / "proj" / "sess";
    fs::create_directories(session_);
    set_claude_dir_override(root_);
  }
  // The override lives outside the fixture and would otherwise carry over into later tests.
  void TearDown() override { set_claude_dir_override(std::nullopt); }
  fs::path workflow(const std::string& run_id) { return session_ / "subagents" / "workflows" / run_id; }
  // Without a run id the reader has to search for the workflow folder, and without a project it
  // has to search for the session.
  WorkflowRun run(std::optional<std::string> run_id, std::optional<std::string> project) {
    WorkflowRun r;
    r.task_id = "wf_1";
    r.session = "sess";
    r.run_id = std::move(run_id);
    r.project = std::move(project);
    r.started_ms = now_ms();
    return r;
  }
  // The closing newline matters: a line without one counts as unfinished and is held back.
  static std::string tool_use(const std::string& name, const Json& input) {
    return Json{{"type", "assistant"},
                {"message", {{"model", "claude-x"}, {"content", Json::array({{{"type", "tool_use"}, {"name", name}, {"input", input}}})}}}}
               .dump() +
           "\n";
  }
  store::testing::TempDir dir_;
  fs::path root_, session_;
};

TEST_F(Journals, FollowsAgentsTheirToolsAndTheEnd) {
  auto r = run("run1", "proj");
  append(workflow("run1") / "journal.jsonl",
         R"({"agentId":"a1","type":"started","label":"Reader","phase":"scan"})" "\n"
         R"({"agentId":"a2","type":"started"})" "\n"
         R"({"agentId":"a1","type":"started","label":"Again"})" "\n"
         R"({"agentId":"zz","type":"ended"})" "\n"
         R"({"agentId":"a/b","type":"started"})" "\n"
         "not json\n"
         R"({"agentId":"a2","type":"sta)");
  append(workflow("run1") / "agent-a1.jsonl",
         tool_use("Bash", {{"command", "make test\nmore"}}) + tool_use("Grep", {{"other", 1}}) +
             R"({"type":"user","message":{"content":[{"type":"tool_use","name":"X"}]}})" "\n");
  read_journals(r, {}, now_ms());

  EXPECT_EQ(r.workflow_dir, workflow("run1"));
  EXPECT_EQ(r.session_dir, session_);
  // The first two places belong to a1 and a2. The second start of a1 adds no entry and does not
  // replace the label Reader, and the cut last line waits for its remainder.
  ASSERT_EQ(r.agents.size(), 3u);
  EXPECT_EQ(r.agents[0].label, "Reader");
  EXPECT_EQ(r.agents[0].phase, "scan");
  // Bash and Grep count; the tool_use in the user message does not. Grep's input has no field
  // worth showing, so its name stands alone.
  EXPECT_EQ(r.agents[0].tool_calls, 2u);
  EXPECT_EQ(r.agents[0].doing, "Grep");
  // An agent that started without a label is shown by its id.
  EXPECT_EQ(r.agents[1].label, "a2");
  EXPECT_EQ(r.model, "claude-x");

  // The cut line completes; a1 ends, so its transcript is read once more.
  append(workflow("run1") / "journal.jsonl", "rted\"}\n" R"({"agentId":"a1","type":"done"})" "\n");
  append(workflow("run1") / "agent-a1.jsonl", tool_use("Read", {{"file_path", "/x.cc"}, {"pattern", "p"}}));
  read_journals(r, {}, now_ms());
  EXPECT_EQ(r.agents.size(), 3u);
  EXPECT_TRUE(r.agents[0].ended);
  EXPECT_TRUE(r.agents[0].read_done);
  EXPECT_EQ(r.agents[0].doing, "Read /x.cc");
  // Once read_done is set the transcript is closed to further reading, so this Write leaves the
  // count at 3: Bash, Grep and Read.
  append(workflow("run1") / "agent-a1.jsonl", tool_use("Write", Json::object()));
  read_journals(r, {}, now_ms());
  EXPECT_EQ(r.agents[0].tool_calls, 3u);

  // The state file ends the run; an end before the start counts as the start.
  append(session_ / "workflows" / "run1.json", R"({"taskId":"wf_1","status":"running"})");
  read_journals(r, {}, now_ms());
  EXPECT_FALSE(r.status);
  // Appending to the old file would leave two JSON objects in it, which is not one valid document,
  // so it is replaced.
  fs::remove(session_ / "workflows" / "run1.json");
  append(session_ / "workflows" / "run1.json",
         R"({"taskId":"wf_1","status":"failed","defaultModel":"opus","totalToolCalls":9})");
  // Moving the start 60 s ahead makes the state file older than the run.
  r.started_ms = now_ms() + 60000;
  read_journals(r, {}, now_ms());
  EXPECT_EQ(r.status, "failed");
  // The total in the state file replaces the 3 calls counted from the transcript, as its default
  // model replaces claude-x.
  EXPECT_EQ(r.tool_calls, 9u);
  EXPECT_EQ(r.model, "opus");
  EXPECT_EQ(r.ended_ms, r.started_ms);
  // The end of the run ends its agents too, including a2, which has no closing line in the
  // journal.
  for (const auto& a : r.agents) EXPECT_TRUE(a.ended);
}

TEST_F(Journals, RunsWithoutRunIdsEachFindTheirOwnFolder) {
  append(workflow("r-a") / "journal.jsonl", "");
  append(workflow("r-b") / "journal.jsonl", "");
  auto first = run(std::nullopt, std::nullopt);
  auto second = run(std::nullopt, std::nullopt);
  read_journals(first, {}, now_ms());
  ASSERT_TRUE(first.workflow_dir);
  // The folder taken by the first run is passed as already in use; both folders would otherwise
  // suit either run.
  read_journals(second, {*first.workflow_dir}, now_ms());
  ASSERT_TRUE(second.workflow_dir);
  EXPECT_NE(*first.workflow_dir, *second.workflow_dir);
  EXPECT_EQ(first.candidates, std::vector<fs::path>{session_});

  // A folder far from the run's start is not taken; attempts wait 2 s.
  auto late = run(std::nullopt, std::nullopt);
  late.started_ms = now_ms() + 400000;
  // The attempt is noted at 5000 even though it finds nothing. At 6999 only 1999 ms have passed,
  // so nothing is tried; 7000 is exactly 2 s later and searches again.
  read_journals(late, {}, 5000);
  EXPECT_FALSE(late.workflow_dir);
  EXPECT_EQ(late.tried_ms, 5000u);
  read_journals(late, {}, 6999);
  EXPECT_EQ(late.tried_ms, 5000u);

  // An unnamed state file holding the task id ends the run (a name must
  // end in ".json" exactly).
  late.started_ms = now_ms();
  append(session_ / "workflows" / "x.json", R"({"taskId":"wf_1","status":"whatever"})");
  append(session_ / "workflows" / "y.JSON", R"({"taskId":"wf_1","status":"completed"})");
  read_journals(late, {}, 7000);
  // An unknown status counts as cancelled. Had y.JSON been read, the status could have been
  // completed.
  EXPECT_EQ(late.status, "cancelled");
}

TEST_F(Journals, BadSessionIdsAndNoConfigFolderFindNothing) {
  // The session id becomes part of a path, so an empty id, one with a separator and one with a
  // leading dot are refused. The attempt still counts as tried.
  for (const char* s : {"", "a/b", "a\\b", ".hidden"}) {
    auto r = run(std::nullopt, std::nullopt);
    r.session = s;
    read_journals(r, {}, now_ms());
    EXPECT_TRUE(r.candidates.empty()) << s;
    EXPECT_TRUE(r.tried);
  }
  // With no override and neither variable set there is nowhere to look, although the files of run1
  // exist. The variables stay unset for the rest of the process.
  set_claude_dir_override(std::nullopt);
  ::unsetenv("CLAUDE_CONFIG_DIR");
  ::unsetenv("HOME");
  auto r = run("run1", "proj");
  append(workflow("run1") / "journal.jsonl", "");
  read_journals(r, {}, now_ms());
  EXPECT_FALSE(r.workflow_dir);
  EXPECT_TRUE(r.candidates.empty());
}

TEST_F(Journals, NewLinesAreReadOnceAndAShorterFileFromTheStart) {
  fs::path file = session_ / "f.jsonl";
  JournalTail tail;
  EXPECT_TRUE(read_new_lines(tail, file).empty());
  // The carriage return is stripped, the empty line skipped, and "thr" kept as pending until its
  // newline arrives.
  append(file, "one\r\n\ntwo\nthr");
  EXPECT_EQ(read_new_lines(tail, file), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(tail.pending, "thr");
  EXPECT_NE(tail.modified_ms, 0u);
  EXPECT_TRUE(read_new_lines(tail, file).empty());
  append(file, "ee\n");
  EXPECT_EQ(read_new_lines(tail, file), std::vector<std::string>{"three"});
  // The old file was read up to byte 16. The new one holds 4 bytes, and a size below the offset
  // makes the reader start again from zero.
  fs::remove(file);
  append(file, "new\n");
  EXPECT_EQ(read_new_lines(tail, file), std::vector<std::string>{"new"});
  EXPECT_EQ(tail.offset, 4u);
}

// The total is reduced to 32 bits, so 4294967297 (2^32 + 1) becomes 1, while negative and
// fractional totals give no count. A status that is not final, a status that is not a string, or
// another task's id means no end at all.
TEST(ReadState, StatusesAndCounts) {
  struct Case {
    const char* json;
    std::optional<std::string> status;
    std::optional<std::uint32_t> calls;
  } cases[] = {
      {R"({"taskId":"t","status":"completed","totalToolCalls":4294967297})", "completed", 1},
      {R"({"taskId":"t","status":"stopped","totalToolCalls":-1})", "cancelled", std::nullopt},
      {R"({"taskId":"t","status":"failed","totalToolCalls":2.5})", "failed", std::nullopt},
      {R"({"taskId":"t","status":"pending"})", std::nullopt, std::nullopt},
      {R"({"taskId":"u","status":"completed"})", std::nullopt, std::nullopt},
      {R"({"taskId":"t","status":3})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto end = read_state(Json::parse(c.json), "t", 77);
    EXPECT_EQ(end.has_value(), c.status.has_value()) << c.json;
    if (!end) continue;
    EXPECT_EQ(end->status, *c.status);
    EXPECT_EQ(end->tool_calls, c.calls) << c.json;
    EXPECT_EQ(end->modified_ms, 77u);
  }
}

}  // namespace
}  // namespace cv::core::workflows
