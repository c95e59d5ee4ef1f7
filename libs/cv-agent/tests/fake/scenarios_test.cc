// The scenarios' wire output, message by message, as a client reads it.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "cv/agent/fake/scenarios.h"
#include "rig.h"

namespace cv::agent::fake {
namespace {

using testing::chunk;
using testing::result_line;
using testing::Rig;
using testing::TempDir;
using testing::update_line;
using testing::usage_line;

// Both helpers fix the session to "s", and say0 also fixes the count of finished turns at 0, so it
// fits only an agent's first turn.
std::string U(std::string_view update) { return update_line("s", update); }
std::string say0(std::string_view text) { return U(chunk(text, "s", 0)); }

// The lines of a first turn on session "s", without the usage and result.
std::vector<std::string> turn(Rig& rig, std::string_view text, std::string_view stop = "end_turn") {
  EXPECT_FALSE(rig.prompt("s", text, 1));
  std::vector<std::string> lines = rig.lines();
  EXPECT_GE(lines.size(), 2u) << text;
  // EXPECT_GE does not stop the function, and with fewer than two lines the size minus two below
  // would wrap around.
  if (lines.size() < 2) return lines;
  EXPECT_EQ(lines[lines.size() - 2], usage_line("s", 1)) << text;
  EXPECT_EQ(lines.back(), result_line("1", stop, 1)) << text;
  lines.resize(lines.size() - 2);
  return lines;
}

// A file that does not exist reads as an empty string, which the polling loops below take as "not
// written yet".
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct WireCase {
  std::string text;
  std::vector<std::string> lines;
};

// Each case gets its own agent, because the expected message ids and usage figures are those of a
// first turn.
void expect_turns(const std::vector<WireCase>& cases) {
  for (const WireCase& c : cases) {
    Rig rig;
    EXPECT_EQ(turn(rig, c.text), c.lines) << c.text;
  }
}

// The words after "workflow" are the call, the name, the run id and the mode. "resume" sends the
// script's path and the run to resume in place of the script text, and adds a transcript folder;
// "idonly" keeps the script text but still names the script file and the run. "message later"
// makes the same call as "message" without saying "sent", and "dropped!" shows that a scenario's
// word must match whole.
TEST(FakeScenarios, MessagesOnlyScenarios) {
  const std::string demo = "/home/robin/.claude/projects/-home-robin-demo/s";
  const std::string wf_meta = R"("_meta":{"claudeCode":{"toolName":"Workflow"}})";
  // Dumping the text through Json turns its line feeds into \n escapes, so the expected update
  // remains one wire line.
  auto launch = [&](std::string call, std::string text) {
    return U(R"({)" + wf_meta + R"(,"content":[{"content":{"text":)" + Json(text).dump() +
             R"(,"type":"text"},"type":"content"}],"sessionUpdate":"tool_call_update","status":"completed","toolCallId":")" +
             call + R"("})");
  };
  expect_turns({
      {"hello there",
       {U(R"({"content":{"text":"Planning a greeting","type":"text"},"sessionUpdate":"agent_thought_chunk"})"),
        say0("Hel"), say0("lo!")}},
      {"task",
       {U(R"({"_meta":{"claudeCode":{"toolName":"Task"}},"kind":"think","rawInput":{"description":""},"sessionUpdate":"tool_call","status":"pending","title":"","toolCallId":"call-task"})"),
        U(R"({"_meta":{"claudeCode":{"parentToolUseId":"call-task","toolName":"Read"}},"kind":"read","rawInput":{"file_path":"README.md"},"sessionUpdate":"tool_call","status":"pending","title":"Read README.md","toolCallId":"call-task-read"})"),
        U(R"({"_meta":{"claudeCode":{"parentToolUseId":"call-task","toolName":"Read"}},"rawOutput":"# Demo","sessionUpdate":"tool_call_update","status":"completed","toolCallId":"call-task-read"})"),
        U(R"({"_meta":{"claudeCode":{"toolName":"Task"}},"rawOutput":"The subagent is done.","sessionUpdate":"tool_call_update","status":"completed","toolCallId":"call-task"})"),
        say0("task done")}},
      {"workflow",
       {U(R"({)" + wf_meta + R"(,"kind":"other","rawInput":{"script":"export const meta = { name: 'survey', description: 'x' }"},"sessionUpdate":"tool_call","status":"pending","title":"Workflow","toolCallId":"call-w1"})"),
        launch("call-w1", "Workflow launched in background. Task ID: w1\nSummary: Survey every gauge"),
        say0("started")}},
      {"workflow w2 survey w1 resume",
       {U(R"({)" + wf_meta + R"(,"kind":"other","rawInput":{"resumeFromRunId":"w1","scriptPath":")" + demo +
          R"(/workflows/scripts/survey-w1.js"},"sessionUpdate":"tool_call","status":"pending","title":"Workflow","toolCallId":"call-w2"})"),
        launch("call-w2", "Workflow launched in background. Task ID: w2\nSummary: Survey every gauge\nTranscript dir: " + demo +
                              "/subagents/workflows/w1\nScript file: " + demo + "/workflows/scripts/survey-w1.js\nRun ID: w1"),
        say0("started")}},
      {"workflow w2 survey w1 idonly",
       {U(R"({)" + wf_meta + R"(,"kind":"other","rawInput":{"script":"export const meta = { name: 'survey', description: 'x' }"},"sessionUpdate":"tool_call","status":"pending","title":"Workflow","toolCallId":"call-w2"})"),
        launch("call-w2", "Workflow launched in background. Task ID: w2\nSummary: Survey every gauge\nScript file: " + demo +
                              "/workflows/scripts/survey-w1.js\nRun ID: w1"),
        say0("started")}},
      {"message",
       {U(R"({"_meta":{"claudeCode":{"toolName":"SendMessage"}},"kind":"other","rawInput":{"message":"Go on","to":"sub-s-0"},"sessionUpdate":"tool_call","status":"pending","title":"SendMessage","toolCallId":"call-message"})"),
        say0("sent")}},
      {"message later",
       {U(R"({"_meta":{"claudeCode":{"toolName":"SendMessage"}},"kind":"other","rawInput":{"message":"Go on","to":"sub-s-0"},"sessionUpdate":"tool_call","status":"pending","title":"SendMessage","toolCallId":"call-message"})")}},
      {"dropped!", {say0("unknown command")}},
      {"whoami", {say0("model=fake-fast effort=low fast=false")}},
      {"recall", {say0("context: none")}},
      {"attachments", {say0("attachments: ")}},
  });
}

