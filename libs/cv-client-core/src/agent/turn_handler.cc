// The turn handler: session updates become the turn's events; file access
// stays inside the folder; permission requests go to the user and back.
#include "cv/core/agent/turn_handler.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cv/agent/workspace.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/session_view.h"
#include "cv/model/agent_records.h"
#include "cv/model/tool_records.h"

namespace cv::core::agent {

namespace ag = cv::agent;
using model::KnownKind;

namespace {

// The text of a finished call: its raw output, else the text of its content.
std::optional<std::string> tool_result_text(const std::optional<ag::Json>& raw_output,
                                            const std::vector<ag::Json>& content) {
  // A JSON null counts as no raw output, so the text of the content is used instead.
  if (raw_output && !raw_output->is_null()) {
    if (raw_output->is_string()) return raw_output->get<std::string>();
    if (raw_output->is_object()) {
      std::string out;
      bool any = false;
      // The keys are taken in this fixed order, whatever their order in the object, and values
      // that are not strings are skipped. {"stderr":"b","stdout":"a"} gives "a", a newline, then
      // "b"; {"code":1} has none of the keys and comes out as its whole JSON.
      for (const char* key : {"stdout", "stderr", "output", "result"}) {
        auto it = raw_output->find(key);
        if (it == raw_output->end() || !it->is_string()) continue;
        if (any) out += "\n";
        out += it->get<std::string>();
        any = true;
      }
      return any ? out : raw_output->dump();
    }
    return raw_output->dump();
  }
  std::string out;
  bool any = false;
  for (const auto& c : content) {
    if (!c.is_object() || c.value("type", "") != "content") continue;
    auto inner = c.find("content");
    if (inner == c.end() || !inner->is_object() || inner->value("type", "") != "text") continue;
    auto t = inner->find("text");
    if (t == inner->end() || !t->is_string()) continue;
    if (any) out += "\n";
    out += t->get<std::string>();
    any = true;
  }
  // No text item gives none, while an item with an empty text gives an empty string; the flag
  // keeps the two apart.
  if (!any) return std::nullopt;
  return out;
}

// Passes no raw output, so only the content list supplies the text. A missing input goes to
// tool_plan as a JSON null.
std::optional<std::string> plan_text(const std::optional<std::string>& kind,
                                     const std::optional<ag::Json>& raw_input,
                                     const std::vector<ag::Json>& content) {
  std::string content_text = tool_result_text(std::nullopt, content).value_or("");
  return model::tool_plan(raw_input ? *raw_input : ag::Json(), kind, content_text);
}

}  // namespace

TurnHandler::TurnHandler(std::string stream, std::string root, StreamLog& log, EventSink& sink,
                         std::shared_ptr<Permissions> permissions,
                         std::shared_ptr<SessionInfo> session, std::shared_ptr<NamedMutex> session_lock,
                         bool relayed)
    : stream_(std::move(stream)),
      root_(std::move(root)),
      log_(log),
      sink_(sink),
      permissions_(std::move(permissions)),
      session_(std::move(session)),
      session_lock_(std::move(session_lock)),
      relayed_(relayed) {}

// Needs a turn under way and turn_lock_ held, since the event goes into the turn's own
// transaction. The sink hears of a change only once the seal has succeeded.
Result<void, std::string> TurnHandler::seal_locked(const model::Kind& kind, model::Bytes payload) {
  CV_TRY(log_.seal(stream_, kind, std::move(payload), turn_->txn));
  sink_.stream_changed(stream_);
  return Ok{};
}

// Seals the text gathered so far as one block, and does nothing without a turn or an open message.
// Callers flush before they seal another event, so that the log keeps the order in which text and
// calls arrived.
void TurnHandler::flush_locked() {
  if (!turn_ || !turn_->message) return;
  model::AgentMessage m{turn_->turn_id, turn_->block, std::move(*turn_->message)};
  turn_->message.reset();
  // A block whose seal failed is lost, but its number is used up.
  (void)seal_locked(turn_->message_is_thought ? model::Kind(KnownKind::Thought)
                                              : model::Kind(KnownKind::AgentMessage),
                    model::event::encode_payload(m));
  ++turn_->block;
}

void TurnHandler::on_update(const std::string& session_id, ag::SessionUpdate update) {
  last_update_ms_ = now_ms();
  // These four kinds leave nudged_ as it is; any other update, from the session or from a
  // subagent, clears it.
  if (!std::holds_alternative<ag::SessionUpdate::UserMessageChunk>(update.value) &&
      !std::holds_alternative<ag::SessionUpdate::ConfigOptionUpdate>(update.value) &&
      !std::holds_alternative<ag::SessionUpdate::UsageUpdate>(update.value) &&
      !std::holds_alternative<ag::SessionUpdate::Other>(update.value))
    nudged_ = false;
  // An update without a session id counts as the session's own.
  bool own_session = true;
  if (!session_id.empty()) {
    auto g = lock_named(*session_lock_);
    own_session = session_id == session_->session_id;
  }
  if (own_session) {
    if (auto* u = std::get_if<ag::SessionUpdate::UsageUpdate>(&update.value)) {
      // The view is built under session_lock_ but handed to the sink after the lock is released,
      // so the sink's work never holds up others who need the session. Usage updates end here and
      // never become turn events.
      nlohmann::ordered_json view;
      {
        auto g = lock_named(*session_lock_);
        session_->usage = *u;
        view = session::view(*session_, stream_);
      }
      // A relayed session's agent is another editor's: its page shows no session here.
      if (!relayed_) sink_.session_changed(stream_, view);
      return;
    }
    // An empty option list does not replace the known options. Such an update falls through and
    // leaves no event.
    if (auto* c = std::get_if<ag::SessionUpdate::ConfigOptionUpdate>(&update.value);
        c && !c->options.empty()) {
      nlohmann::ordered_json view;
      {
        auto g = lock_named(*session_lock_);
        session_->config_options = c->options;
        view = session::view(*session_, stream_);
      }
      if (!relayed_) sink_.session_changed(stream_, view);
      return;
    }
  }
  {
    auto g = lock_named(turn_lock_);
    if (turn_) {
      observe_locked(session_id, update);
      return;
    }
  }
  hold_between(session_id, std::move(update));
}

// ---- own turns: updates between turns ----

void TurnHandler::hold_between(const std::string& session_id, ag::SessionUpdate update) {
  using U = ag::SessionUpdate;
  // Without a wake callback the update is dropped, as no own turn could be started for it; config,
  // usage and unrecognised updates are dropped too. The callback is copied under the lock and
  // called after it is released, so it may use methods that take between_lock_.
  std::function<void()> wake;
  {
    auto b = lock_named(between_lock_);
    wake = wake_;
    if (!wake || std::holds_alternative<U::ConfigOptionUpdate>(update.value) ||
        std::holds_alternative<U::UsageUpdate>(update.value) || std::holds_alternative<U::Other>(update.value))
      return;
    between_.emplace_back(session_id, std::move(update));
  }
  // Only the caller that flips the flag from false calls wake, so a burst of updates asks for one
  // turn, not one for each update.
  if (!wake_requested_.exchange(true)) wake();
}

void TurnHandler::set_wake(std::function<void()> wake) {
  auto b = lock_named(between_lock_);
  wake_ = std::move(wake);
}

// Returns at once if no callback is set or a turn is under way. Otherwise it asks for a turn and
// polls every 20 ms for up to 30 seconds. It can return with no turn, so the caller must check
// turn_ again under the lock.
void TurnHandler::wait_for_turn() {
  std::function<void()> wake;
  {
    auto b = lock_named(between_lock_);
    wake = wake_;
  }
  if (!wake) return;
  {
    auto g = lock_named(turn_lock_);
    if (turn_) return;
  }
  // A request between turns starts an own turn and joins it.
  if (!wake_requested_.exchange(true)) wake();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      auto g = lock_named(turn_lock_);
      if (turn_) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TurnHandler::has_between() {
  auto b = lock_named(between_lock_);
  return !between_.empty();
}

namespace {

// Folds what a call or an update reports into the open call: a title only
// when it is not empty, raw input only when it is not an empty object, and
// content only when the list holds something, so that a later report that
// leaves a field out or empty keeps what was known.
void merge_call(OpenCall& c, const std::optional<std::string>& title, const std::optional<std::string>& kind,
                const std::optional<ag::Json>& raw_input, const std::vector<ag::Json>* content) {
  if (title && !title->empty()) c.title = *title;
  // Unlike the title, a kind that is present but empty still replaces the earlier one.
  if (kind) c.kind = kind;
  if (raw_input && !(raw_input->is_object() && raw_input->empty())) c.raw_input = raw_input;
  // The new list replaces the old one as a whole; items are not appended.
  if (content && !content->empty()) c.content = *content;
}

// The ToolCall event of an open call, everything from what is known of it.
model::ToolCall call_record(const std::string& turn, const std::string& id, const OpenCall& c) {
  model::ToolCall rec;
  rec.turn_id = turn;
  rec.call_id = id;
  rec.title = c.title;
  rec.tool_kind = c.kind;
  rec.input = model::tool_input_text(c.raw_input ? *c.raw_input : ag::Json());
  rec.tool_name = c.tool_name;
  rec.parent_call = c.parent_call;
  rec.plan = plan_text(c.kind, c.raw_input, c.content);
  return rec;
}

// A diff's path and whether it came with its old text; none when the item
// is no diff.
std::optional<std::pair<std::string, bool>> diff_item(const nlohmann::json& item) {
  // The path and newText must both be strings. An oldText of null counts as left out:
  // {"type":"diff","path":"a.cc","newText":"x","oldText":null} gives "a.cc" and false.
  if (!item.is_object()) return std::nullopt;
  auto type = item.find("type"), path = item.find("path"), new_text = item.find("newText");
  if (type == item.end() || *type != "diff" || path == item.end() || !path->is_string() ||
      new_text == item.end() || !new_text->is_string())
    return std::nullopt;
  auto old_text = item.find("oldText");
  return std::pair{path->get<std::string>(), old_text != item.end() && old_text->is_string()};
}

// Larger files are not read for a before-state; their diff says "new file".
constexpr std::uintmax_t kMaxBeforeBytes = 1u << 20;

}  // namespace

// Remembers what a file held before an edit whose diff lacks the old text, for finish_call to use
// later. It runs on each report of a call, because the first report may come before the file is
// changed and the last one after.
void TurnHandler::note_before_locked(OpenCall& call) const {
  namespace fs = std::filesystem;
  for (const auto& item : call.content) {
    auto diff = diff_item(item);
    // The first snapshot of a path stays, including one that says the file was missing. Reading
    // again on a later report could take the edited text for the old one.
    if (!diff || diff->second || call.before.contains(diff->first)) continue;
    auto resolved = ag::workspace::resolve(root_, diff->first);
    if (!resolved) continue;
    // A file this turn already wrote through us may hold the new text now.
    const auto rel = std::filesystem::path(*resolved).lexically_relative(root_).generic_string();
    if (turn_ && turn_->written.contains(rel)) continue;
    std::error_code ec;
    auto status = fs::status(*resolved, ec);
    // Tested before ec, because a missing file can set ec as well. The empty entry records that
    // the file did not exist, which differs from having no entry at all.
    if (status.type() == fs::file_type::not_found) {
      call.before[diff->first] = std::nullopt;
      continue;
    }
    if (ec || !fs::is_regular_file(status)) continue;
    auto size = fs::file_size(*resolved, ec);
    // The limit is 1 << 20 = 1048576 bytes, and a file of exactly that size is still read. Skipped
    // files and failed reads leave no entry, so a later report of the call tries again.
    if (ec || size > kMaxBeforeBytes) continue;
    auto text = ag::workspace::read_text_file(root_, diff->first, std::nullopt, std::nullopt);
    if (text) call.before[diff->first] = std::move(*text);
  }
}

void TurnHandler::tool_call_locked(const ag::ToolCall& v, const std::optional<std::string>& parent) {
  // Text received before the call is sealed first, so it stands ahead of the call in the log.
  flush_locked();
  // The parent passed in, which is the subagent run that sent the call, wins over one named in the
  // call itself.
  const std::optional<std::string> parent_call = parent ? parent : ag::acp::parent_tool_use_id(v);
  const std::optional<std::string> tool_name = ag::acp::tool_name(v);
  complete_messages_locked(parent_call, v.tool_call_id);
  OpenCall& open = turn_->open_calls[v.tool_call_id];
  merge_call(open, v.title, v.kind, v.raw_input, &v.content);
  note_before_locked(open);
  // The tool name and parent keep their first known value, so a later report cannot replace them.
  if (!open.tool_name) open.tool_name = tool_name;
  if (!open.parent_call) open.parent_call = parent_call;
  // The call as reported, with the input and plan known so far.
  model::ToolCall rec = call_record(turn_->turn_id, v.tool_call_id, open);
  // These four fields come from this report even where the open call knows an older value; only
  // the input and plan keep the merged state.
  rec.title = v.title;
  rec.tool_kind = v.kind;
  rec.tool_name = tool_name;
  rec.parent_call = parent_call;
  (void)seal_locked(KnownKind::ToolCall, model::event::encode_payload(rec));
  // A call can arrive already ended, in which case its result follows the call record directly.
  // finish_call erases the entry, so the reference open must not be used after it.
  if (v.status == "completed" || v.status == "failed") finish_call(v.tool_call_id, *v.status, v.raw_output);
}

void TurnHandler::tool_update_locked(const ag::ToolCallUpdate& v, const std::optional<std::string>& parent) {
  // An update of a call not seen before starts its record.
  OpenCall& c = turn_->open_calls[v.tool_call_id];
  if (!c.tool_name) c.tool_name = ag::acp::tool_name(v);
  if (!c.parent_call) c.parent_call = parent ? parent : ag::acp::parent_tool_use_id(v);
  // Copies are needed because merge_call writes through the reference c, and the comparison below
  // wants the values from before.
  const std::string title_before = c.title;
  const std::optional<ag::Json> input_before = c.raw_input;
  merge_call(c, v.title, v.kind, v.raw_input, v.content ? &*v.content : nullptr);
  note_before_locked(c);
  // A final update seals only the result, which carries the merged title and input, so no further
  // call record is written. The reference c is dead once finish_call returns.
  if (v.status && (*v.status == "completed" || *v.status == "failed")) {
    flush_locked();
    finish_call(v.tool_call_id, *v.status, v.raw_output);
    return;
  }
  // Progress that changes just the kind or content is kept in the open call but writes no event.
  if (c.title == title_before && c.raw_input == input_before) return;
  // A new title or input is recorded as the call again.
  flush_locked();
  const model::ToolCall rec = call_record(turn_->turn_id, v.tool_call_id, c);
  (void)seal_locked(KnownKind::ToolCall, model::event::encode_payload(rec));
}

// Runs with turn_lock_ held and turn_ set. The session, runs and message locks are taken inside
// it, so code that holds one of those must not go on to take turn_lock_.
void TurnHandler::observe_locked(const std::string& session_id, ag::SessionUpdate& update) {
  using U = ag::SessionUpdate;
  if (auto* spawned = std::get_if<U::SubagentSpawned>(&update.value)) {
    flush_locked();
    complete_sends_to_locked(spawned->subagent_session_id, spawned->name);
    std::optional<std::string> parent;
    {
      // If the session that spawned this subagent is itself a known run, the new one is nested
      // under that run's call. Otherwise parent stays empty and the subagent stands at the top
      // level.
      auto r = lock_named(runs_lock_);
      for (const auto& run : runs_)
        if (run.session_id == session_id) {
          parent = run.call_id;
          break;
        }
    }
    model::ToolCall rec;
    rec.turn_id = turn_->turn_id;
    // The call id is made from the session id, so a subagent session "s7" is recorded as
    // "agent:s7", and its later result and nested calls refer to that id.
    rec.call_id = "agent:" + spawned->subagent_session_id;
    rec.title = spawned->name;
    rec.tool_kind = "think";
    // The limit applies to the dumped JSON as a whole, so a very long task or prompt can leave the
    // recorded input ending in mid-JSON.
    rec.input = std::string(model::cut_to_bytes(
        nlohmann::json{{"description", spawned->task},
                       {"prompt", spawned->prompt ? nlohmann::json(*spawned->prompt) : nlohmann::json()}}
            .dump(),
        model::kMaxToolTextBytes));
    rec.tool_name = "Agent";
    rec.parent_call = parent;
    (void)seal_locked(KnownKind::ToolCall, model::event::encode_payload(rec));
    auto r = lock_named(runs_lock_);
    std::uint64_t now = now_ms();
    // The values follow the field order of SubagentRun. Start and last-heard times begin equal,
    // and the count of tool calls begins at 0.
    runs_.push_back({spawned->subagent_session_id, spawned->name, spawned->task, rec.call_id, turn_->turn_id,
                     {}, parent, std::nullopt, std::nullopt, now, now, 0});
    return;
  }
  if (auto* state = std::get_if<U::SubagentStateUpdate>(&update.value)) {
    model::ToolResult res;
    {
      auto r = lock_named(runs_lock_);
      // Only a run that has not ended matches, so a repeated state report for the same subagent
      // writes no second result.
      auto it = std::find_if(runs_.begin(), runs_.end(), [&](const SubagentRun& run) {
        return run.session_id == state->subagent_session_id && !run.end;
      });
      if (it == runs_.end()) return;
      // The run keeps the state word as reported, while the result knows just two outcomes:
      // "cancelled" shows as such in run_views but is sealed as "failed".
      it->end = std::pair{now_ms(), state->state};
      // The result belongs to the turn now under way, which may be later than the one that spawned
      // the subagent, as runs_ is kept from turn to turn.
      res.turn_id = turn_->turn_id;
      res.call_id = it->call_id;
      res.status = state->state == "completed" ? "completed" : "failed";
      if (!it->text.empty()) res.set_output(it->text);
      res.title = it->name;
      res.tool_kind = "think";
      res.tool_name = "Agent";
      res.parent_call = it->parent_call;
    }
    // runs_lock_ is released by now; what the seal needs was copied into res under it.
    flush_locked();
    complete_sends_to_locked(state->subagent_session_id, res.title.value_or(""));
    (void)seal_locked(KnownKind::ToolResult, model::event::encode_payload(res));
    return;
  }
  bool own = session_id.empty();
  if (!own) {
    auto g = lock_named(*session_lock_);
    own = session_id == session_->session_id;
  }
  if (!own) {
    // An update of one of the session's subagents.
    std::optional<std::string> run_call;
    {
      auto r = lock_named(runs_lock_);
      for (auto& run : runs_) {
        if (run.session_id != session_id) continue;
        run.heard_ms = now_ms();
        run_call = run.call_id;
        if (auto* call = std::get_if<ag::ToolCall>(&update.value)) {
          ++run.tool_calls;
          if (!call->title.empty()) run.doing = call->title;
        } else if (auto* up = std::get_if<ag::ToolCallUpdate>(&update.value); up && up->title && !up->title->empty()) {
          // The size is checked before the append, so the text can pass 4096 by part of one chunk:
          // at 4000 bytes a chunk of 500 is added whole, and at 4500 nothing more is. This text
          // becomes the output of the subagent's result.
          run.doing = *up->title;
        } else if (auto* chunk = std::get_if<U::AgentMessageChunk>(&update.value); chunk && run.text.size() < 4096) {
          run.text += chunk->text;
        }
        break;
      }
    }
    // An update from a session that is neither the own one nor a known run is dropped.
    if (!run_call) return;
    if (std::holds_alternative<U::AgentMessageChunk>(update.value) ||
        std::holds_alternative<U::AgentThoughtChunk>(update.value))
      complete_messages_locked(run_call, "");
    if (auto* call = std::get_if<ag::ToolCall>(&update.value)) tool_call_locked(*call, run_call);
    else if (auto* up = std::get_if<ag::ToolCallUpdate>(&update.value)) tool_update_locked(*up, run_call);
    // Sent even if no event was sealed, because the run's last-heard time, and perhaps its steps
    // or current activity, has changed.
    sink_.stream_changed(stream_);
    return;
  }
  // Appends to the open block and streams the piece at once. A switch between thought and message
  // seals the open block first: thoughts "a" and "b" followed by message "c" give a thought "ab"
  // in block n and start "c" in block n+1. The delta carries the same block number that the sealed
  // event will have, so the two can be matched.
  auto chunk = [&](const std::string& text, bool thought) {
    complete_messages_locked(std::nullopt, "");
    if (turn_->message && turn_->message_is_thought != thought) flush_locked();
    if (!turn_->message) {
      turn_->message.emplace();
      turn_->message_is_thought = thought;
    }
    *turn_->message += text;
    sink_.agent_delta(stream_, {{"stream", stream_},
                                {"turn", turn_->turn_id},
                                {"block", turn_->block},
                                {"thought", thought},
                                {"text", text}});
  };
  if (auto* m = std::get_if<U::AgentMessageChunk>(&update.value)) {
    // A chunk without an id leaves the last known id in place.
    if (m->message_id) {
      auto l = lock_named(message_lock_);
      last_message_id_ = m->message_id;
    }
    chunk(m->text, false);
  } else if (auto* t = std::get_if<U::AgentThoughtChunk>(&update.value)) {
    chunk(t->text, true);
  } else if (auto* call = std::get_if<ag::ToolCall>(&update.value)) {
    tool_call_locked(*call, std::nullopt);
  } else if (auto* up = std::get_if<ag::ToolCallUpdate>(&update.value)) {
    tool_update_locked(*up, std::nullopt);
  }
}

// Returns a copy, so callers can walk the runs without holding the lock while updates go on.
std::vector<SubagentRun> TurnHandler::runs() {
  auto r = lock_named(runs_lock_);
  return runs_;
}

// Builds one entry per run, ended ones included, from a copy of the list. Fields this handler has
// no value for are still written, as null, so that each entry has the same keys.
nlohmann::ordered_json TurnHandler::run_views() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& run : runs()) {
    nlohmann::ordered_json v;
    v["kind"] = "agent";
    v["name"] = run.name;
    v["task"] = run.task;
    v["state"] = run.end ? run.end->second : std::string("running");
    v["startedMs"] = run.started_ms;
    v["endedMs"] = run.end ? nlohmann::ordered_json(run.end->first) : nullptr;
    v["doing"] = run.doing ? nlohmann::ordered_json(*run.doing) : nullptr;
    v["steps"] = run.tool_calls;
    v["heardMs"] = run.heard_ms;
    v["model"] = nullptr;
    v["agents"] = nullptr;
    v["agentsDone"] = nullptr;
    v["progressUnread"] = false;
    v["call"] = run.call_id;
    v["event"] = nullptr;
    v["turn"] = run.turn_id;
    v["turnPrompt"] = nullptr;
    v["result"] = nullptr;
    out.push_back(std::move(v));
  }
  return out;
}

