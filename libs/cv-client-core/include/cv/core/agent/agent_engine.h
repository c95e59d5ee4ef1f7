// AgentEngine: gives every stream its coding agent. One Slot per stream with
// its session, state and prompt queue; prompts run as turns on "agent-turn"
// threads from TurnStart to TurnEnd, with snapshots of the stream's folder
// before and after. Built once by the desktop program and shared; every
// operation may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cv/agent/client.h"
#include "cv/agent/update.h"
#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/background_work.h"
#include "cv/core/agent/ports.h"
#include "cv/core/agent/run_error.h"
#include "cv/core/agent/session_view.h"
#include "cv/core/agent/turn_features.h"
#include "cv/core/features/edit.h"
#include "cv/core/agent/turn_handler.h"
#include "cv/core/agent/undo.h"
#include "cv/core/agent/detours.h"
#include "cv/core/agent/system_turns.h"
#include "cv/git/repo.h"
#include "cv/core/background/watch.h"
#include "cv/git/snapshot.h"
#include "cv/model/turn_records.h"

namespace cv::core::mcp {
class Endpoint;
}

namespace cv::core::agent {

// What the step before a turn found: the start snapshot, HEAD, the branch
// and the git error that kept the snapshot from being taken.
struct BeforeTurn {
  std::optional<cv::git::Snapshot> snapshot;
  std::optional<std::string> head;
  std::optional<std::string> branch;
  std::optional<std::string> error;
};

// What the prompt exchange gives back: the answer or the agent's error, and
// the paths the agent wrote through the handler.
struct PromptResult {
  std::optional<cv::agent::PromptOutcome> answer;
  std::optional<cv::agent::AgentError> error;
  std::set<std::string> written;
};

struct SessionInfo {
  std::string session_id;
  std::string agent_id;
  std::optional<std::string> agent_name;
  // The name the agent lists give agent_id, kept once it is removed.
  std::string listed_name;
  std::vector<cv::agent::ConfigOption> config_options;
  std::optional<cv::agent::SessionUpdate::UsageUpdate> usage;
  bool accepts_images = false;
  bool accepts_files = false;
  // The agents one could choose when the session started.
  std::vector<cv::agent::AgentSummary> agents;
};

struct Slot {
  std::shared_ptr<cv::agent::AgentClient> client;
  std::string agent;
  std::string session_id;
  // Shared with the handler: the agent's threads may still call it after
  // the slot is gone.
  std::shared_ptr<NamedMutex> session_lock = std::make_shared<NamedMutex>("session lock");
  std::shared_ptr<SessionInfo> session;
  std::shared_ptr<TurnHandler> handler;
  std::atomic<bool> instructions_given{false};
  std::atomic<bool> working{false};
  std::atomic<bool> cancel_requested{false};
  // The agent goes first, so that it stops calling in as soon as it can.
  ~Slot() { client.reset(); }
};

enum class Delivery { Steered, Queued, Started };
// "steered", "queued", "started".
const char* delivery_text(Delivery d);

struct QueuedMessage {
  std::string text;
  std::vector<AttachmentInput> attachments;
};

// Unicode white space trimmed from both ends, cut at character boundaries.
std::string trim_unicode(std::string_view text);
std::string stop_reason_text(const cv::agent::StopReason& reason);
// The paths a turn's end snapshot left out, as its TurnEnd records them;
// none without a snapshot.
std::vector<model::SkippedPath> skipped_paths(const std::optional<cv::git::Snapshot>& after);
// What a sealed TurnEnd tells the event sink's turn_finished.
TurnOutcome turn_outcome(const std::string& stream, const model::TurnEnd& end, std::uint64_t changed_files);
// Wall-clock milliseconds since 1970; 0 when the clock reads earlier.
std::uint64_t now_ms();

class AgentEngine;
// The wake callback a session's handler calls for the first update between
// turns: starts an own turn unless the engine is gone.
std::function<void()> own_turn_trigger(std::string stream, std::weak_ptr<AgentEngine> engine);

class AgentEngine : public std::enable_shared_from_this<AgentEngine> {
 public:
  // In test mode every agent is the scripted test agent, in-process.
  static std::shared_ptr<AgentEngine> create(std::shared_ptr<StreamLog> log,
                                             std::shared_ptr<EventSink> sink, bool test_mode,
                                             std::shared_ptr<AgentLauncher> launcher = {});
  // Ends every session it holds and waits for their agents' threads.
  ~AgentEngine();