TEST(FakeScenarios, WorkflowCountsRunsOfSpacesOnlyInTheName) {
  struct Case {
    std::string text, call, name;
  };
  // The split leaves " survey" as the rest in the first case, and the name loses that leading
  // space. In the second the piece after the first space is empty, so the call id is a bare
  // "call-" and "w2" becomes the name.
  const Case cases[] = {{"workflow w2  survey", "call-w2", "survey"}, {"workflow  w2", "call-", "w2"}};
  for (const Case& c : cases) {
    Rig rig;
    Json first = Json::parse(turn(rig, c.text).at(0))["params"]["update"];
    EXPECT_EQ(first["toolCallId"], c.call);
    EXPECT_EQ(first["rawInput"]["script"], "export const meta = { name: '" + c.name + "', description: 'x' }");
  }
}

TEST(FakeScenarios, MessageModesForSubagents) {
  const std::string spawned = R"({"capabilities":{},"name":"Explore","sessionUpdate":"subagent_spawned","subagentSessionId":"%",)"
                              R"("task":"Read the gauges"})";
  auto sp = [&](std::string id) { std::string s = spawned; return U(s.replace(s.find('%'), 1, id)); };
  auto done = [](std::string id) {
    return U(R"({"sessionUpdate":"subagent_state_update","state":"completed","subagentSessionId":")" + id + R"("})");
  };
  Rig rig;
  std::vector<std::string> ended = turn(rig, "message ended");
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[0], sp("sub-s-0"));
  EXPECT_EQ(ended[2], done("sub-s-0"));
  // This is the agent's second turn, so it cannot go through turn(), which expects the figures of
  // turn 1. For the same reason the subagent is now "sub-s-1".
  EXPECT_FALSE(rig.prompt("s", "message resume", 2));
  std::vector<std::string> resumed = rig.lines();
  ASSERT_EQ(resumed.size(), 7u);
  EXPECT_EQ(resumed[0], sp("sub-s-1")) << "a later turn names another subagent";
  EXPECT_EQ(resumed[1], done("sub-s-1"));
  EXPECT_EQ(Json::parse(resumed[2])["params"]["update"]["toolCallId"], "call-message");
  // Resuming brings the finished subagent back under an id with ":generation:2" added, so the
  // client sees a second spawn and a second completion.
  EXPECT_EQ(resumed[3], sp("sub-s-1:generation:2"));
  EXPECT_EQ(resumed[4], done("sub-s-1:generation:2"));
}