// Counts runs of earlier turns too, as long as no state update has ended them.
std::size_t TurnHandler::working_subagents() {
  auto r = lock_named(runs_lock_);
  return static_cast<std::size_t>(
      std::count_if(runs_.begin(), runs_.end(), [](const SubagentRun& run) { return !run.end; }));
}

void TurnHandler::finish_call(const std::string& id, const std::string& status,
                              const std::optional<ag::Json>& raw_output) {
  // A call never seen before ends with what its final report says alone.
  OpenCall c;
  // Takes the call out of the map before its result is built. The id must not be a reference to
  // the map's own key, since erase destroys that key and id is still read below.
  if (auto it = turn_->open_calls.find(id); it != turn_->open_calls.end()) {
    c = std::move(it->second);
    turn_->open_calls.erase(it);
  }
  model::ToolResult r;
  r.turn_id = turn_->turn_id;
  r.call_id = id;
  r.status = status;
  if (auto text = tool_result_text(raw_output, c.content)) r.set_output(*text);
  if (!c.title.empty()) r.title = c.title;
  r.tool_kind = c.kind;
  r.input = model::tool_input_text(c.raw_input ? *c.raw_input : ag::Json());
  for (const auto& item : c.content) {
    // A diff needs its path and new text as text; anything else is no diff.
    auto diff = diff_item(item);
    if (!diff) continue;
    model::ToolDiff d;
    d.path = diff->first;
    // diff_item has already established that newText is a string, so this get cannot fail on its
    // type.
    const std::string new_text = item["newText"].get<std::string>();
    // The reported old text comes first, then the snapshot from note_before_locked. If neither
    // exists, or the snapshot says the file was missing, old_text stays unset.
    if (diff->second) {
      d.old_text = std::string(model::cut_to_bytes(item["oldText"].get<std::string>(), model::kMaxToolTextBytes));
    } else if (auto b = c.before.find(d.path); b != c.before.end() && b->second) {
      // The agent left the old text out, but the file was there: what it
      // held when the diff came is what the edit changed.
      d.old_text = std::string(model::cut_to_bytes(*b->second, model::kMaxToolTextBytes));
    }
    d.new_text = std::string(model::cut_to_bytes(new_text, model::kMaxToolTextBytes));
    // Only a completed call counts as having changed the file. The path is stored relative to the
    // root, as note_written does, so that end_turn can merge both sets without listing a file
    // twice.
    if (status == "completed")
      if (auto resolved = ag::workspace::resolve(root_, d.path))
        turn_->reported.insert(std::filesystem::path(*resolved).lexically_relative(root_).generic_string());
    r.diffs.push_back(std::move(d));
  }
  r.tool_name = c.tool_name;
  r.parent_call = c.parent_call;
  if (status == "completed" && r.tool_name == "Workflow") start_workflow_locked(r, c.raw_input);
  (void)seal_locked(KnownKind::ToolResult, model::event::encode_payload(r));
}