  // Gives sessions the tool server and the agent plugin folder, once: a
  // second call keeps what the first set. The endpoint gets this engine's
  // event sink.
  void connect(std::shared_ptr<mcp::Endpoint> endpoint, std::optional<std::filesystem::path> plugin_folder);
  std::shared_ptr<mcp::Endpoint> endpoint() const { return endpoint_.load(); }
  std::optional<std::filesystem::path> plugin_folder() const {
    auto p = plugin_folder_.load();
    return p ? std::optional<std::filesystem::path>(*p) : std::nullopt;
  }
  // The sink and context source the engine reports to and reads from.
  std::shared_ptr<EventSink> events() const { return events_; }
  std::shared_ptr<ContextSource> context_source() const { return context_; }

  // Prompts and follow-ups.
  // Whether a prompt may go to the stream's agent now, which works in the
  // stream's checkout: not once the stream landed (its files are the
  // target's then), nor while the checkout stands on another branch. The
  // one rule for the composer, a prompt and a landing turn alike.
  Result<void, AgentRunError> may_prompt(const std::string& stream);
  // Whether what HEAD did in the checkout, standing on `current` (none for
  // a detached HEAD), is the stream's to record: a checkout on another
  // named branch than the stream's holds that branch's moves and files.
  bool moves_are_its_own(const std::string& stream, const std::optional<std::string>& current);
  Result<void, AgentRunError> prompt(const std::string& stream, const std::string& text,
                                     std::vector<AttachmentInput> attachments);
  Result<Delivery, AgentRunError> follow_up(const std::string& stream, const std::string& text,
                                            std::vector<AttachmentInput> attachments);
  // True when the agent took the message into its running turn.
  Result<bool, AgentRunError> steer(const std::shared_ptr<Slot>& slot, const std::string& text,
                                    const std::vector<AttachmentInput>& attachments, bool nudged);
  std::vector<std::string> queued(const std::string& stream);
  void drop_queued(const std::string& stream);
  std::optional<QueuedMessage> next_queued(const std::string& stream);
  void run_queued(const std::string& stream);

  // One whole turn on the calling thread.
  Result<TurnOutcome, AgentRunError> run_turn(const std::string& stream, const std::string& text,
                                              const std::vector<AttachmentInput>& attachments,
                                              const TurnFor& why = {});

  // Cancel and permission answers.
  Result<void, AgentRunError> cancel(const std::string& stream);
  void answer_permission(const std::string& id, const std::string& option);
  // The requests still waiting for an answer, oldest first: a page that
  // opens (or reloads) while one waits has had no event of it.
  std::vector<PermissionView> pending_permissions() const;
  void close_permissions(const std::string& stream);

  // Agent choice and options: before a session they wait as pending choices.
  Result<nlohmann::ordered_json, AgentRunError> set_agent(const std::string& stream,
                                                          const std::string& agent_id);
  // A switch's value is a boolean, a choice's a text; a running session's
  // agent judges the value itself.
  Result<nlohmann::ordered_json, AgentRunError> set_agent_option(const std::string& stream, const std::string& id,
                                                                 const cv::agent::ConfigValue& value);
  Result<std::string, AgentRunError> stream_agent_id(const std::string& stream);

  // The live session's view, else the session a new one would be (from the
  // saved profile of the stream's agent and its pending choices).
  std::optional<nlohmann::ordered_json> session_view(const std::string& stream);
  Result<nlohmann::ordered_json, AgentRunError> session_preview(const std::string& stream);
  // Pushes the stream's session record as it now reads to every page (a
  // failed read pushes nothing: the pages keep theirs).
  void tell_session(const std::string& stream);
  std::size_t working_subagents(const std::string& stream);

  bool is_busy(const std::string& stream);
  // Before the program stops: seals the agent text that turns still under
  // way have streamed but not yet recorded, so that it outlives the process.
  void keep_streamed();
  std::shared_ptr<Slot> slot(const std::string& stream);
  // Starts (or finds) the stream's session in `folder`.
  Result<std::shared_ptr<Slot>, AgentRunError> session_for(const std::string& stream,
                                                           const std::string& folder);

  // Set once at start-up, before the first turn; a second value is dropped.
  void set_context_source(std::shared_ptr<ContextSource> source) {
    if (!context_) context_ = std::move(source);
  }