TEST(FakeScenarios, WriteAsksTheClientAndReportsItsAnswer) {
  struct Case {
    std::string text, name, path, content;
    bool fails;
  };
  // In the content a backslash followed by n becomes a line feed, while a backslash followed by t
  // is left alone. A bare "write" falls back to "out.txt", but the doubled space gives an empty
  // name and so the path "/w/". An absolute path is not placed under the working folder.
  const Case cases[] = {
      {"write", "out.txt", "/w/out.txt", "", false},
      {"write notes.md a\\nb", "notes.md", "/w/notes.md", "a\nb", false},
      {"write  x y\\t", "", "/w/", "x y\\t", true},
      {"write /abs/f.txt z", "/abs/f.txt", "/abs/f.txt", "z", false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.agent().cwd = "/w";
    // The answer has to be queued before the prompt, because the scenario runs on this thread and
    // would wait with nobody left to send it. Id 1 is that of the agent's own first request, not
    // of the prompt, which happens to use 1 as well.
    rig.send(c.fails ? Json{{"id", 1}, {"error", {{"code", -32603}, {"message", "disk full"}}}}
                     : Json{{"id", 1}, {"result", nullptr}});
    std::vector<std::string> lines = turn(rig, c.text);
    std::string path = Json(c.path).dump(), content = Json(c.content).dump();
    std::string status = c.fails ? "failed" : "completed";
    // The call is first announced with empty input and filled in by an update before the client is
    // asked to write. An error from the client marks the call as failed, but the turn still ends
    // normally.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         U(R"({"kind":"edit","rawInput":{},"sessionUpdate":"tool_call","status":"pending","title":"Preparing file…","toolCallId":"call-write"})"),
                         U(R"({"content":[{"newText":)" + content + R"(,"oldText":null,"path":)" + path +
                           R"(,"type":"diff"}],"locations":[{"path":)" + path + R"(}],"rawInput":{"content":)" + content +
                           R"(,"file_path":)" + path + R"(},"sessionUpdate":"tool_call_update","title":)" +
                           Json("Write " + c.name).dump() + R"(,"toolCallId":"call-write"})"),
                         R"({"id":1,"jsonrpc":"2.0","method":"fs/write_text_file","params":{"content":)" + content +
                             R"(,"path":)" + path + R"(,"sessionId":"s"}})",
                         U(R"({"sessionUpdate":"tool_call_update","status":")" + status + R"(","toolCallId":"call-write"})"),
                         say0("write " + status)}))
        << c.text;
  }
}

TEST(FakeScenarios, ReadSaysTheContentOrError) {
  struct Case {
    std::string text;
    Json response;
    std::string path, said;
    std::string line = "";  // the line member asked for, as sent
  };
  const Json refused = {{"id", 1}, {"error", {{"code", -32603}, {"message", "too far"}}}};
  // A bare "read" has no default name as "write" has, so its path is the folder itself. A result
  // whose content is not a string counts as an error. "five" and "-1" are not taken as line
  // numbers: no line is sent, and the refusal's message is left out too.
  const Case cases[] = {
      {"read notes.txt", {{"id", 1}, {"result", {{"content", "abc"}}}}, "/w/notes.txt", "read: abc"},
      {"read", {{"id", 1}, {"error", {{"code", -32603}, {"message", "is a folder"}}}}, "/w/", "read: <error>"},
      {"read x", {{"id", 1}, {"result", {{"content", 5}}}}, "/w/x", "read: <error>"},
      // From a line on, a refusal says why.
      {"read x 5", {{"id", 1}, {"result", {{"content", "e\n"}}}}, "/w/x", "read: e\n", R"("line":5,)"},
      {"read x 5", refused, "/w/x", "read: <error> too far", R"("line":5,)"},
      {"read x five", refused, "/w/x", "read: <error>"},
      {"read x -1", refused, "/w/x", "read: <error>"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.agent().cwd = "/w";
    rig.send(c.response);
    // Unlike a write, a read announces no tool call; the request and the spoken answer are the
    // whole turn.
    EXPECT_EQ(turn(rig, c.text),
              (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","method":"fs/read_text_file","params":{)" + c.line +
                                            R"("path":")" + c.path + R"(","sessionId":"s"}})",
                                        say0(c.said)}))
        << c.text;
  }
}