// Takes a share of the turn's stop flag and then reads without turn_lock_, so a long read does not
// block updates. The shared pointer keeps the flag alive if the turn ends meanwhile. With no turn
// under way the read has no stop flag.
Result<std::string, std::string> TurnHandler::read_text_file(const ag::ReadTextFile& request) {
  std::shared_ptr<std::atomic<bool>> stop;
  {
    auto g = lock_named(turn_lock_);
    if (turn_) stop = turn_->reads_stopped;
  }
  ag::workspace::ReadBounds bounds{read_scan_bytes_.load(), stop.get()};
  auto r = ag::workspace::read_text_file(root_, request.path, request.line, request.limit, bounds);
  if (!r) return err(r.error().text());
  return std::move(*r);
}

Result<void, std::string> TurnHandler::write_text_file(const ag::WriteTextFile& request) {
  {
    // The lock covers only the check. It is released before the write, and note_written takes it
    // again itself.
    auto g = lock_named(turn_lock_);
    if (turn_ && turn_->answers_question)
      return err(std::string("this turn answers a teammate's question: files may be read, not written"));
  }
  auto r = ag::workspace::write_text_file(root_, request.path, request.content);
  if (!r) return err(r.error().text());
  note_written(*r);
  return Ok{};
}

// Accepts a path relative to the root or an absolute one. With root "/w", "src/../a.cc" is noted
// as "a.cc", while "../b" becomes "/b", lies outside and gives false. True means that the path is
// inside the root, even if there was no turn to note it in.
bool TurnHandler::note_written(const std::string& path) {
  std::filesystem::path full = (std::filesystem::path(root_) / path).lexically_normal();
  std::filesystem::path rel = full.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return false;
  auto g = lock_named(turn_lock_);
  if (turn_) turn_->written.insert(rel.generic_string());
  return true;
}