  // How long an agent that ignores a cancel keeps running before it is
  // killed; ten seconds except in tests.
  void set_cancel_grace(std::chrono::milliseconds grace) { cancel_grace_ms_ = grace.count(); }
  // How far an agent's line read may go through a file, for sessions
  // started from now on; the workspace's own bound except in tests.
  void set_read_scan_limit(std::uint64_t bytes) { read_scan_bytes_ = bytes; }

  // ---- questions, saved edits, session forks and known agents ----
  // Sends the author's answers to the agent's posted questions as one
  // follow-up; the answers are recorded once it was steered, queued or
  // started. Errors: the questions' refusals, or the follow-up's.
  Result<Delivery, AgentRunError> answer_questions(const std::string& stream,
                                                   const std::vector<questions::QuestionAnswer>& answers);
  // Writes the user's edits into the stream's own checkout and records them
  // as a human edit; the saved files as read back. Refused for another
  // computer's stream, a stream without repository, a checkout on another
  // branch and while the agent works; refusals write nothing.
  Result<std::vector<edit::DiskFile>, AgentRunError> save_edits(const std::string& stream,
                                                                const std::vector<edit::FileWrite>& writes);
  // The agents a stream can choose: the scripted one in test mode, else the
  // launcher's (the built-in agents, and the added ones once the catalog's
  // folder is known). Never fails.
  std::vector<cv::agent::AgentSummary> known_agents();
  // The name the agent lists show for an agent id, else the name it had when
  // it was removed; the id when neither is known.
  std::string agent_name_of(const std::string& agent_id);
  // Removes an added agent from the catalog in `data_folder`, then ends every
  // session that runs it (its process stops at once, even mid-turn), pins the
  // streams it ran to it so that their next prompt asks for another agent,
  // keeps its name for the lists that still show it as removed, and lets the
  // agent chosen last fall back when it was this one. An id that stays known
  // afterwards (a built-in agent, none such) changes nothing. Errors: the
  // catalog's text; nothing is stopped then.
  Result<void, std::string> remove_agent(const std::filesystem::path& data_folder, const std::string& agent_id);
  // The stream's background workflows, shared with its sessions' handlers;
  // made on first use. Never fails.
  std::shared_ptr<WorkflowList> followed(const std::string& stream);
  // Before a turn of the user's (not while a detour is done again): folds
  // the stream's last turn away when it stopped and `text` repeats its
  // prompt. Its failures are dropped.
  void resend_stopped(const std::string& stream, const std::string& text);
  StreamLog& log() { return *log_; }

  // Sealing and the snapshots of a turn.
  Result<void, AgentRunError> seal_now(const std::string& stream, const model::Kind& kind,
                                       model::Bytes payload, const model::TxnId& txn);
  BeforeTurn snapshot_before_turn(const std::string& stream, const cv::git::Repo* repo,
                                  const std::string& turn_id, const model::TxnId& txn);
  // The end snapshot (taken now, or the given one, which the ref moves to)
  // and the number of FileChange events sealed.
  Result<std::pair<cv::git::Snapshot, std::uint64_t>, AgentRunError> record_changes(
      const std::string& stream, const cv::git::Repo& repo, const cv::git::Snapshot& before,
      const std::string& turn_id, const model::TxnId& txn, const std::set<std::string>& written,
      const std::optional<cv::git::Snapshot>& given_after = std::nullopt);
  Result<void, AgentRunError> record_human_edit(const std::string& stream, const cv::git::Repo& repo,
                                                const cv::git::Oid& before,
                                                const cv::git::Snapshot& after,
                                                const std::optional<cv::git::Oid>& from,
                                                const std::optional<cv::git::Oid>& to,
                                                const model::TxnId& txn,
                                                const std::vector<std::string>& written);

