// The turn driver: one prompt as a whole turn, from TurnStart to TurnEnd, with
// the snapshots of the stream's folder before and after and the file changes
// between them.
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "cv/core/agent/agent_engine.h"
#include "cv/git/changes.h"
#include "cv/git/overlay_diff.h"
#include "cv/git/snapshot.h"
#include "cv/log/id.h"
#include "cv/model/commit_records.h"
#include "cv/model/prompt_records.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {

namespace ag = cv::agent;
using model::KnownKind;

namespace {
// How often ends the store refused are tried again.
constexpr std::chrono::seconds kKeptEndRetry{5};
}  // namespace

// Gives the text that run_turn stores as the stop_reason of TurnEnd. The named kinds map to fixed
// words, while Other passes on the agent's own text unchanged.
std::string stop_reason_text(const ag::StopReason& r) {
  switch (r.kind) {
    case ag::StopReason::Kind::EndTurn: return "end_turn";
    case ag::StopReason::Kind::MaxTokens: return "max_tokens";
    case ag::StopReason::Kind::MaxTurnRequests: return "max_turn_requests";
    case ag::StopReason::Kind::Refusal: return "refusal";
    case ag::StopReason::Kind::Cancelled: return "cancelled";
    case ag::StopReason::Kind::Other: return r.other;
  }
  // Reached only if kind holds a value outside the cases above. The switch has no default, so
  // without this line such a value would run off the end of the function.
  return r.other;
}

// Lists what the end snapshot left out. A path skipped because of an error carries the error's
// text; one skipped for another reason carries nullopt. Without a snapshot the list is empty.
std::vector<model::SkippedPath> skipped_paths(const std::optional<git::Snapshot>& after) {
  std::vector<model::SkippedPath> out;
  if (!after) return out;
  for (const auto& s : after->skipped) {
    std::optional<std::string> e;
    if (auto* x = std::get_if<git::SkipReason::Error>(&s.reason.value)) e = x->text;
    out.push_back({s.path, e});
  }
  return out;
}

// Built from the same TurnEnd that was sealed, so what the caller and the turn_finished event get
// agrees with the stored record. The count is passed in from record_changes.
TurnOutcome turn_outcome(const std::string& stream, const model::TurnEnd& end, std::uint64_t changed_files) {
  TurnOutcome outcome;
  outcome.stream = stream;
  outcome.turn = end.turn_id;
  outcome.skipped = end.skipped;
  outcome.stop_reason = end.stop_reason;
  outcome.error = end.error;
  outcome.changed_files = changed_files;
  return outcome;
}

// Joins two sources: token counts come with the agent's answer, context size and cost from the
// session's latest usage update. With neither, the result is nullopt, which keeps "not reported"
// apart from a count of zero. If one is missing, its fields stay at their defaults.
std::optional<model::TurnUsage> turn_usage(const std::optional<ag::TokenUsage>& answer,
                                           const std::optional<ag::SessionUpdate::UsageUpdate>& session) {
  if (!answer && !session) return std::nullopt;
  model::TurnUsage u;
  if (answer) {
    u.input_tokens = answer->input_tokens;
    u.output_tokens = answer->output_tokens;
    u.total_tokens = answer->total_tokens;
    u.cached_read_tokens = answer->cached_read_tokens;
  }
  if (session) {
    u.context_used = session->used;
    u.context_size = session->size;
    if (session->cost) {
      u.cost = session->cost->amount;
      u.currency = session->cost->currency;
    }
  }
  return u;
}

namespace {

// Each stream chains its snapshots under a ref of its own: stream "s1" has
// refs/corvane/streams/s1. The snapshots before and after a turn both move this ref.
std::string ref_of(const std::string& stream) { return "refs/corvane/streams/" + stream; }

// The value of an option as a choice: "true"/"on", or a select's value and
// the name of the choice that has it.
std::vector<model::ConfigChoice> config_choices(const std::vector<ag::ConfigOption>& options) {
  std::vector<model::ConfigChoice> out;
  for (const auto& o : options) {
    auto c = o.choice();
    out.push_back({c.id, c.name, c.value, c.label});
  }
  return out;
}

// Turns one git change into the stored form. A human edit passes nullopt for turn_id and "human"
// as source; a turn passes its id and "agent" or "process". A side without an object id leaves its
// blob unset.
model::FileChange file_change_of(const git::RawChange& c, std::optional<std::string> turn_id,
                                 std::string source) {
  model::FileChange f;
  f.turn_id = std::move(turn_id);
  f.path = c.path;
  f.old_path = c.from;
  f.op = std::string(1, git::change_letter(c.kind));
  if (c.old_oid) f.old_blob = c.old_oid->str();
  if (c.new_oid) f.new_blob = c.new_oid->str();
  f.source = std::move(source);
  return f;
}

}  // namespace