// Blocks the calling thread, with no time limit, until the request is answered. turn_lock_ is not
// held during the wait, so updates are still handled. The turn id and transaction are copied
// first, so the decision is recorded under the turn that asked even if another has begun since.
std::optional<std::string> TurnHandler::request_permission(const ag::PermissionRequest& request) {
  wait_for_turn();
  std::string turn_id;
  model::TxnId txn;
  std::optional<std::string> plan;
  {
    auto g = lock_named(turn_lock_);
    if (!turn_) return std::nullopt;
    if (turn_->answers_question) {
      // A teammate's question is answered read-only: nothing is asked of the
      // user, and the agent gets the first refusal it offered.
      for (const auto& o : request.options)
        if (o.kind.starts_with("reject")) return o.option_id;
      return std::nullopt;
    }
    turn_id = turn_->turn_id;
    txn = turn_->txn;
    const auto& call = request.tool_call;
    plan = plan_text(call.kind, call.raw_input, call.content.value_or(std::vector<ag::Json>{}));
    // A request may leave out the input or content that holds the plan; the open call with the
    // same id may have received it earlier.
    if (!plan) {
      auto it = turn_->open_calls.find(call.tool_call_id);
      if (it != turn_->open_calls.end()) plan = plan_text(it->second.kind, it->second.raw_input, it->second.content);
    }
  }
  std::string title = request.tool_call.title.value_or(request.tool_call.tool_call_id);
  std::string id = "perm-" + std::to_string(++next_permission_) + "-" + turn_id;
  auto cell = std::make_shared<PendingPermission::Cell>();
  PermissionView view{id, stream_, turn_id, request.tool_call.tool_call_id, title, request.tool_call.kind, {}, plan};
  for (const auto& o : request.options) view.options.push_back({o.option_id, o.name, o.kind});
  {
    auto g = lock_named(permissions_->lock);
    // The entry is stored before the sink announces it, so an answer that comes at once finds it.
    // The cell is shared by this waiting call and the pending map.
    permissions_->pending[id] = PendingPermission{view, ++permissions_->arrived, cell};
  }
  sink_.permission_request(view);
  std::optional<std::string> answer;
  {
    std::unique_lock<std::mutex> l(cell->m);
    // The predicate covers both wake-ups without an answer and an answer given before the wait
    // began.
    cell->cv.wait(l, [&] { return cell->done; });
    answer = cell->option;
  }
  sink_.permission_closed(id);
  model::Permission p;
  p.turn_id = turn_id;
  p.call_id = request.tool_call.tool_call_id;
  p.title = title;
  // With no option chosen, the decision and choice are left unset but the record is still sealed.
  if (answer) {
    for (const auto& o : request.options) {
      if (o.option_id != *answer) continue;
      p.decision = o.kind;
      p.choice = o.name;
      break;
    }
  }
  p.by = log_.author();
  // Seals with the copied transaction instead of through seal_locked, which would need turn_lock_
  // and use whichever turn is current. A failed seal does not change the answer given to the
  // agent.
  if (log_.seal(stream_, KnownKind::Permission, model::event::encode_payload(p), txn))
    sink_.stream_changed(stream_);
  return answer;
}