  // ---- undo, detours and folding, own turns, request and check turns ----
  // Puts the stream's folder back to before its last finished turn, seals
  // TurnReverted and ends the session. Errors: Busy, SubagentsWorking,
  // "there is no finished turn to undo", the author refusal, git errors.
  Result<TurnUndone, AgentRunError> undo_turn(const std::string& stream);
  // The stream's checkout, opened, when an undo may change it (none for a
  // stream without one); refused for another user's stream, once landed
  // and while the checkout is on another branch. Writes nothing.
  Result<std::optional<cv::git::Repo>, AgentRunError> undo_checkout(const std::string& stream);
  // Undoes a detour that ends the stream and sends its first prompt again,
  // with a note of what the attempt showed (and, with `pitfalls`, what to
  // try and avoid, asked of the summarizer).
  Result<void, AgentRunError> redo_detour(const std::string& stream, const std::string& detour, bool pitfalls);
  // What would refuse the redo of a detour of `turns` before anything is
  // undone: Busy, the author refusal, a detour that does not end the
  // stream, one without a prompt, subagents at work, and undo_checkout's
  // refusals. The prompt to send again. Writes nothing.
  Result<std::string, AgentRunError> redo_refusal(const std::string& stream, const std::vector<std::string>& turns);
  // Folds the turns into a detour; without a lesson the summarizer writes
  // it. With `redo`, the fold is to be done again at once: what would
  // refuse that redo refuses the fold first, before the summarizer is
  // asked and before anything is recorded.
  Result<DetourRecord, AgentRunError> fold_summary(const std::string& stream, const std::vector<std::string>& turns,
                                                   const std::optional<std::string>& lesson, bool redo = false);
  // The turn driver takes the redo entry (detour id, note) at a turn's start.
  std::optional<std::pair<std::string, std::string>> take_redoing(const std::string& stream);
  // Over the shared Engine; none for a stream log that is not the Engine's.
  std::shared_ptr<DetourFeatures> detour_features();

  // Own turns: the agent's work between turns, recorded as a turn without a
  // prompt on an "agent-own-turn" thread.
  void spawn_own_turn(const std::string& stream);
  void own_turn(const std::string& stream);
  bool own_turn_running(const std::string& stream);
  // How long the agent must be quiet before its own turn ends; 8 s except
  // in tests.
  void set_own_turn_quiet(std::chrono::milliseconds quiet) { own_turn_quiet_ms_ = quiet.count(); }
  // A pause between an own turn's taking the slot and its first record;
  // none except in tests, which use it to meet a prompt in that moment.
  void set_own_turn_start_pause(std::chrono::milliseconds pause) { own_turn_start_pause_ms_ = pause.count(); }

  // Request turns: the author's pending questions are picked up by
  // themselves after a change or a turn's end; any pending request is sent
  // with send_request (errors: Busy, RequestGone).
  void pick_up_requests(const std::string& stream);
  // The checkout is on the stream's branch: a question that waited while it
  // was not is picked up on the one "agent-pickup" thread, so that the
  // caller (the watch thread) never waits on the engine lock; the thread
  // takes the streams given it one after another and ends once none is
  // left (at start every stream comes at once). Any thread.
  void checkout_on_branch(const std::string& stream);
  Result<void, AgentRunError> send_request(const std::string& stream, const std::string& request);
  void spawn_request_thread(const std::string& stream, TeammateRequest request);
  void request_thread(const std::string& stream, const TeammateRequest& request);
  // A question kept waiting off the branch: the asker is told where the
  // checkout stands, once per place.
  void tell_wait(const std::string& stream, const TeammateRequest& request, const AgentRunError& why);
  // Whether this computer is the one the stream was made on, which alone
  // takes teammates' requests up. Engine lock held.
  bool answers_here_locked(const std::string& stream) const;
  // The checkout is back while another turn runs: each question that said
  // why it waited now waits for the agent, and its asker reads so.
  void tell_busy(const std::string& stream);
  Result<TurnOutcome, AgentRunError> request_turn(const std::string& stream, const TeammateRequest& request);
  // Check turns: start_check returns once the "agent-check" thread runs
  // (Busy: nothing started); check_turn returns once the verdict is sealed.
  Result<void, AgentRunError> start_check(const std::string& stream, CheckJob job);
  void check_thread(const std::string& stream, const CheckJob& job);
  Result<TurnOutcome, AgentRunError> check_turn(const std::string& stream, const CheckJob& job);
  // Whether a check job's own session runs for the stream; its end.
  bool checking(const std::string& stream);
  void end_checking(const std::string& stream);
  // Set once by the checks; until then JobChecks.
  void set_checks(std::shared_ptr<CheckFeatures> checks);
  std::shared_ptr<CheckFeatures> checks();
  std::shared_ptr<RequestFeatures> request_features();