// Every record this file writes goes through here, which turns the store's error into an
// AgentRunError so that callers can pass it on with CV_TRY. Records sealed with the same txn
// belong to the same turn.
Result<void, AgentRunError> AgentEngine::seal_now(const std::string& stream, const model::Kind& kind,
                                                  model::Bytes payload, const model::TxnId& txn) {
  auto r = log_->seal(stream, kind, std::move(payload), txn);
  if (!r) return err(AgentRunError::core(r.error()));
  return Ok{};
}

// Records what changed in the folder between the last snapshot and this one, outside a turn: one
// HumanEdit, then a FileChange for each kept path. When HEAD moved, from and to are its old and
// new commits and serve to leave out what the commits brought. With both empty, every difference
// counts.
Result<void, AgentRunError> AgentEngine::record_human_edit(
    const std::string& stream, const git::Repo& repo, const git::Oid& before,
    const git::Snapshot& after, const std::optional<git::Oid>& from, const std::optional<git::Oid>& to,
    const model::TxnId& txn, const std::vector<std::string>& written) {
  auto before_tree = repo.tree_of(before.str());
  if (!before_tree) return err(AgentRunError::git(before_tree.error()));
  // Trees are compared, not commits: two snapshots with different commits can hold the same files,
  // and then there is nothing to record.
  if (*before_tree == after.tree) return Ok{};
  // moved holds paths that differ between the old and new HEAD, uncommitted those where the folder
  // differs from the new HEAD. Say a pull changes a.txt while someone edits b.txt: a.txt is in
  // moved and dropped, b.txt is only in uncommitted and kept. A path in both sets is dropped too.
  std::set<std::string> moved, uncommitted;
  if (to) {
    if (from) {
      // If from is unknown or this diff fails, moved stays empty and the test against uncommitted
      // alone decides.
      if (auto m = git::changes::diff_tree_raw(repo, from->str(), to->str())) {
        for (const auto& c : *m) {
          moved.insert(c.path);
          if (c.from) moved.insert(*c.from);
        }
      }
    }
    auto to_tree = repo.tree_of(to->str());
    if (!to_tree) return err(AgentRunError::git(to_tree.error()));
    auto u = git::overlay::changes_between(repo, to_tree->str(), after.tree.str());
    if (!u) return err(AgentRunError::git(u.error()));
    for (const auto& c : *u) {
      uncommitted.insert(c.path);
      if (c.from) uncommitted.insert(*c.from);
    }
  }
  auto all = git::overlay::changes_between(repo, before_tree->str(), after.tree.str());
  if (!all) return err(AgentRunError::git(all.error()));
  std::vector<git::RawChange> kept;
  for (const auto& c : *all) {
    if (moved.count(c.path) || (to && !uncommitted.count(c.path))) continue;
    // A rename is judged by its old path as well, so it is dropped when either side fails the
    // test.
    if (c.from && (moved.count(*c.from) || (to && !uncommitted.count(*c.from)))) continue;
    kept.push_back(c);
  }
  // When commits account for the whole difference, no HumanEdit is written either, so an edit
  // record comes with at least one FileChange.
  if (kept.empty()) return Ok{};
  model::HumanEdit edit{before.str(), after.commit.str(), written};
  CV_TRY(seal_now(stream, KnownKind::HumanEdit, model::event::encode_payload(edit), txn));
  for (const auto& c : kept)
    CV_TRY(seal_now(stream, KnownKind::FileChange,
                    model::event::encode_payload(file_change_of(c, std::nullopt, "human")), txn));
  return Ok{};
}