void TurnHandler::begin_turn(std::string turn_id, const model::TxnId& txn) {
  {
    auto m = lock_named(message_lock_);
    last_message_id_.reset();
  }
  nudged_ = false;
  TurnState t;
  t.turn_id = std::move(turn_id);
  t.txn = txn;
  // The exchange clears the mark as it is read, so it applies to this one turn and not to the
  // next.
  t.answers_question = question_next_.exchange(false);
  {
    auto g = lock_named(turn_lock_);
    // Reads begun under the turn being replaced hold their own share of its flag and are told to
    // stop.
    if (turn_) turn_->reads_stopped->store(true);
    turn_ = std::move(t);
  }
  // What the agent sent since the last turn belongs to this one.
  std::vector<std::pair<std::string, ag::SessionUpdate>> held;
  {
    auto b = lock_named(between_lock_);
    // Swapped out after the new turn is in place, then replayed in order of arrival without
    // holding between_lock_.
    held.swap(between_);
  }
  if (held.empty()) return;
  auto g = lock_named(turn_lock_);
  // turn_lock_ was released in between, so the turn may already be over.
  if (!turn_) return;
  for (auto& [session_id, update] : held) observe_locked(session_id, update);
}

// None means that no turn is under way; an empty list means a turn without open calls. The calls
// are copies.
std::optional<std::vector<std::pair<std::string, OpenCall>>> TurnHandler::open_calls() {
  auto g = lock_named(turn_lock_);
  if (!turn_) return std::nullopt;
  return std::vector<std::pair<std::string, OpenCall>>(turn_->open_calls.begin(), turn_->open_calls.end());
}

