// TurnHandler: the agent engine's ClientHandler for one session. It turns the
// agent's session updates into sealed events of the turn under way (messages,
// thoughts, tool calls and results), serves file reads and writes inside the
// stream's folder, and takes permission requests to the user and back.
// Called on the agent client's reader and request threads; thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/agent/handler.h"
#include "cv/agent/workspace.h"
#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/ports.h"
#include "cv/core/agent/workflow_runs.h"
#include "cv/model/ids.h"

namespace cv::core::agent {

struct SessionInfo;

// A permission request waiting for the user: what the page was told of it,
// its stream among it (told again to a page that opens while it waits), its
// place in arrival order, and its answer cell.
struct PendingPermission {
  PermissionView view;
  std::uint64_t order = 0;
  struct Cell {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> option;
  };
  std::shared_ptr<Cell> answer;
};
struct Permissions {
  NamedMutex lock{"permissions lock"};
  std::map<std::string, PendingPermission> pending;
  std::uint64_t arrived = 0;
};

// A tool call of the turn that has not finished yet.
struct OpenCall {
  std::string title;
  std::optional<std::string> kind;
  std::optional<std::string> tool_name;
  std::optional<std::string> parent_call;
  std::optional<nlohmann::json> raw_input;
  std::vector<nlohmann::json> content;
  // For each diff the agent sent without its old text: the file's text when
  // the diff first came (none: there was no such file), the before-state
  // its record then carries.
  std::map<std::string, std::optional<std::string>> before;
};

// A subagent the agent started in this session, from its spawn to its end.
struct SubagentRun {
  std::string session_id;
  std::string name;
  std::string task;
  std::string call_id;  // "agent:" + its session id
  std::string turn_id;
  std::string text;     // what it said, up to 4 KiB
  std::optional<std::string> parent_call;
  std::optional<std::string> doing;
  std::optional<std::pair<std::uint64_t, std::string>> end;  // when, and its state
  std::uint64_t started_ms = 0;
  std::uint64_t heard_ms = 0;
  std::uint32_t tool_calls = 0;
};

struct TurnState {
  std::string turn_id;
  model::TxnId txn;
  std::set<std::string> written;
  // Paths of the diffs of edit calls that completed: the agent reported
  // writing them, though not through us. They join `written` at the end.
  std::set<std::string> reported;
  std::uint32_t block = 0;
  // Agent text not yet sealed; open (possibly empty) once a chunk came.
  std::optional<std::string> message;
  bool message_is_thought = false;
  std::unordered_map<std::string, OpenCall> open_calls;
  bool answers_question = false;  // writes refused, permissions rejected
  // Set when the turn ends or is cancelled: the agent's reads of the turn
  // still under way stop.
  std::shared_ptr<std::atomic<bool>> reads_stopped = std::make_shared<std::atomic<bool>>(false);
};

class TurnHandler final : public cv::agent::ClientHandler {
 public:
  TurnHandler(std::string stream, std::string root, StreamLog& log, EventSink& sink,
              std::shared_ptr<Permissions> permissions, std::shared_ptr<SessionInfo> session,
              std::shared_ptr<NamedMutex> session_lock, bool relayed = false);

  void on_update(const std::string& session_id, cv::agent::SessionUpdate update) override;
  Result<std::string, std::string> read_text_file(const cv::agent::ReadTextFile& request) override;
  Result<void, std::string> write_text_file(const cv::agent::WriteTextFile& request) override;
  std::optional<std::string> request_permission(const cv::agent::PermissionRequest& request) override;

  void begin_turn(std::string turn_id, const model::TxnId& txn);
  // A cancel: the agent's reads of the turn under way stop, and later ones
  // of the same turn are refused.
  void stop_reads();
  // How far one of the agent's line reads may go through a file; the
  // workspace's own bound except in tests.
  void set_read_scan_limit(std::uint64_t bytes) { read_scan_bytes_ = bytes; }
  // Seals the text still held and ends the turn: the paths the agent wrote.
  std::set<std::string> end_turn();
  // Seals the text still held and keeps the turn going.
  void flush();
  // A path the agent wrote (absolute, or from the folder) joins the turn's
  // written files; false for one outside the folder.
  bool note_written(const std::string& path);
  std::optional<std::string> current_turn();
  std::optional<model::TxnId> current_txn();
  std::optional<std::string> last_message_id();
  // Seals a Prompt and its Attachments into the turn under way, after the
  // agent's text so far.
  Result<void, std::string> record_prompt(model::Bytes prompt, std::vector<model::Bytes> attachments);
  const std::string& folder() const { return root_; }
  // Copies of the session's subagent runs, and how many still work.
  std::vector<SubagentRun> runs();
  std::size_t working_subagents();
  // The interface's RunView records of the subagent runs, in spawn order.
  nlohmann::ordered_json run_views();