  // ---- background processes, wake-ups, settling, stop and removal ----
  // A copy of the stream's processes believed to run.
  std::vector<background::BackgroundTask> background_tasks(const std::string& stream);
  // At a turn's end: keeps the recorded processes that still run, adds what
  // the turn left running, and stores the list.
  void after_turn_processes(const std::string& stream, background::Watcher watcher,
                            std::uint64_t turn_start_ms, const std::string& turn_id);
  // Starts the stream's "agent-background" watcher when it has processes
  // and none runs; the agent is woken when they have all ended.
  void watch_background(const std::string& stream);
  // True while the agent still has something going on in the background.
  bool wake_state(const std::string& stream);
  // Body of "agent-resume": the processes recorded before the last close.
  void resume_background();
  // Moves questions left open to the stream once the agent is idle, now or
  // from an "agent-questions" thread.
  void settle(const std::string& stream);
  bool question_check(const std::string& stream, bool& idle);
  // Takes the stream's armed wake-up (the turn driver, at a turn's start).
  std::optional<WakeUp> take_wake_up(const std::string& stream);
  // Ends the session, followed runs, processes, wake-up and queue.
  void stop_stream(const std::string& stream, std::vector<background::BackgroundTask> more);
  Result<remove::StreamRemoval, AgentRunError> remove_stream(const std::string& stream);

  // ---- activity and runs ----
  // What the agent does now; never fails.
  AgentActivity activity(const std::string& stream);
  // The stream's live subagent and workflow runs as RunView records; the
  // workflows are read again first. Without a slot, refresh_followed makes
  // the stream's followed entry from its record when it has none yet.
  nlohmann::ordered_json runs(const std::string& stream, const std::shared_ptr<Slot>& slot, bool refresh_followed);

  // ---- nudges ----
  // Quiet time before the nudge; ten minutes except in tests.
  void set_idle_limit(std::chrono::milliseconds limit) { work_.idle_limit_ms = static_cast<std::uint64_t>(limit.count()); }
  std::uint64_t idle_limit_ms() const { return work_.idle_limit_ms.load(); }
  // Whether a permission request of the stream waits for the user, and
  // whether its agent's posted questions are still open.
  bool permission_waiting(const std::string& stream);
  Result<bool, std::string> questions_open(const std::string& stream);
  // Records the questions still open as moved into the stream's newest turn
  // (no turn under way); how many it moved.
  Result<std::uint64_t, std::string> move_open_questions(const std::string& stream);
  // Period of the background watcher and the question settling (2 s).
  void set_background_period(std::chrono::milliseconds p) { work_.period_ms = static_cast<std::uint64_t>(p.count()); }
  // The prompt exchange: send_prompt with the "agent-quiet" watchdog beside it.
  PromptResult prompt_with_nudge(const std::shared_ptr<Slot>& slot, const std::string& stream,
                                 const std::string& turn_id, const model::TxnId& txn,
                                 const std::vector<cv::agent::PromptBlock>& blocks,
                                 background::Watcher* watcher);

  // ---- summaries, handoffs and the summarizer's commands ----
  // create() with the "summaries" thread, which writes every finished
  // turn's Annotation lines.
  static std::shared_ptr<AgentEngine> start_summaries(std::shared_ptr<StreamLog> log,
                                                      std::shared_ptr<EventSink> sink, bool test_mode,
                                                      std::shared_ptr<AgentLauncher> launcher = {});
  // Hands a finished turn to the summaries thread when it runs.
  void queue_summary(const std::string& stream, const std::string& turn);
  // The next_step command: the new step's stream list entry as JSON.
  Result<StreamSummary, AgentRunError> prepare_next_step(const std::string& stream,
                                                         const std::optional<std::string>& title, bool summary,
                                                         const std::optional<std::string>& agent);
  // NotSetUp or CannotRun unless the agent is one of those one can choose.
  Result<void, AgentRunError> agent_choosable(const std::string& agent_id);
  // Waits (at most `limit`) while the stream's handoff summary is written.
  void wait_prepared(const std::string& stream, std::chrono::milliseconds limit);
  Result<std::string, AgentRunError> explain_change(const std::string& stream, const std::string& target,
                                                    const std::string& question);
  Result<std::string, AgentRunError> compress(const std::string& stream);
  Result<StreamSummary, AgentRunError> new_stream_from(const std::string& stream, const std::string& workspace);
  Result<nlohmann::ordered_json, AgentRunError> stream_agents(const std::string& stream);
  summarizer::Summarizer& summaries_summarizer();
  summarizer::Summarizer& explain_summarizer();
  EngineFacts& facts();