// Tells whether a move of HEAD should be recorded for this stream. The answer is false only when
// the checkout's branch and the stream's branch are both known and differ.
bool AgentEngine::moves_are_its_own(const std::string& stream, const std::optional<std::string>& current) {
  // A detached HEAD (a rebase of the branch stopped half-way among them)
  // and a stream read with trouble are taken as the stream's.
  if (!current) return true;
  auto place = features_->edit_place(stream);
  if (!place || !place->branch) return true;
  return *current == *place->branch;
}

// Does not fail the turn over git trouble. The error travels in BeforeTurn, and run_turn later
// adds it to the skipped texts of TurnEnd. Without a snapshot, run_turn records no file changes
// for the turn.
BeforeTurn AgentEngine::snapshot_before_turn(const std::string& stream, const git::Repo* repo,
                                             const std::string& turn_id, const model::TxnId& txn) {
  if (!repo) return {};
  auto taken = snapshot_and_head_moves(stream, *repo, turn_id, txn);
  if (taken) return std::move(*taken);
  // The turn still starts from where the checkout stands.
  BeforeTurn out;
  out.error = taken.error().text();
  if (auto head = repo->head_oid(); head && *head) out.head = (*head)->str();
  if (auto branch = repo->current_branch(); branch) out.branch = *branch;
  return out;
}