// The turn itself goes on, but its flag stays set, so reads that start later in the same turn see
// it too.
void TurnHandler::stop_reads() {
  auto g = lock_named(turn_lock_);
  if (turn_) turn_->reads_stopped->store(true);
}

std::set<std::string> TurnHandler::end_turn() {
  auto g = lock_named(turn_lock_);
  if (!turn_) return {};
  flush_locked();
  // The ids are collected before any call is completed, because finish_call erases from open_calls
  // and must not do so under this loop.
  std::vector<std::string> send_message;
  for (const auto& [id, c] : turn_->open_calls)
    if (c.tool_name == "SendMessage") send_message.push_back(id);
  complete_calls_locked(std::move(send_message));
  std::set<std::string> written = std::move(turn_->written);
  // Files written through the handler and files named in diffs of completed calls become one set:
  // {a, b} and {b, c} give {a, b, c}.
  written.merge(turn_->reported);
  // Must come before the reset, which drops the turn's hold on the flag; reads still running keep
  // theirs and see the stop.
  turn_->reads_stopped->store(true);
  turn_.reset();
  turn_ended_ms_ = now_ms();
  return written;
}

void TurnHandler::flush() {
  auto g = lock_named(turn_lock_);
  flush_locked();
}

std::optional<std::string> TurnHandler::current_turn() {
  auto g = lock_named(turn_lock_);
  if (!turn_) return std::nullopt;
  return turn_->turn_id;
}

std::optional<model::TxnId> TurnHandler::current_txn() {
  auto g = lock_named(turn_lock_);
  if (!turn_) return std::nullopt;
  return turn_->txn;
}

// The id outlives end_turn and is cleared only when the next turn begins. It has its own lock, so
// reading it does not wait for an update being handled under turn_lock_.
std::optional<std::string> TurnHandler::last_message_id() {
  auto m = lock_named(message_lock_);
  return last_message_id_;
}

Result<void, std::string> TurnHandler::record_prompt(model::Bytes prompt,
                                                     std::vector<model::Bytes> attachments) {
  auto g = lock_named(turn_lock_);
  if (!turn_) return err(std::string("no turn is under way"));
  // Text still gathering is sealed first, so it stands before the prompt. The attachments follow
  // the prompt in the given order, and the sink is told once, after all of them are sealed.
  flush_locked();
  CV_TRY(log_.seal(stream_, KnownKind::Prompt, std::move(prompt), turn_->txn));
  for (auto& a : attachments) CV_TRY(log_.seal(stream_, KnownKind::Attachment, std::move(a), turn_->txn));
  sink_.stream_changed(stream_);
  return Ok{};
}

}  // namespace cv::core::agent
