/*
 * Checks the readers that turn the plain text of a workflow's launch and end into records.
 * launch_text needs the launch marker with a task id and fills the rest from labelled lines, then
 * from the tool input, then from fallbacks; followed_run builds on the same launch text.
 * progress_text does the like for the end text. The smaller helpers for labels, run ids and names
 * are also tested alone.
 */
#include "cv/core/background/workflow_text.h"

#include <fstream>

#include <gtest/gtest.h>

#include "background_fixture.h"

namespace cv::core::workflows {
namespace {

using Json = nlohmann::json;

// The transcript path carries the project and the session as the two folders before
// subagents/workflows, and ends in the run id.
const std::string kLaunch =
    "Workflow launched in background. Task ID: wf_42x\n"
    "Summary:  Triage the failing tests \n"
    "Run ID: run-7_a\n"
    "Transcript dir: /home/u/.claude/projects/-home-u-repo/sess-1/subagents/workflows/run-7_a\n"
    "Script file: /tmp/none/triage-wf_0a1b.js\n";

TEST(LaunchText, ReadsTheLaunchResult) {
  auto run = launch_text(kLaunch, nullptr, "given-session", 99);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->task_id, "wf_42x");
  EXPECT_EQ(run->summary, "Triage the failing tests");
  EXPECT_EQ(run->run_id, "run-7_a");
  EXPECT_EQ(run->project, "-home-u-repo");
  // The session in the transcript path wins over the one passed in.
  EXPECT_EQ(run->session, "sess-1");
  EXPECT_EQ(run->name, "triage");  // the script file cannot be read; its name serves
  EXPECT_EQ(run->started_ms, 99u);
  EXPECT_FALSE(run->tried);
  EXPECT_FALSE(run->followed);
}

TEST(LaunchText, MarkersLabelsAndFallbacks) {
  // The marker may stand inside a line, and the id ends at the first character that is not a
  // letter, digit or underscore, so "wf-7" gives "wf". A second blank after the label leaves the
  // id empty, and then there is no launch.
  EXPECT_EQ(launch_text("x Workflow launched in background. Task ID: wf-7", nullptr, "s", 1)->task_id, "wf");
  EXPECT_FALSE(launch_text("Workflow launched in background. Task ID:  x", nullptr, "s", 1));
  EXPECT_FALSE(launch_text("Workflow launched in background. Task ID: \nx", nullptr, "s", 1));
  EXPECT_FALSE(launch_text("nothing here", nullptr, "s", 1));

  // A label counts only at the start of a line; a bad run id gives way to the input's.
  Json input = {{"resumeFromRunId", "prev_1"}, {"script", "export const meta = { name: `Fixer` }"}};
  auto run = launch_text("Workflow launched in background. Task ID: t1\n Summary: no\nRun ID: a.b\nSummary:\n"
                         "Transcript dir: C:/p/s/subagents/workflows/prev_1",
                         &input, "given", 5);
  ASSERT_TRUE(run);
  // The indented " Summary: no" is not at the start of its line, so the later, empty label is the
  // one read.
  EXPECT_EQ(run->summary, "");
  // "a.b" holds a dot, which a run id may not, so resumeFromRunId is used.
  EXPECT_EQ(run->run_id, "prev_1");
  EXPECT_EQ(run->name, "Fixer");
  EXPECT_EQ(run->project, "p");
  EXPECT_EQ(run->session, "s");

  // A drive letter as the project, or a last piece that is not the run id, leaves the project unknown.
  for (const char* dir : {"C:/s/subagents/workflows/prev_1", "/a/p/s/subagents/workflows/other"}) {
    auto r = launch_text(std::string("Workflow launched in background. Task ID: t1\nTranscript dir: ") + dir, &input,
                         "given", 5);
    EXPECT_FALSE(r->project) << dir;
    // Project and session are taken from the path together or not at all: when the project is
    // refused, the session falls back to the given one too.
    EXPECT_EQ(r->session, "given") << dir;
  }
  EXPECT_EQ(launch_text("Workflow launched in background. Task ID: t1", nullptr, "s", 1)->name, "Workflow");
}

TEST(LaunchText, TakesTheNameFromTheScriptFile) {
  store::testing::TempDir dir;
  std::string path = dir.file("fix-wf_1.js");
  std::ofstream(path) << "const meta = {\n  name : 'From file',\n};";
  Json input = {{"scriptPath", path}};
  // The name inside the script wins over "fix", which the file name alone would give.
  EXPECT_EQ(launch_text("Workflow launched in background. Task ID: t", &input, "s", 1)->name, "From file");
}

TEST(FollowedRun, DropsTheRelayPrefixAndMarksTheRun) {
  FollowedLaunch f{"call-1", "turn-1", "Workflow launched in background. Task ID: t9", "relay:abc", Json::object(), 7};
  auto run = followed_run(f);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->session, "abc");
  EXPECT_EQ(run->call, "call-1");
  EXPECT_EQ(run->turn, "turn-1");
  EXPECT_TRUE(run->followed);
  f.session = "plain";
  EXPECT_EQ(followed_run(f)->session, "plain");
  f.text = "no launch";
  EXPECT_FALSE(followed_run(f));
}

