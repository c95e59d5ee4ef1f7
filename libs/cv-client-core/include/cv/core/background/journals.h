// Following a background workflow of the Claude agent through the files the
// agent keeps in its configuration folder (CLAUDE_CONFIG_DIR, else
// ~/.claude): the workflow's journal of agents, one transcript per agent and
// the state file that says when it is over. Read only, incrementally: each
// call reads what was appended since the last one.
// A WorkflowRun is changed by one thread at a time (the caller holds its
// stream's "workflows lock"); the folder override has its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace cv::core::workflows {

// Read position in a file that only grows by appended lines.
struct JournalTail {
  std::string pending;  // the end of the file after its last line break
  std::uint64_t offset = 0;
  std::uint64_t modified_ms = 0;  // when the file last changed; 0 until known
};

struct WorkflowAgent {
  std::string id;
  std::string label;
  JournalTail transcript;
  std::optional<std::string> phase;
  std::optional<std::string> doing;  // the latest tool use, in words
  std::uint32_t tool_calls = 0;
  bool ended = false;
  bool read_done = false;  // its transcript was read for the last time
};

struct WorkflowRun {
  bool tried = false;
  std::uint64_t tried_ms = 0;
  std::string task_id;
  std::string name;
  std::string summary;
  std::string call;
  std::string turn;
  std::string session;
  std::vector<std::filesystem::path> candidates;
  std::vector<WorkflowAgent> agents;
  JournalTail journal;
  std::optional<std::string> run_id;
  std::optional<std::string> project;
  std::optional<std::filesystem::path> session_dir;
  std::optional<std::filesystem::path> workflow_dir;
  std::optional<std::string> model;
  std::uint64_t ended_ms = 0;
  std::optional<std::string> status;  // "completed", "failed" or "cancelled" once over
  std::optional<std::uint32_t> tool_calls;
  std::uint64_t started_ms = 0;
  std::uint64_t state_modified_ms = 0;
  std::uint64_t state_size = 0;
  bool followed = false;  // rebuilt from a followed stream's stored launch
};

// What a state file says once the workflow is over.
struct WorkflowEnd {
  std::optional<std::string> model;
  std::optional<std::uint32_t> tool_calls;
  std::string status;
  std::uint64_t modified_ms = 0;
};

// Advances the run as far as the agent's files allow: finds its folder
// (throttled to one attempt per 2 s), reads new journal and transcript lines
// and looks for its end in the state file. `claimed` holds the workflow
// folders other runs of the same list have found. Never fails.
void read_journals(WorkflowRun& run, const std::vector<std::filesystem::path>& claimed, std::uint64_t now_ms);

// The complete, non-empty lines appended to the file since the tail's last
// call, in file order; a file that shrank is read again from the start.
std::vector<std::string> read_new_lines(JournalTail& tail, const std::filesystem::path& path);

// The end a state file gives for `task_id`; none while it still runs or when
// the file is about another task.
std::optional<WorkflowEnd> read_state(const nlohmann::json& value, const std::string& task_id,
                                      std::uint64_t modified_ms);

std::optional<std::uint64_t> modified_ms(const std::filesystem::path& path);
// The birth time where the file system keeps one, else the modification time.
std::optional<std::uint64_t> created_ms(const std::filesystem::path& path);

// Replaces the environment's configuration folder (none: back to the
// environment). The program never sets it; tests may.
void set_claude_dir_override(std::optional<std::filesystem::path> dir);

}  // namespace cv::core::workflows
