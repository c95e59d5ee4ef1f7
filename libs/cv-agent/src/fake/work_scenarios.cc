// Greeting, file write, task and workflow.
#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

namespace {
// Any made-up user: the folder only has to look like a Claude agent's own.
constexpr std::string_view kDemoFolder = "/home/robin/.claude/projects/-home-robin-demo/";

// Splits at spaces and drops empty pieces, so "a  b " gives "a" and "b".
std::vector<std::string> words_skipping_empty(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    // A space at position 0 means an empty piece. When no space is left, find gives npos and
    // substr takes the whole remainder, after which the loop must stop: npos + 1 would wrap to 0
    // and remove nothing.
    if (space != 0) out.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}
}  // namespace

// Wraps the fields under "claudeCode", the key the tool calls here put in their "_meta".
Json claude_code_meta(Json inner) { return Json{{"claudeCode", std::move(inner)}}; }

// An absolute name replaces the working directory instead of being appended to it.
std::string path_text(const FakeAgent& agent, std::string_view name) {
  return (agent.cwd / std::filesystem::path(std::string(name))).string();
}

// Sends a thought, then the greeting in two pieces that read "Hello!" once the client joins them.
StopReason hello(FakeAgent& agent, const std::string& session_id, Words&) {
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "agent_thought_chunk"},
               {"content", {{"type", "text"}, {"text", "Planning a greeting"}}}});
  say_now(agent, session_id, "Hel");
  say_now(agent, session_id, "lo!");
  return "end_turn";
}

// Plays a file edit from start to end: a bare tool call, an update with its details, the write
// request to the client, and a final status taken from the client's answer.
StopReason write(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::string name = words.take().value_or("out.txt");
  std::string content = unescape_newlines(words.take().value_or(""));
  std::string path = path_text(agent, name);
  // Opens the call with a placeholder title and no input. The updates below reach the same call
  // through its id "call-write", so the id must stay equal in all three.
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", "call-write"},
               {"title", "Preparing file\u2026"},
               {"kind", "edit"},
               {"status", "pending"},
               {"rawInput", Json::object()}});
  // The details come before the write is asked for, so the client can show the diff first. The old
  // text is null whatever is on disk, because the file is not read here.
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"},
               {"toolCallId", "call-write"},
               {"title", "Write " + name},
               {"rawInput", {{"file_path", path}, {"content", content}}},
               {"content", Json::array({{{"type", "diff"},
                                          {"path", path},
                                          {"oldText", nullptr},
                                          {"newText", content}}})},
               {"locations", Json::array({{{"path", path}}})}});
  // The agent does not write the file itself; it asks the client to, and an error in the answer
  // makes the status "failed".
  Json response = call_client(agent, "fs/write_text_file",
                              {{"sessionId", session_id}, {"path", path}, {"content", content}});
  std::string status = response.contains("error") ? "failed" : "completed";
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "call-write"}, {"status", status}});
  say_now(agent, session_id, "write " + status);
  // A refused write still ends the turn normally; the failure shows in the tool call's status and
  // in the text.
  return "end_turn";
}

namespace {
// One read by the Task call's subagent, from its start to its result.
void subagent_read(FakeAgent& agent, const std::string& session_id, const std::string& call_id, const std::string& file,
                   const std::string& output) {
  // The parent id ties the read to the open Task call and must equal the id run_task() gives that
  // call. Both updates carry it.
  Json read_meta = claude_code_meta({{"toolName", "Read"}, {"parentToolUseId", "call-task"}});
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", call_id},
               {"title", "Read " + file},
               {"kind", "read"},
               {"status", "pending"},
               {"rawInput", {{"file_path", file}}},
               {"_meta", read_meta}});
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"},
               {"toolCallId", call_id},
               {"status", "completed"},
               {"rawOutput", output},
               {"_meta", read_meta}});
}