// Takes the snapshot, moves the stream's ref to it, then compares HEAD with the one stored at the
// last TurnStart. It must run before this turn's own TurnStart is sealed, or last_turn_start would
// return the current turn and no move would ever show.
Result<BeforeTurn, AgentRunError> AgentEngine::snapshot_and_head_moves(const std::string& stream,
                                                                      const git::Repo& repo,
                                                                      const std::string& turn_id,
                                                                      const model::TxnId& txn) {
  auto git_err = [](const git::GitError& e) { return err(AgentRunError::git(e)); };
  BeforeTurn out;
  const std::string ref = ref_of(stream);
  // The result has two layers: the outer one fails on a git error, the inner one is empty when the
  // stream has no snapshot yet. The same value is then the parent of the new snapshot and the old
  // value expected by update_ref.
  auto previous = repo.rev_parse_verify(ref);
  if (!previous) return git_err(previous.error());
  auto snap = git::snapshot::take(repo, snapshot_options_, *previous, "turn " + turn_id);
  if (!snap) return git_err(snap.error());
  if (auto moved = repo.update_ref(ref, snap->commit, *previous); !moved) return git_err(moved.error());
  auto head = repo.head_oid();
  if (!head) return git_err(head.error());
  if (*head) out.head = (*head)->str();
  auto branch = repo.current_branch();
  if (!branch) return git_err(branch.error());
  out.branch = *branch;
  auto last = log_->last_turn_start(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  std::optional<std::string> last_head = *last ? (*last)->head : std::nullopt;
  // On another branch neither a move nor an edit is recorded. The snapshot and the ref have
  // already advanced, though, so the next turn compares with this state.
  if (!moves_are_its_own(stream, out.branch)) {
    // Off its branch, HEAD and the files are another branch's work.
  } else if (last_head && out.head && *last_head != *out.head) {
    // A stored head that does not parse leaves from empty. HeadMoved is still sealed then, and
    // also when the log below fails, in which case its list of commits is empty.
    std::optional<git::Oid> from;
    if (auto parsed = git::Oid::parse(*last_head)) from = *parsed;
    std::vector<std::string> commits;
    if (auto log = repo.short_log(from ? std::optional<std::string_view>(from->str()) : std::nullopt,
                                  *out.head, 20))
      commits = std::move(*log);
    model::HeadMoved hm{last_head, out.head, out.branch, std::move(commits)};
    CV_TRY(seal_now(stream, KnownKind::HeadMoved, model::event::encode_payload(hm), txn));
    // A stream's first snapshot has nothing to be compared with. Dereferencing head twice is valid
    // here because out.head, tested above, was filled from it.
    if (*previous) CV_TRY(record_human_edit(stream, repo, **previous, *snap, from, **head, txn, {}));
  } else if (*previous) {
    // HEAD stands where it stood, or one of the two heads is unknown, so no commits are taken out
    // and the whole difference is a human edit.
    CV_TRY(record_human_edit(stream, repo, **previous, *snap, std::nullopt, std::nullopt, txn, {}));
  }
  out.snapshot = std::move(*snap);
  return out;
}

// Takes the snapshot at the end of the turn, moves the ref to it and seals a FileChange for each
// path that differs from the start. Returns the snapshot with the number of changes sealed. A
// caller that already has the end snapshot passes it as given_after.
Result<std::pair<git::Snapshot, std::uint64_t>, AgentRunError> AgentEngine::record_changes(
    const std::string& stream, const git::Repo& repo, const git::Snapshot& before,
    const std::string& turn_id, const model::TxnId& txn, const std::set<std::string>& written,
    const std::optional<git::Snapshot>& given_after) {
  const std::string ref = ref_of(stream);
  const std::string message = "turn " + turn_id + " end";
  auto after = given_after ? git::GitResult<git::Snapshot>(*given_after)
                           : git::snapshot::take(repo, snapshot_options_, before.commit, message);
  if (!after) return err(AgentRunError::git(after.error()));
  // The update expects the ref to stand still at before.commit. A snapshot handed in is not taken
  // again, so a refusal is final for it.
  if (auto moved = repo.update_ref(ref, after->commit, before.commit); !moved) {
    if (given_after) return err(AgentRunError::git(moved.error()));
    auto current = repo.rev_parse_verify(ref);
    if (!current) return err(AgentRunError::git(current.error()));
    // If the ref did not move, the update failed for some other reason, and a new snapshot would
    // not help.
    if (*current && **current == before.commit) return err(AgentRunError::git(moved.error()));
    // The ref moved on meanwhile (saved edits): chain after it instead.
    auto again = git::snapshot::take(repo, snapshot_options_, *current, message);
    if (!again) return err(AgentRunError::git(again.error()));
    if (auto m2 = repo.update_ref(ref, again->commit, *current); !m2)
      return err(AgentRunError::git(m2.error()));
    after = std::move(again);
  }
  // The comparison starts from the tree at the start of the turn even when the snapshot was
  // chained after a later commit, so the count covers the whole turn.
  auto changes = git::overlay::changes_between(repo, before.tree.str(), after->tree.str());
  if (!changes) return err(AgentRunError::git(changes.error()));
  std::uint64_t n = 0;
  for (const auto& c : *changes) {
    // written holds the paths the handler reported from end_turn. If the agent wrote a.cc and a
    // build it ran made a.o, the first gets "agent" and the second "process". For a rename the new
    // path decides.
    std::string source = written.count(c.path) ? "agent" : "process";
    CV_TRY(seal_now(stream, KnownKind::FileChange,
                    model::event::encode_payload(file_change_of(c, turn_id, std::move(source))), txn));
    ++n;
  }
  return std::pair{std::move(*after), n};
}

// Sends the prompt and waits for its answer. begin_turn and end_turn bracket the call, and
// end_turn hands over the written paths. The result holds either an answer or an error, not both.
PromptResult AgentEngine::send_prompt(const std::shared_ptr<Slot>& slot, const std::string& stream,
                                      const std::string& turn_id, const model::TxnId& txn,
                                      const std::vector<ag::PromptBlock>& blocks) {
  PromptResult out;
  slot->handler->begin_turn(turn_id, txn);
  // A cancel that reached the agent just before the prompt found no turn
  // to stop: once the prompt is out, it goes again.
  auto cancel_again = [&slot] {
    if (slot->cancel_requested.load()) (void)slot->client->cancel(slot->session_id);
  };
  // When a cancel came in already, nothing is sent to the agent. A Cancelled answer is made up
  // instead, so that the turn ends along the same path as one cancelled midway.
  Result<ag::PromptOutcome, ag::AgentError> answer =
      slot->cancel_requested.load()
          ? Result<ag::PromptOutcome, ag::AgentError>(ag::PromptOutcome{std::nullopt, {ag::StopReason::Kind::Cancelled, {}}})
          : slot->client->prompt(slot->session_id, blocks, cancel_again);
  // The handler's turn and open permission requests are closed before the answer is looked at, so
  // this happens for a failed prompt too.
  out.written = slot->handler->end_turn();
  close_permissions(stream);
  if (!answer) {
    ag::AgentError e = slot->client->call_error(answer.error());
    // An agent that closed or exited cannot serve another prompt, so its slot is given up. If a
    // cancel had been asked for, this counts as a cancelled turn, not as a failure.
    if (e.kind() == ag::AgentError::Kind::Closed || e.kind() == ag::AgentError::Kind::Exited) {
      (void)take_slot(stream, slot.get());
      if (slot->cancel_requested.load()) {
        out.answer = ag::PromptOutcome{std::nullopt, {ag::StopReason::Kind::Cancelled, {}}};
        return out;
      }
    }
    // A rejection with this wording is taken as an ordinary end of the turn, without usage. The
    // match is on the message text, so any other wording is reported as an error.
    if (e.kind() == ag::AgentError::Kind::Rejected &&
        e.detail().find("Claude ended the turn without returning results for tool calls") != std::string::npos) {
      out.answer = ag::PromptOutcome{std::nullopt, {ag::StopReason::Kind::EndTurn, {}}};
      return out;
    }
    out.error = e;
    return out;
  }
  out.answer = std::move(*answer);
  return out;
}

// Closes an open turn with just its id and the error. Listeners are told only once the record is
// stored.
void AgentEngine::end_failed_turn(const std::string& stream, const std::string& turn_id, const model::TxnId& txn,
                                  const std::string& error) {
  model::TurnEnd end;
  end.turn_id = turn_id;
  end.error = error;
  if (seal_now(stream, KnownKind::TurnEnd, model::event::encode_payload(end), txn)) {
    events_->stream_changed(stream);
    return;
  }
  // The store takes no write now (a full disk): the end waits until writing
  // works again, or for the stream's next turn, whichever comes first, so
  // that a stream nobody prompts again is not left open until a restart
  // calls its turn interrupted.
  {
    auto g = lock_named(unclosed_lock_);
    unclosed_[stream].push_back({std::move(end), txn});
    // unclosed_lock_ guards both the map and this flag. The flag keeps it to one retry thread,
    // which serves the ends of all streams.
    if (retrying_unclosed_) return;
    retrying_unclosed_ = true;
  }
  // The thread holds only a weak pointer while it sleeps, so it does not keep the engine alive. It
  // stops when the engine is gone or no ends are left.
  std::weak_ptr<AgentEngine> weak = weak_from_this();
  try {
    platform::start_thread("agent-kept-ends", [weak] {
      for (;;) {
        std::this_thread::sleep_for(kKeptEndRetry);
        auto self = weak.lock();
        if (!self || self->retry_unclosed()) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    // The stream's next turn still writes it.
    auto g = lock_named(unclosed_lock_);
    // No thread is running, so the flag must not stay set: the next end that is refused could then
    // not start one.
    retrying_unclosed_ = false;
  }
}

// One round of the retry thread; true means nothing is left and the thread may stop. Within a
// stream the first refusal stops the loop, which keeps its ends in order, while other streams
// still get their try.
bool AgentEngine::retry_unclosed() {
  std::vector<std::string> closed;
  bool done = false;
  {
    auto g = lock_named(unclosed_lock_);
    for (auto it = unclosed_.begin(); it != unclosed_.end();) {
      auto& ends = it->second;
      while (!ends.empty()) {
        const auto& [end, txn] = ends.front();
        if (!seal_now(it->first, KnownKind::TurnEnd, model::event::encode_payload(end), txn)) break;
        ends.erase(ends.begin());
        closed.push_back(it->first);
      }
      // A stream removed meanwhile has no turn left to close.
      if (ends.empty() || !log_->location(it->first)) {
        it = unclosed_.erase(it);
      } else {
        ++it;
      }
    }
    // The check and the flag change under one lock. An end added afterwards finds the flag cleared
    // and starts a new thread; otherwise it could be left with none.
    done = unclosed_.empty();
    if (done) retrying_unclosed_ = false;
  }
  // Listeners are called after the lock is released, so one that comes back into the engine does
  // not block on it.
  for (const auto& stream : closed) events_->stream_changed(stream);
  return done;
}

// Writes a stream's kept ends, oldest first, before its next turn. Each is erased only after it is
// stored, so a failure halfway keeps the rest and refuses the new turn. The retry flag is left
// alone: the thread finds the map empty on its next round and clears it.
Result<void, AgentRunError> AgentEngine::close_unclosed(const std::string& stream) {
  auto g = lock_named(unclosed_lock_);
  auto it = unclosed_.find(stream);
  if (it == unclosed_.end()) return Ok{};
  auto& ends = it->second;
  while (!ends.empty()) {
    CV_TRY(seal_now(stream, KnownKind::TurnEnd, model::event::encode_payload(ends.front().first), ends.front().second));
    ends.erase(ends.begin());
  }
  unclosed_.erase(it);
  return Ok{};
}

// Runs in three stretches. Up to TurnStart an error simply returns, as no turn is open. After it,
// errors go through failed, which closes the turn. Once the agent has been prompted, its own error
// and git trouble are noted in TurnEnd instead of cutting the turn short.
Result<TurnOutcome, AgentRunError> AgentEngine::run_turn(const std::string& stream,
                                                         const std::string& text,
                                                         const std::vector<AttachmentInput>& attachments,
                                                         const TurnFor& why) {
  const std::string trimmed = trim_unicode(text);
  if (trimmed.empty()) return err(AgentRunError::plain(AgentRunError::Kind::EmptyPrompt));
  // A colleague's stream is driven from its author's computer; only a check
  // of its queue candidate runs here, when this computer holds the lease.
  auto drives = log_->drives(stream);
  if (!drives) return err(AgentRunError::core(drives.error()));
  const bool own = *drives;
  if (!own && !why.checks_candidate()) return err(AgentRunError::core(CoreError::not_author().text()));
  // A stream whose branch a later step took works there, not here.
  auto taken = log_->branch_taken_by(stream);
  if (!taken) return err(AgentRunError::core(taken.error()));
  if (*taken) return err(AgentRunError::step_moved(std::move(**taken)));
  // A new step's first turn waits while its handoff summary is written.
  wait_prepared(stream, std::chrono::seconds(240));
  // The colleague's candidate is checked in the project's checkout here,
  // which is no repository of the stream: nothing is snapshotted.
  auto folder_r = own ? log_->work_folder(stream) : log_->project_checkout(stream);
  if (!folder_r) return err(AgentRunError::core(folder_r.error()));
  const std::filesystem::path folder = *folder_r;
  std::optional<git::Repo> repo;
  // Tests only that .git exists, since in a linked worktree it is a file and not a folder.
  if (own && std::filesystem::exists(folder / ".git")) {
    auto opened = git::Repo::open(folder);
    if (!opened) return err(AgentRunError::git(opened.error()));
    repo = std::move(*opened);
  }
  if (!why.check) {
    if (!redo_pending(stream)) resend_stopped(stream, trimmed);
    fork_before_turn(stream, folder.string());
  }
  // ---- a check job other than a resolution runs in a session of its own ----
  struct EndChecking {
    // Stays without an engine until this call has put its own entry in checking_. A check refused
    // as busy therefore does not end the one already running.
    AgentEngine* engine = nullptr;
    const std::string& stream;
    ~EndChecking() {
      if (engine) engine->end_checking(stream);
    }
  } end_checking_guard{nullptr, stream};
  std::shared_ptr<Slot> slot;
  if (why.isolated()) {
    // The lock is held from the test until the entry is made, across the start of the session, so
    // two checks cannot both find the stream free.
    auto g = lock_named(checking_lock_);
    auto regular = this->slot(stream);
    // A prompt taken whose turn has not begun yet counts as work under way.
    if (checking_.count(stream) || (regular && regular->working.load()) || prompt_taken(stream))
      return err(AgentRunError::plain(AgentRunError::Kind::Busy));
    CV_TRY_ASSIGN(slot, start_session(stream, folder.string(), /*isolated=*/true));
    checking_[stream] = slot;
    end_checking_guard.engine = this;
  } else {
    CV_TRY_ASSIGN(slot, session_for(stream, folder.string()));
    // Asked after session_for, so that a check which began while the session was being set up is
    // noticed.
    if (checking(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  }
  if (!open_turn(*slot, stream, why.taken != nullptr)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  // Every way out from here clears the flag.
  struct Clear {
    // Refers to the slot, so it has to be declared after the shared pointer that keeps the slot
    // alive.
    Slot& s;
    bool armed = true;
    ~Clear() {
      if (armed) s.working = false;
    }
  } clear{*slot};

  bool images = false, files = false;
  std::vector<model::ConfigChoice> config;
  {
    // Copies what is needed under the session's lock, which is released before the attachments are
    // turned into blocks.
    auto g = lock_named(*slot->session_lock);
    images = slot->session->accepts_images;
    files = slot->session->accepts_files;
    config = config_choices(slot->session->config_options);
  }
  auto parts = session::prompt_blocks(attachments, images, files);
  if (!parts) return err(AgentRunError::attachment(parts.error()));

  // What the turn leaves running is watched from its start; a failed turn
  // drops the watch, which stops it.
  std::optional<background::Watcher> watcher;
  if (std::uint32_t pid = slot->client->pid()) {
    std::vector<std::uint32_t> known;
    for (const auto& t : background_tasks(stream)) known.push_back(t.pid);
    watcher = background::start_watchers(pid, known);
  }
  const std::uint64_t turn_start_ms = now_ms();

  // An end that could not be written before goes first, ahead of what this
  // turn records: a stream has one open turn at most.
  CV_TRY(close_unclosed(stream));
  // A prompt taken earlier keeps the id it was taken under. The turn id is the same id as text,
  // which ties the turn to its records.
  model::TxnId txn = why.taken ? *why.taken : cv::id::new_txn();
  const std::string turn_id = cv::id::to_text(txn);
  BeforeTurn before = snapshot_before_turn(stream, repo ? &*repo : nullptr, turn_id, txn);

  StreamContext context;
  std::optional<std::pair<std::string, std::string>> redo;
  // A check in its own session gets neither the stream's context nor the note of a detour.
  if (!why.isolated()) {
    redo = take_redoing(stream);
    if (context_) {
      auto c = context_->stream_context(stream, slot->session_id);
      if (!c) return err(AgentRunError::core(c.error()));
      context = std::move(*c);
    }
    // The note of a detour done again goes with the context.
    if (redo) context.text = context.text ? *context.text + "\n\n" + redo->second : redo->second;
  }

  model::TurnStart start;
  start.turn_id = turn_id;
  start.agent = slot->client->agent_name().value_or("agent");
  start.agent_version = slot->client->agent_version();
  if (before.snapshot) start.snapshot_before = before.snapshot->commit.str();
  start.config = std::move(config);
  start.session = slot->session_id;
  start.resumed = context.resumed;
  start.context_through = context.through;
  start.head = before.head;
  start.branch = before.branch;
  CV_TRY(seal_now(stream, KnownKind::TurnStart, model::event::encode_payload(start), txn));
  // From here the turn is open: whatever fails ends it with that failure,
  // instead of leaving it for the next start to call interrupted.
  auto failed = [&](AgentRunError e) -> Result<TurnOutcome, AgentRunError> {
    end_failed_turn(stream, turn_id, txn, e.text());
    return err(std::move(e));
  };

  model::Prompt prompt;
  prompt.turn_id = turn_id;
  prompt.text = trimmed;
  prompt.context = context.text;
  if (why.request) {
    prompt.request = why.request->id;
    prompt.requested_by = why.request->author;
  }
  if (why.check) prompt.check = why.check->rule.name;
  if (redo) prompt.redo_of = redo->first;
  if (auto woken = take_wake_up(stream)) {
    prompt.woken_by = std::move(woken->commands);
    prompt.woken_from = std::move(woken->turn);
  }
  for (const auto& a : attachments) prompt.attachments.push_back(a.name);
  // Sealed before anything is sent, so the record holds the prompt even if the agent fails on it.
  if (auto r = seal_now(stream, KnownKind::Prompt, model::event::encode_payload(prompt), txn); !r)
    return failed(r.error());
  if (auto r = log_->meta_set("agent.pending:" + stream, std::nullopt); !r)
    return failed(AgentRunError::core(r.error()));
  if (auto r = facts().title_from_prompt(stream, trimmed, now_ms()); !r) return failed(AgentRunError::core(r.error()));

  std::vector<ag::PromptBlock> blocks;
  // exchange returns the old value, so only the first turn of a slot sends the instructions. The
  // blocks go out in a fixed order: instructions, context, framing of the request, the prompt,
  // attachments.
  if (!slot->instructions_given.exchange(true))
    blocks.push_back(ag::PromptBlock::text(
        join_instructions(instructions(stream, log_->location(stream), slot->agent, endpoint() != nullptr))));
  if (context.text) blocks.push_back(ag::PromptBlock::text(*context.text));
  if (why.request) {
    std::optional<CommentThread> thread;
    if (why.request->comment) {
      auto features = request_features();
      if (!features) return failed(AgentRunError::core("no comment " + *why.request->comment));
      auto t = features->thread(stream, *why.request->comment);
      if (!t) return failed(AgentRunError::core(t.error()));
      thread = std::move(*t);
    }
    blocks.push_back(ag::PromptBlock::text(request_framing(*why.request, thread)));
  }
  // Text from the attachments is added only to what the agent gets; the sealed Prompt keeps the
  // trimmed text alone.
  blocks.push_back(ag::PromptBlock::text(trimmed + parts->text));
  for (auto& e : parts->entries) {
    model::Attachment a{turn_id, e.name, e.mime, e.bytes};
    if (auto r = seal_now(stream, KnownKind::Attachment, model::event::encode_payload(a), txn); !r)
      return failed(r.error());
    // Tested after sealing: an attachment whose block is empty text is still on record but is not
    // sent as a block.
    if (auto* t = std::get_if<ag::PromptBlock::Text>(&e.block.block); t && t->text.empty()) continue;
    blocks.push_back(std::move(e.block));
  }
  if (why.taken) {
    // The turn holds the prompt and its attachments now; a start after a
    // stop closes it. Until here a stop leaves the next start what is missing.
    if (auto r = let_go_taken(stream, *why.taken); !r) return failed(r.error());
  }
  events_->stream_changed(stream);

  if (why.answers_question()) slot->handler->expect_question_turn();
  // A check job in its own session is not nudged: its verdict is awaited.
  PromptResult result = why.isolated() ? send_prompt(slot, stream, turn_id, txn, blocks)
                                       : prompt_with_nudge(slot, stream, turn_id, txn, blocks,
                                                           watcher ? &*watcher : nullptr);

  std::optional<std::string> git_error = before.error;
  std::optional<git::Snapshot> after;
  std::uint64_t changed = 0;
  // Without a first snapshot there is nothing to compare with. A git failure does not fail the
  // turn, and an error from the start of the turn takes precedence over one from here.
  if (repo && before.snapshot) {
    auto changes = record_changes(stream, *repo, *before.snapshot, turn_id, txn, result.written);
    if (changes) {
      after = std::move(changes->first);
      changed = changes->second;
    } else if (!git_error) {
      git_error = changes.error().text();
    }
  }
  std::optional<std::string> error;
  // An agent error goes into the ordinary TurnEnd, beside the snapshot and usage. The caller then
  // gets an outcome with error set, not a failed Result.
  if (result.error) error = result.error->text();
  if (!repo && own) {
    // A turn outside any checkout may have made the stream's pending one.
    auto taken = log_->adopt_pending_checkout(stream);
    if (!taken && !error) error = taken.error();
  }
  std::optional<ag::SessionUpdate::UsageUpdate> session_usage;
  {
    auto g = lock_named(*slot->session_lock);
    session_usage = slot->session->usage;
  }
  model::TurnEnd end;
  end.turn_id = turn_id;
  if (after) end.snapshot_after = after->commit.str();
  if (result.answer) end.stop_reason = stop_reason_text(result.answer->stop_reason);
  end.error = error;
  end.skipped = model::skipped_texts(git_error, skipped_paths(after));
  end.usage = turn_usage(result.answer ? result.answer->usage : std::nullopt, session_usage);
  end.last_message_id = slot->handler->last_message_id();
  if (auto r = seal_now(stream, KnownKind::TurnEnd, model::event::encode_payload(end), txn); !r)
    return failed(r.error());
  if (watcher) after_turn_processes(stream, std::move(*watcher), turn_start_ms, turn_id);
  events_->stream_changed(stream);
  // The flag is cleared by hand and the guard disarmed before the calls below. Should a new turn
  // open on this slot meanwhile, the guard would otherwise clear that turn's flag on return.
  clear.armed = false;
  slot->working = false;
  settle(stream);
  queue_summary(stream, turn_id);

  TurnOutcome outcome = turn_outcome(stream, end, changed);
  events_->turn_finished(outcome);
  return outcome;
}

}  // namespace cv::core::agent