TEST(RunName, ReadsTheMetaBlocksName) {
  struct Case {
    const char* script;
    std::optional<std::string> want;
  } cases[] = {
      {"meta = { name: \"A b\" }", "A b"},  {"meta = { name:'q' }", "q"}, {"meta={name:`t`}", "t"},
      {"meta = { name = \"x\" }", std::nullopt}, {"meta = { name: \"\" }", std::nullopt},
      {"name: 'before meta'", std::nullopt},    {"meta name: \"open", "open"},
  };
  // The name has to come after "meta" and be followed by a colon. A quote that is never closed
  // gives the rest of the text, and an empty name counts as none.
  for (const auto& c : cases) EXPECT_EQ(run_name(c.script), c.want) << c.script;
}

TEST(NameFromPath, FileNamesOfScripts) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/x/triage-wf_0a1b.js", "triage"}, {"C:\\x\\plain.js", "plain"}, {"/x/notjs.ts", std::nullopt},
      {"-wf_1.js", std::nullopt},         {".js", std::nullopt},
  };
  // The part from "-wf_" on is cut off along with the .js ending; if nothing is left, there is no
  // name.
  for (const auto& c : cases) EXPECT_EQ(name_from_path(c.path), c.want) << c.path;
}

TEST(ProgressText, ReadsTheEndText) {
  auto p = progress_text("The workflow ended:  completed \nAgents: 3 (2 done)\nSteps: +14\nModel: opus\r\nTook: 1h 2m 3s\n");
  ASSERT_TRUE(p);
  // The time is in milliseconds: 1h 2m 3s is 3600 + 120 + 3 = 3723 seconds. The plus sign before
  // the steps and the carriage return after the model are dropped.
  EXPECT_EQ(*p, (WorkflowProgress{"completed", 3, 2, 14, "opus", 3723000}));

  struct Case {
    const char* line;
    WorkflowProgress want;
  } cases[] = {
      {"Agents: 3", {"x", 3, 0, 0, {}, {}}},
      {"Agents: many (2 done)", {"x", 0, 2, 0, {}, {}}},
      {"Agents: 3 (2)", {"x", 3, 0, 0, {}, {}}},
      {"Took: 90s", {"x", 0, 0, 0, {}, 90000}},
      {"Took: 2m30s", {"x", 0, 0, 0, {}, {}}},
      {"Took: 5", {"x", 0, 0, 0, {}, {}}},
      {"Took: ", {"x", 0, 0, 0, {}, 0}},
      {"Steps: 4294967296", {"x", 0, 0, 0, {}, {}}},
      {"Model: ", {"x", 0, 0, 0, "", {}}},
  };
  // A value that cannot be read leaves its field at the default and spoils no other: "many (2
  // done)" still gives 2 done. 4294967296 is one more than 32 bits hold, so the steps stay 0.
  // "2m30s" without a blank is not read, while an empty time is 0 rather than unset.
  for (const auto& c : cases) EXPECT_EQ(progress_text(std::string("The workflow ended: x\n") + c.line), c.want) << c.line;
  // The end line has to come first; further down it does not make the text an end text.
  EXPECT_FALSE(progress_text("Agents: 3\nThe workflow ended: completed"));
}

TEST(LineValue, FirstLineWithTheLabelOnly) {
  // The first line with the label decides even when it is empty, so the "x" on the second is not
  // reached.
  EXPECT_EQ(line_value("Run ID:\nRun ID: x", "Run ID:"), std::nullopt);
  EXPECT_EQ(line_value("a\r\nRun ID:  y \r\n", "Run ID:"), "y");
  EXPECT_EQ(valid_run_id("a-b_9"), "a-b_9");
  EXPECT_EQ(valid_run_id("a.b"), std::nullopt);
  EXPECT_EQ(valid_run_id(""), std::nullopt);
}

}  // namespace
}  // namespace cv::core::workflows