 private:
  // The stream's recorded background tasks, written to its meta key.
  void save_background(const std::string& stream, const std::vector<background::BackgroundTask>& tasks);
  // Takes the stream's slot out (only when it is `only`, if given); the
  // caller lets it go after the lock, as an agent's end waits for its threads.
  std::shared_ptr<Slot> take_slot(const std::string& stream, const Slot* only = nullptr);
  // The steps of snapshot_before_turn up to its first failure.
  Result<BeforeTurn, AgentRunError> snapshot_and_head_moves(const std::string& stream, const cv::git::Repo& repo,
                                                            const std::string& turn_id, const model::TxnId& txn);
  AgentEngine() = default;
  // An isolated session (a check job's) never resumes and has no own turns.
  Result<std::shared_ptr<Slot>, AgentRunError> start_session(const std::string& stream,
                                                             const std::string& folder, bool isolated = false);
  void turn_thread(std::string stream, std::string text, std::vector<AttachmentInput> attachments,
                   model::TxnId taken);
  // The log's error for a stream it does not hold.
  Result<void, AgentRunError> held_stream(const std::string& stream);
  // Keeps a prompt as the stream's taken prompt, on disk, under a new turn
  // id; Busy when the stream holds one already.
  Result<model::TxnId, AgentRunError> take_prompt(const std::string& stream, const std::string& text,
                                                  const std::vector<AttachmentInput>& attachments);
  // Writes the stream's queue as it is now to its setting (none when it is
  // empty). Called under queued_record_lock_, which keeps the queue and its
  // setting changing in step.
  Result<void, AgentRunError> keep_queued(const std::string& stream);
  NamedMutex queued_record_lock_{"queued record lock"};
  // Prompts answered for whose turn has not recorded them yet, by the id
  // their turn takes: their streams count as busy meanwhile.
  bool prompt_taken(const std::string& stream);
  // Drops the stream's taken prompt and its setting when it is still
  // `txn`'s: by then the stream may hold the next prompt, which is not
  // this turn's to drop.
  Result<void, AgentRunError> let_go_taken(const std::string& stream, const model::TxnId& txn);
  // Sets the slot's working flag and clears or keeps its cancel in one step
  // under the lock a cancel keeps its cancel under: a cancel kept while the
  // turn's taken prompt waited stops the turn, and a later one finds the
  // turn's slot working. False when the slot was working already.
  // Opens a turn of the user's, an own turn of the agent yielding to it
  // first (within 60 s); false when other work holds the slot.
  bool open_turn(Slot& slot, const std::string& stream, bool taken);
  // Guards taken_ and taken_cancelled_.
  NamedMutex taken_lock_{"taken lock"};
  std::map<std::string, model::TxnId> taken_;
  // A cancel that came while the prompt waited for its turn to begin.
  std::set<std::string> taken_cancelled_;
  // Ends an open turn that failed with its error; when the store refuses
  // that too, the end is kept and tried again every few seconds until it is
  // written, and the stream's next turn writes it first.
  void end_failed_turn(const std::string& stream, const std::string& turn_id, const model::TxnId& txn,
                       const std::string& error);
  // Writes the kept ends of the stream's failed turns, oldest first.
  Result<void, AgentRunError> close_unclosed(const std::string& stream);
  // Writes what it can of every stream's kept ends; false while some stay.
  bool retry_unclosed();
  NamedMutex unclosed_lock_{"unclosed lock"};
  std::map<std::string, std::vector<std::pair<model::TurnEnd, model::TxnId>>> unclosed_;
  // Whether the thread that tries the kept ends again runs; under unclosed_lock_.
  bool retrying_unclosed_ = false;
  PromptResult send_prompt(const std::shared_ptr<Slot>& slot, const std::string& stream,
                           const std::string& turn_id, const model::TxnId& txn,
                           const std::vector<cv::agent::PromptBlock>& blocks);
  std::vector<model::ConfigChoice> pending_options(const std::string& stream);
  std::vector<model::ConfigChoice> config_to_apply(const std::string& stream,
                                                   const std::optional<model::TurnStart>& last);
  Result<bool, AgentRunError> apply_choice(Slot& slot, const model::ConfigChoice& choice);
  std::string profile_key(const std::string& agent_id) const;
  cv::agent::Profile saved_profile(const std::string& agent_id);