// A Task call whose subagent reads README.md; with `resumes`, the agent
// speaks in between and the subagent then reads on.
StopReason run_task(FakeAgent& agent, const std::string& session_id, const std::string& description, bool resumes) {
  // The Task call stays pending while the reads run inside it, and is completed after the last
  // one.
  Json task_meta = claude_code_meta({{"toolName", "Task"}});
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", "call-task"},
               {"title", description},
               {"kind", "think"},
               {"status", "pending"},
               {"rawInput", {{"description", description}}},
               {"_meta", task_meta}});
  subagent_read(agent, session_id, "call-task-read", "README.md", "# Demo");
  if (resumes) {
    // The agent's own text lands between two reads of one subagent, so the client has to join them
    // by parent id and not by their being neighbours.
    say_now(agent, session_id, "the subagent reads on");
    // A second call id keeps this read from updating the first one.
    subagent_read(agent, session_id, "call-task-read-2", "notes.txt", "notes");
  }
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"},
               {"toolCallId", "call-task"},
               {"status", "completed"},
               {"rawOutput", "The subagent is done."},
               {"_meta", task_meta}});
  say_now(agent, session_id, "task done");
  return "end_turn";
}
}  // namespace

// The single-read form of run_task().
StopReason task(FakeAgent& agent, const std::string& session_id, Words& words) {
  return run_task(agent, session_id, words.after_first(), false);
}

// The same Task call, with the agent speaking between two reads.
StopReason subtask(FakeAgent& agent, const std::string& session_id, Words& words) {
  return run_task(agent, session_id, words.after_first(), true);
}

// Launches a workflow, optionally one that refers to an earlier run. The first word is the run id;
// the second is split again into name, earlier run and mode, so "w2" with "survey w1 resume"
// resumes w1 as w2.
StopReason workflow(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::string run_id = words.take().value_or("w1");
  std::vector<std::string> more = words_skipping_empty(words.take().value_or(""));
  std::string name = more.size() > 0 ? more[0] : "survey";
  std::optional<std::string> earlier = more.size() > 1 ? std::optional(more[1]) : std::nullopt;
  // A mode needs a third word, so it cannot be set without an earlier run.
  std::optional<std::string> mode = more.size() > 2 ? std::optional(more[2]) : std::nullopt;

  std::string folder = std::string(kDemoFolder) + session_id;
  // Empty without an earlier run; both uses below depend on there being one. Name "survey" and run
  // "w1" give a path ending in "/workflows/scripts/survey-w1.js".
  std::string script_path = earlier ? folder + "/workflows/scripts/" + name + "-" + *earlier + ".js" : "";
  Json meta = claude_code_meta({{"toolName", "Workflow"}});
  Json raw_input;
  // Resuming names the script file and the run; otherwise, even with an earlier run in another
  // mode, the script text itself is sent.
  if (earlier && mode == "resume") {
    raw_input = {{"scriptPath", script_path}, {"resumeFromRunId", *earlier}};
  } else {
    raw_input = {{"script", "export const meta = { name: '" + name + "', description: 'x' }"}};
  }
  // Derived from the run id, so workflows started with different ids have separate tool calls.
  std::string call_id = "call-" + run_id;
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", call_id},
               {"title", "Workflow"},
               {"kind", "other"},
               {"status", "pending"},
               {"rawInput", raw_input},
               {"_meta", meta}});
  // The client gets these details as lines of plain text, so labels and line breaks matter to
  // whoever parses them.
  std::string launch = "Workflow launched in background. Task ID: " + run_id + "\nSummary: Survey every gauge";
  if (earlier) {
    // Mode "idonly" leaves the transcript folder out while the script file and run id remain.
    if (mode != "idonly") launch += "\nTranscript dir: " + folder + "/subagents/workflows/" + *earlier;
    // The run id given here is the earlier one, while the task id above is the new one: "w2" with
    // "survey w1" reports task w2 and run w1.
    launch += "\nScript file: " + script_path + "\nRun ID: " + *earlier;
  }
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"},
               {"toolCallId", call_id},
               {"status", "completed"},
               {"_meta", meta},
               {"content", Json::array({{{"type", "content"},
                                          {"content", {{"type", "text"}, {"text", launch}}}}})}});
  say_now(agent, session_id, "started");
  return "end_turn";
}

}  // namespace cv::agent::fake