  // ---- background workflows the session launched ----
  // The stream's shared workflow list; set once, before the agent starts.
  void set_workflows(std::shared_ptr<WorkflowList> list) { workflows_ = std::move(list); }
  // This session's workflows still running plus its subagents still working;
  // the workflows are brought up to date first.
  std::size_t working_runs();
  // Reads the workflows' journals, records the end of those that ended, and
  // gives their RunView records.
  std::vector<nlohmann::ordered_json> workflow_views();
  // Whether a workflow of this session still works or ended at or after
  // `since_ms` (as the runs were last read).
  bool workflows_active_since(std::uint64_t since_ms);

  // For the activity view and the nudge watchdog: when the agent last sent
  // anything (ms since 1970, 0 before), the nudged mark (set by the
  // watchdog, cleared by the agent's output and by a new turn), and a copy
  // of the turn's open calls (none between turns).
  std::uint64_t last_update_ms() const { return last_update_ms_.load(); }
  std::atomic<bool>& nudged() { return nudged_; }
  std::optional<std::vector<std::pair<std::string, OpenCall>>> open_calls();

  // ---- own turns and teammates' questions ----
  // Called (with no lock held) for the first update between turns; the
  // updates are held and replayed into the next turn that opens.
  void set_wake(std::function<void()> wake);
  bool has_between();
  std::atomic<bool>& wake_requested() { return wake_requested_; }
  std::atomic<bool>& own_turn_running() { return own_turn_running_; }
  std::atomic<bool>& prompt_waiting() { return prompt_waiting_; }
  std::uint64_t turn_ended_ms() const { return turn_ended_ms_.load(); }
  // The next turn that opens answers a teammate's question: read-only.
  void expect_question_turn() { question_next_ = true; }

 private:
  void flush_locked();
  void observe_locked(const std::string& session_id, cv::agent::SessionUpdate& update);
  void tool_call_locked(const cv::agent::ToolCall& call, const std::optional<std::string>& parent);
  void tool_update_locked(const cv::agent::ToolCallUpdate& update, const std::optional<std::string>& parent);
  // Notes the before-state of the call's diffs that came without old text.
  void note_before_locked(OpenCall& call) const;
  void finish_call(const std::string& id, const std::string& status,
                   const std::optional<nlohmann::json>& raw_output);
  Result<void, std::string> seal_locked(const model::Kind& kind, model::Bytes payload);
  // SendMessage calls: completed (in id order) once their conversation
  // moved on: in the same parent context but for `spare`, or addressed to
  // the subagent of that session id or name.
  void complete_calls_locked(std::vector<std::string> ids);
  void complete_messages_locked(const std::optional<std::string>& parent, const std::string& spare);
  void complete_sends_to_locked(const std::string& session_id, const std::string& name);
  // A completed "Workflow" call whose output is a launch result adds a run.
  void start_workflow_locked(const model::ToolResult& result, const std::optional<nlohmann::json>& raw_input);
  void refresh_workflows();

  std::string stream_;
  std::string root_;
  StreamLog& log_;
  EventSink& sink_;
  std::shared_ptr<Permissions> permissions_;
  std::shared_ptr<SessionInfo> session_;
  // Shared with the slot: the agent's threads may still call in after the slot is gone.
  std::shared_ptr<NamedMutex> session_lock_;
  const bool relayed_;
  NamedMutex turn_lock_{"turn lock"};
  std::optional<TurnState> turn_;
  NamedMutex runs_lock_{"runs lock"};
  std::vector<SubagentRun> runs_;
  NamedMutex message_lock_{"message lock"};
  std::optional<std::string> last_message_id_;
  std::atomic<std::uint64_t> next_permission_{0};
  std::shared_ptr<WorkflowList> workflows_ = std::make_shared<WorkflowList>();
  std::atomic<std::uint64_t> last_update_ms_{0};
  std::atomic<bool> nudged_{false};
  std::atomic<std::uint64_t> read_scan_bytes_{cv::agent::workspace::kMaxScanBytes};
  // ---- own turns and teammates' questions ----
  void hold_between(const std::string& session_id, cv::agent::SessionUpdate update);
  // A permission request between turns waits (at most 30 s) for a turn.
  void wait_for_turn();
  NamedMutex between_lock_{"between lock"};
  std::vector<std::pair<std::string, cv::agent::SessionUpdate>> between_;
  std::function<void()> wake_;
  std::atomic<bool> wake_requested_{false};
  std::atomic<bool> own_turn_running_{false};
  std::atomic<bool> prompt_waiting_{false};
  std::atomic<bool> question_next_{false};
  std::atomic<std::uint64_t> turn_ended_ms_{0};
};

}  // namespace cv::core::agent