  // ---- questions, saved edits, session forks and known agents ----
  // Built with the engine: EngineFeatures over an EngineLog, else none.
  std::shared_ptr<TurnFeatures> features_;
  NamedMutex followed_lock_{"followed lock"};
  std::map<std::string, std::shared_ptr<WorkflowList>> followed_;
  static std::shared_ptr<TurnFeatures> features_for(const std::shared_ptr<StreamLog>& log);
  // Whether a detour of the stream is being done again (its redo entry waits).
  bool redo_pending(const std::string& stream);
  // Before a turn: forks the session when its last turns were undone or
  // folded, and drops the slot so that the turn resumes the fork.
  void fork_before_turn(const std::string& stream, const std::string& folder);
  // The session a new slot resumes: a pending fork, else the last turn's
  // session unless it is stale, a relayed one or another agent's.
  std::optional<std::string> resume_candidate(const std::string& stream, const std::optional<model::TurnStart>& last,
                                              const std::vector<std::string>& stale,
                                              const std::optional<std::string>& agent_name);

  // ---- undo, detours and folding, own turns, request and check turns ----
  NamedMutex redoing_lock_{"redoing lock"};
  std::map<std::string, std::pair<std::string, std::string>> redoing_;
  std::atomic<std::int64_t> own_turn_quiet_ms_{8000};
  std::atomic<std::int64_t> own_turn_start_pause_ms_{0};
  NamedMutex tried_lock_{"tried lock"};
  std::set<std::string> tried_;
  // Streams whose question waits for the checkout to be back on their
  // branch, under "tried lock".
  std::set<std::string> off_branch_;
  // Streams whose checkout this run has seen on their branch.
  std::set<std::string> seen_on_branch_;
  // Streams for the "agent-pickup" thread, in the order given, and whether
  // it runs; under "tried lock".
  std::deque<std::string> pickups_;
  bool pickup_running_ = false;
  void pickup_thread();
  NamedMutex checking_lock_{"checking lock"};
  std::map<std::string, std::shared_ptr<Slot>> checking_;
  // A check turn's body, while the stream counts as checking.
  Result<TurnOutcome, AgentRunError> check_job(const std::string& stream, const CheckJob& job);
  // Streams whose check job runs, from its start until its verdict is
  // recorded (under "checking lock"): its turn's session ends before that.
  std::set<std::string> check_jobs_;
  std::shared_ptr<CheckFeatures> checks_;

  std::weak_ptr<AgentEngine> me_;
  std::atomic<std::shared_ptr<mcp::Endpoint>> endpoint_;
  std::atomic<std::shared_ptr<const std::filesystem::path>> plugin_folder_;
  // What a new or resumed session of `agent_id` is given: the tool server's
  // entry and, for "claude", the instructions and the plugin folders.
  cv::agent::SessionAddOns session_add_ons(const std::string& stream, const std::string& agent_id);
  std::shared_ptr<StreamLog> log_;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<AgentLauncher> launcher_;
  std::shared_ptr<ContextSource> context_;
  NamedMutex slots_lock_{"slots lock"};
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  // Held while an agent is removed and while a started session is kept, so
  // that a session of an agent removed while it started is never kept.
  NamedMutex removal_lock_{"removal lock"};
  std::atomic<std::uint64_t> removals_{0};
  // Whether `agent_id` is among the agents one can choose now.
  bool agent_known(const std::string& agent_id);
  NamedMutex starting_lock_{"starting lock"};
  std::map<std::string, std::shared_ptr<NamedMutex>> starting_;
  // What a stream's agent waits for while it starts, in words, for the
  // activity view; set by the session start and taken away when it ends.
  NamedMutex start_notes_lock_{"start notes lock"};
  std::map<std::string, std::string> start_notes_;
  void note_start(const std::string& stream, std::optional<std::string> note);
  std::shared_ptr<Permissions> permissions_ = std::make_shared<Permissions>();
  NamedMutex queued_lock_{"queued lock"};
  std::map<std::string, std::vector<QueuedMessage>> queued_;
  cv::git::SnapshotOptions snapshot_options_ = cv::git::SnapshotOptions::defaults();
  bool test_mode_ = false;
  std::atomic<std::int64_t> cancel_grace_ms_{10000};
  std::atomic<std::uint64_t> read_scan_bytes_{cv::agent::workspace::kMaxScanBytes};
  // Background work, wake-ups, handoffs and summaries (background_work.h).
  BackgroundWork work_;
  void background_watch(std::string stream);
  void questions_thread(std::string stream);
  void step_summary_thread(std::string from, std::string from_title, std::string to);
  void make_work();
};

}  // namespace cv::core::agent