TEST(FakeScenarios, AskAndPlanReadThePermissionAnswer) {
  const std::string ask_call =
      R"({"id":1,"jsonrpc":"2.0","method":"session/request_permission","params":{"options":[{"kind":"allow_once","name":"Allow","optionId":"allow"},{"kind":"reject_once","name":"Reject","optionId":"reject"}],"sessionId":"s","toolCall":{"kind":"execute","title":"Run rm -rf build","toolCallId":"call-ask"}}})";
  struct Case {
    std::string word;
    Json outcome;
    std::string answer, stop;
  };
  // "ask" reports the option id, or "?" when there is none, except that a cancelled outcome is
  // reported as such. "plan" takes the option id first and falls back to the outcome's own word,
  // so "cancelled" together with the option "plan" ends the turn normally, and a bare "cancelled"
  // ends it as cancelled.
  const Case cases[] = {
      {"ask", {{"outcome", "selected"}, {"optionId", "allow"}}, "allow", "end_turn"},
      {"ask", {{"outcome", "cancelled"}}, "cancelled", "cancelled"},
      {"ask", {{"outcome", "selected"}}, "?", "end_turn"},
      {"ask", "flat", "?", "end_turn"},
      {"plan", {{"outcome", "selected"}}, "selected", "end_turn"},
      {"plan", {{"outcome", "cancelled"}, {"optionId", "plan"}}, "plan", "end_turn"},
      {"plan", {{"outcome", "cancelled"}}, "cancelled", "cancelled"},
      {"plan", nullptr, "?", "end_turn"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.send(Json{{"id", 1}, {"result", {{"outcome", c.outcome}}}});
    std::vector<std::string> lines = turn(rig, c.word, c.stop);
    if (c.word == "ask") {
      EXPECT_EQ(lines, (std::vector<std::string>{ask_call, say0("permission: " + c.answer)})) << c.outcome;
    } else {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[0], U(R"({"_meta":{"claudeCode":{"toolName":"ExitPlanMode"}},"kind":"switch_mode","rawInput":{"plan":"# Plan\n\n1. Read the code\n2. Change it"},"sessionUpdate":"tool_call","status":"pending","title":"Ready to code?","toolCallId":"call-plan"})"));
      EXPECT_EQ(lines[1], R"({"id":1,"jsonrpc":"2.0","method":"session/request_permission","params":{"options":[{"kind":"allow_always","name":"Yes, and auto-accept edits","optionId":"acceptEdits"},{"kind":"allow_once","name":"Yes, and manually approve edits","optionId":"default"},{"kind":"reject_once","name":"No, keep planning","optionId":"plan"}],"sessionId":"s","toolCall":{"kind":"switch_mode","title":"Ready to code?","toolCallId":"call-plan"}}})");
      // The call is closed as completed whatever the answer was, a cancelled request included.
      EXPECT_EQ(lines[2], U(R"({"sessionUpdate":"tool_call_update","status":"completed","toolCallId":"call-plan"})"));
      EXPECT_EQ(lines[3], say0("plan: " + c.answer)) << c.outcome;
    }
  }
}

TEST(FakeScenarios, PlanTextDefaultsOnlyWhenBlank) {
  struct Case {
    std::string text, plan;
  };
  // The blank test comes after the escapes are resolved and knows Unicode spaces: "\xe3\x80\x80"
  // is the UTF-8 form of the ideographic space U+3000, and with the escaped line feed after it the
  // text still counts as blank. Text that is not blank keeps its trailing space.
  const Case cases[] = {
      {"plan", "# Plan\n\n1. Read the code\n2. Change it"},
      {"plan    ", "# Plan\n\n1. Read the code\n2. Change it"},
      {"plan \xe3\x80\x80\\n", "# Plan\n\n1. Read the code\n2. Change it"},
      {"plan do a\\nthen b ", "do a\nthen b "},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.send(Json{{"id", 1}, {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", "default"}}}}}});
    EXPECT_EQ(Json::parse(turn(rig, c.text).at(0))["params"]["update"]["rawInput"]["plan"], c.plan) << c.text;
  }
}

TEST(FakeScenarios, ShellWritesTheFileItselfAndShowsTheCommand) {
  TempDir dir;
  // A folder of that name makes the write to "taken" fail.
  std::filesystem::create_directory(dir.path() / "taken");
  struct Case {
    std::string text, file, command, content;
    bool ok;
  };
  // The command is for show. "logs" does not exist beforehand, so a shell running that printf
  // would fail, while the scenario is expected to create the folder and write the file. Escapes
  // are resolved before the command is built, so a real line feed stands between its quotes.
  const Case cases[] = {
      {"shell", "out.txt", "printf '%s' '' > out.txt", "", true},
      {"shell logs/today.txt hello world", "logs/today.txt", "printf '%s' 'hello world' > logs/today.txt", "hello world", true},
      {"shell a.txt x\\ny", "a.txt", "printf '%s' 'x\ny' > a.txt", "x\ny", true},
      {"shell taken data", "taken", "printf '%s' 'data' > taken", "", false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.agent().cwd = dir.path();
    std::vector<std::string> lines = turn(rig, c.text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], U(R"({"kind":"execute","rawInput":{},"sessionUpdate":"tool_call","status":"pending","title":"Terminal","toolCallId":"call-shell"})"));
    EXPECT_EQ(lines[1], U(R"({"rawInput":{"command":)" + Json(c.command).dump() + R"(,"description":)" +
                          Json("Write " + c.file).dump() + R"(},"sessionUpdate":"tool_call_update","title":)" +
                          Json(c.command).dump() + R"(,"toolCallId":"call-shell"})"));
    // A failed write shows only in the output text and the closing message; the call's status is
    // "completed" in both cases.
    EXPECT_EQ(lines[2], U(R"({"rawOutput":")" + std::string(c.ok ? "(no output)" : "write failed") +
                          R"(","sessionUpdate":"tool_call_update","status":"completed","toolCallId":"call-shell"})"));
    EXPECT_EQ(lines[3], say0(c.ok ? "shell wrote" : "shell failed"));
    if (c.ok) {
      EXPECT_EQ(slurp(dir.path() / c.file), c.content) << c.text;
    }
  }
}

TEST(FakeScenarios, RecallAndAttachmentsReportThePromptBlocks) {
  auto run_blocks = [](Json blocks) {
    Rig rig;
    rig.handle(Json{{"id", 1}, {"method", "session/prompt"}, {"params", {{"sessionId", "s"}, {"prompt", blocks}}}});
    return Json::parse(rig.lines().at(0))["params"]["update"]["content"]["text"].get<std::string>();
  };
  auto text = [](std::string t) { return Json{{"type", "text"}, {"text", t}}; };
  Json resource = {{"type", "resource"}, {"resource", {{"uri", "file:///w/a.txt"}, {"text", "hi"}}}};
  Json image = {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AA"}};
  EXPECT_EQ(run_blocks({text("ctx one"), text("ctx two"), text("recall")}), "context: ctx one\nctx two");
  // "none" stands for an empty joined text, not for missing blocks: one empty block gives "none",
  // while "a" and an empty block are joined with a line feed into "a\n".
  EXPECT_EQ(run_blocks({text(""), text("recall")}), "context: none");
  EXPECT_EQ(run_blocks({text("a"), text(""), text("recall")}), "context: a\n");
  EXPECT_EQ(run_blocks({resource, image, text("attachments")}), "attachments: file file:///w/a.txt hi; image image/png");
  // Blocks that do not have the expected form are passed over: a numeric text, a resource without
  // a uri, a link and an image without a type. The blob is listed by its uri, without its data.
  EXPECT_EQ(run_blocks({{{"type", "resource"}, {"resource", {{"uri", "u"}, {"blob", "AA"}}}},
                        {{"type", "resource"}, {"resource", {{"uri", "u"}, {"text", 3}}}},
                        {{"type", "resource"}, {"resource", {{"text", "t"}}}},
                        {{"type", "resource_link"}, {"uri", "file:///x"}},
                        {{"type", "image"}},
                        text("attachments")}),
            "attachments: blob u");
}

TEST(FakeScenarios, WhoamiShowsTheOptionsSet) {
  Rig rig;
  // The options name no session and still show up in the turn on "s"; the model, which is not set
  // here, keeps its default.
  rig.handle(R"({"id":1,"method":"session/set_config_option","params":{"configId":"fast","value":true}})");
  rig.handle(R"({"id":2,"method":"session/set_config_option","params":{"configId":"effort","value":"high"}})");
  rig.lines();
  rig.prompt("s", "whoami", 3);
  EXPECT_EQ(rig.lines().at(0), say0("model=fake-fast effort=high fast=true"));
}

TEST(FakeScenarios, DelayWords) {
  // A word that is not wholly a decimal number gives the default of 300. One leading plus is
  // accepted, a minus is not. The largest 64-bit value passes, and one more falls back to 300
  // instead of wrapping to 0.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 300}, {"", 300}, {"+", 300}, {"abc", 300}, {"-20", 300}, {"+20", 20}, {"0", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 300}, {"1 2", 300},
  };
  for (const auto& [word, ms] : cases) EXPECT_EQ(delay_ms(word), ms) << word.value_or("(none)");
}

TEST(FakeScenarios, AgentsGoOnAfterTheTurn) {
  TempDir dir;
  Rig rig;
  rig.agent().cwd = dir.path();
  // The agents write on a thread of their own once their delay is over, which
  // on a busy machine may come before the turn's last lines or before they
  // are read: the turn's lines and the agents' are told apart by what they
  // say, each kept in the order written.
  const std::vector<std::string> agents_lines{
      update_line("sub-s-0", R"({"sessionUpdate":"tool_call_update","status":"completed","toolCallId":"sub-s-0-read"})"),
      update_line("sub-s-0", R"({"content":{"text":"found three gauges","type":"text"},"sessionUpdate":"agent_message_chunk"})"),
      U(R"({"sessionUpdate":"subagent_state_update","state":"completed","subagentSessionId":"sub-s-0"})"),
      U(R"({"content":{"text":"the agents are done","type":"text"},"sessionUpdate":"agent_message_chunk"})")};
  EXPECT_FALSE(rig.prompt("s", "agents 30", 1));
  std::vector<std::string> turn_lines, later;
  // Nine is the five lines of the turn plus the agents' four, so the wait ends when the thread has
  // said all it has to say, or after about five seconds.
  for (auto& line : rig.wait_lines(9, std::chrono::seconds(5)))
    (std::find(agents_lines.begin(), agents_lines.end(), line) != agents_lines.end() ? later : turn_lines)
        .push_back(std::move(line));
  EXPECT_EQ(turn_lines, (std::vector<std::string>{
                            U(R"({"capabilities":{},"name":"Explore","prompt":"Find every gauge and what it reads","sessionUpdate":"subagent_spawned","subagentSessionId":"sub-s-0","task":"Read the gauges"})"),
                            update_line("sub-s-0", R"({"kind":"read","sessionUpdate":"tool_call","status":"in_progress","title":"Read gauges.txt","toolCallId":"sub-s-0-read"})"),
                            say0("the agents carry on"), usage_line("s", 1), result_line("1", "end_turn", 1)}));
  EXPECT_EQ(later, agents_lines);
  // This reads without polling, so it relies on the file being written before the last of the nine
  // lines.
  EXPECT_EQ(slurp(dir.path() / "found.txt"), "three gauges\n");
  // A write into a folder that does not exist fails quietly: the agents still
  // say all they say.
  rig.prompt("s", "agents 0 missing/list.txt", 2);
  const auto second = rig.wait_lines(9, std::chrono::seconds(5));
  ASSERT_EQ(second.size(), 9u);
  // One turn has finished by now, so the subagent is numbered 1. Only the first line is examined,
  // since the order of the later ones can vary.
  EXPECT_EQ(Json::parse(second.at(0))["params"]["update"]["subagentSessionId"], "sub-s-1");
}

// The scenarios that start children run them in the working folder.
TEST(FakeScenarios, BackgroundLeavesTheCommandRunning) {
  TempDir dir;
  Rig rig;
  rig.agent().cwd = dir.path();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(turn(rig, "background sleep 1; pwd > where.txt"), std::vector<std::string>{say0("running in the background")});
  // The command takes at least a second, so a turn that waited for it would overstep 800 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800)) << "the turn does not wait for the command";
  // Waits up to about four seconds for text in the file, as the command outlives the turn.
  for (int i = 0; i < 400 && slurp(dir.path() / "where.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // pwd can print the folder with symbolic links resolved, so the expected path is resolved too.
  EXPECT_EQ(slurp(dir.path() / "where.txt"), std::filesystem::canonical(dir.path()).string() + "\n");

  Rig nowhere;
  nowhere.agent().cwd = dir.path() / "missing";
  EXPECT_EQ(turn(nowhere, "background true"), std::vector<std::string>{say0("could not start it")});
}

TEST(FakeScenarios, CloneRunsGitInTheWorkingFolder) {
  TempDir dir;
  auto git = [&](std::string args) { ASSERT_EQ(std::system(("git -C '" + dir.path().string() + "' " + args).c_str()), 0); };
  git("init -q repo");
  // The identity is passed on the command line so that the commit works on a machine without a git
  // configuration.
  git("-C repo -c user.name=t -c user.email=t@t commit -q --allow-empty -m first");
  // The order matters: the last case fails only because the first has already filled "my copy".
  // The target is the rest of the prompt, spaces included. In the third case an option stands
  // where the repository belongs; the clone must fail, and the check after the loop makes sure
  // that no "pwned" was created. ${IFS} gives a shell a separator where a real space would split
  // the prompt.
  const std::pair<std::string, std::string> cases[] = {
      {"clone ./repo my copy", "cloned"},
      {"clone", "clone failed"},
      {"clone --upload-pack=touch${IFS}pwned ./repo", "clone failed"},
      {"clone ./repo my copy", "clone failed"},  // the target is no longer empty
  };
  for (const auto& [text, said] : cases) {
    Rig rig;
    rig.agent().cwd = dir.path();
    EXPECT_EQ(turn(rig, text), std::vector<std::string>{say0(said)}) << text;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "my copy" / ".git"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(FakeScenarios, BusyWaitsThenSaysDoneAndLeavesMessagesUnread) {
  Rig rig;
  // The cancel is queued before the turn starts, so it is there to be seen throughout, and "busy"
  // must still end normally.
  rig.send(R"({"method":"session/cancel","params":{"sessionId":"s"}})");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(turn(rig, "busy 120"), std::vector<std::string>{say0("done")});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(120));
  EXPECT_TRUE(rig.agent().held_back.empty());
  EXPECT_TRUE(receive(rig.agent()).has_value()) << "the cancel is still unread";
}

// A template for steering(): the id goes in without quotes and so becomes a number, and extra
// blocks must bring their own leading comma. The session is "other", yet the tests below expect
// the turn on "s" to accept it.
const char* kSteer = R"({"id":%ID%,"method":"_session/steering","params":{"sessionId":"other","prompt":[{"type":"text","text":"%TEXT%"}%MORE%]}})";
Json steering(std::string id, std::string text, std::string more = "") {
  std::string s = kSteer;
  s.replace(s.find("%ID%"), 4, id);
  s.replace(s.find("%TEXT%"), 6, text);
  s.replace(s.find("%MORE%"), 6, more);
  return Json::parse(s);
}
std::string injected(std::string id) { return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"outcome":"injected"}})"; }
// Without an id this is a notification, so no answer line is expected for it.
const char* kCancel = R"({"method":"session/cancel","params":{"sessionId":"s"}})";

TEST(FakeScenarios, WaitTakesOneSteeringOrACancel) {
  {
    Rig rig;
    // An unrelated request that arrives during the wait is neither answered nor lost: it is set
    // aside in held_back, and the wait goes on to the steering.
    rig.send(R"({"id":8,"method":"session/set_config_option","params":{"configId":"model","value":"m"}})");
    rig.send(steering("9", "go left", R"(,{"type":"resource","resource":{"uri":"file:///w/a.txt","text":"hi"}})"));
    EXPECT_EQ(turn(rig, "wait"), (std::vector<std::string>{say0("waiting"), injected("9"),
                                                           say0("steered: go left (attachments: file file:///w/a.txt hi)")}));
    ASSERT_EQ(rig.agent().held_back.size(), 1u);
    EXPECT_EQ(rig.agent().held_back.front()["id"], 8);
  }
  {
    Rig rig;
    rig.send(kCancel);
    EXPECT_EQ(turn(rig, "wait", "cancelled"), std::vector<std::string>{say0("waiting")});
  }
  {
    Rig rig;
    rig.agent().held_back.push_back(Json{{"id", 1}, {"result", nullptr}});
    rig.send(steering("2", "go"));
    EXPECT_EQ(turn(rig, "wait"), (std::vector<std::string>{injected("2"), say0("steered: go")}))
        << "nothing is said while messages are already held back";
  }
}

TEST(FakeScenarios, IdleModes) {
  struct Case {
    std::string text;
    std::vector<Json> messages;
    std::vector<std::string> lines;
    std::size_t held_back;
  };
  // Plain "idle" confirms each steering, says what follows "say " and keeps silent on "go"; a
  // cancel ends it. "idle deaf" sets both cancels aside and answers "go" with "steered"; "say "
  // with nothing after it gives an empty chunk. "idle call" leaves a tool call in progress, and
  // "idle agent" a subagent without a final state, while the prompt with id 5 is set aside.
  const std::vector<Case> cases = {
      {"idle", {steering("1", "say hello"), steering("2", "go"), Json::parse(kCancel)},
       {say0("idling"), injected("1"), say0("hello"), injected("2")}, 0},
      {"idle deaf", {steering("1", "go"), Json::parse(kCancel), steering("2", "say "), Json::parse(kCancel)},
       {say0("idling"), injected("1"), say0("steered"), injected("2"), say0("")}, 2},
      {"idle call Bash", {Json::parse(kCancel)},
       {say0("idling"),
        U(R"({"_meta":{"claudeCode":{"toolName":"Bash"}},"kind":"other","rawInput":{"to":"sub-elsewhere"},"sessionUpdate":"tool_call","status":"in_progress","title":"Bash","toolCallId":"call-idle"})")},
       0},
      {"idle agent", {Json{{"id", 5}, {"method", "session/prompt"}}, Json::parse(kCancel)},
       {say0("idling"), U(R"({"capabilities":{},"name":"Explore","sessionUpdate":"subagent_spawned","subagentSessionId":"sub-s","task":"Read the gauges"})")},
       1},
  };
  for (const Case& c : cases) {
    Rig rig;
    for (const Json& m : c.messages) rig.send(m);
    if (c.text == "idle deaf") {
      // Closing the input does not discard the four queued messages; they are handled first. The
      // true return means the agent is to stop, so no usage or result line follows and the output
      // is compared whole.
      rig.close_input();
      EXPECT_TRUE(rig.prompt("s", c.text)) << "only the end of input ends a deaf idle";
      EXPECT_EQ(rig.lines(), c.lines);
    } else {
      EXPECT_EQ(turn(rig, c.text, "cancelled"), c.lines) << c.text;
    }
    EXPECT_EQ(rig.agent().held_back.size(), c.held_back) << c.text;
  }
}

TEST(FakeScenarios, IdleShellRunsInTheWorkingFolder) {
  TempDir dir;
  Rig rig;
  rig.agent().cwd = dir.path();
  // The cancel is already waiting, so the turn may end before the shell has written its file;
  // hence the polling below.
  rig.send(kCancel);
  EXPECT_EQ(turn(rig, "idle sh echo x > made.txt; sleep 0.2", "cancelled"), std::vector<std::string>{say0("idling")});
  for (int i = 0; i < 400 && slurp(dir.path() / "made.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(dir.path() / "made.txt"), "x\n");
}

TEST(FakeScenarios, WaitAndIdleEndWithTheInput) {
  {
    Rig rig;
    rig.close_input();
    // "wait" treats the end of input as fatal, while "idle" below takes it as the signal to stop
    // and returns true, with no usage or result line.
    EXPECT_THROW(rig.prompt("s", "wait"), Fatal);
  }
  {
    Rig rig;
    rig.close_input();
    EXPECT_TRUE(rig.prompt("s", "idle"));
    EXPECT_EQ(rig.lines(), std::vector<std::string>{say0("idling")});
  }
}

}  // namespace
}  // namespace cv::agent::fake
