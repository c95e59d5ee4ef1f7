// Own turns: the record of what an agent does by itself between turns (a
// subagent reporting, a background task ending). The first update between
// turns wakes an "agent-own-turn" thread that opens a turn without a
// prompt, lets the held updates land in it, and closes it once the agent has
// been quiet with nothing open, or as soon as a user prompt needs the stream.
#include <filesystem>
#include <system_error>
#include <thread>

#include "cv/core/agent/agent_engine.h"
#include "cv/log/id.h"
#include "cv/model/turn_records.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {

using model::KnownKind;

std::function<void()> own_turn_trigger(std::string stream, std::weak_ptr<AgentEngine> engine) {
  return [stream = std::move(stream), engine = std::move(engine)] {
    if (auto e = engine.lock()) e->spawn_own_turn(stream);
  };
}

bool AgentEngine::own_turn_running(const std::string& stream) {
  auto s = slot(stream);
  return s && s->handler->own_turn_running().load();
}

void AgentEngine::spawn_own_turn(const std::string& stream) {
  auto self = shared_from_this();
  try {
    platform::start_thread("agent-own-turn", [self, stream] { self->own_turn(stream); }).detach();
  } catch (const std::system_error&) {
    if (auto s = slot(stream)) s->handler->wake_requested() = false;
  }
}

void AgentEngine::own_turn(const std::string& stream) {
  auto s = slot(stream);
  if (!s) return;
  TurnHandler& handler = *s->handler;
  auto again = [&] {
    handler.wake_requested() = false;
    // Updates that came after this turn closed start the next one.
    if (handler.has_between() && !handler.wake_requested().exchange(true)) spawn_own_turn(stream);
  };
  {
    // Taken and told together: a prompt meeting the slot held sees an own
    // turn it can make yield, never a moment where it seems other work.
    auto g = lock_named(taken_lock_);
    if (s->working.exchange(true)) return again();
    handler.prompt_waiting() = false;
    handler.own_turn_running() = true;
  }
  if (auto pause = own_turn_start_pause_ms_.load(); pause > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  auto fail = [&](const std::string& text) {
    // The slot is free before the flag goes, for the same reason.
    s->working = false;
    handler.own_turn_running() = false;
    TurnOutcome failed;
    failed.stream = stream;
    failed.error = text;
    events_->turn_finished(failed);
    again();
  };

  auto folder = log_->work_folder(stream);
  if (!folder) return fail(folder.error());
  std::optional<git::Repo> repo;
  if (std::filesystem::exists(*folder / ".git")) {
    auto opened = git::Repo::open(*folder);
    if (!opened) return fail(AgentRunError::git(opened.error()).text());
    repo = std::move(*opened);
  }
  // An end that could not be written before goes first.
  if (auto r = close_unclosed(stream); !r) return fail(r.error().text());
  model::TxnId txn = cv::id::new_txn();
  const std::string turn_id = cv::id::to_text(txn);
  const std::string ref = "refs/corvane/streams/" + stream;

  // Work of subagents since the last turn is this turn's, not a human edit:
  // the turn then starts from the snapshot the last turn ended with.
  bool subagents = false;
  const std::uint64_t ended = handler.turn_ended_ms();
  for (const auto& run : handler.runs())
    if (!run.end || run.end->first >= ended) subagents = true;
  // Files a workflow of the session wrote since then are the agent's too.
  if (!subagents) subagents = handler.workflows_active_since(ended);
  BeforeTurn before;
  bool have_before = false;
  if (subagents && repo) {
    if (auto target = repo->rev_parse_verify(ref); target && *target) {
      if (auto tree = repo->tree_of((*target)->str())) {
        before.snapshot = git::Snapshot{**target, *tree, {}};
        if (auto head = repo->head_oid(); head && *head) before.head = (*head)->str();
        if (auto branch = repo->current_branch(); branch) before.branch = *branch;
        have_before = true;
      }
    }
  }
  if (!have_before) before = snapshot_before_turn(stream, repo ? &*repo : nullptr, turn_id, txn);

  model::TurnStart start;
  start.turn_id = turn_id;
  start.agent = s->client->agent_name().value_or("agent");
  start.agent_version = s->client->agent_version();
  if (before.snapshot) start.snapshot_before = before.snapshot->commit.str();
  {
    auto g = lock_named(*s->session_lock);
    for (const auto& o : s->session->config_options) {
      auto c = o.choice();
      start.config.push_back({c.id, c.name, c.value, c.label});
    }
  }
  start.session = s->session_id;
  start.resumed = true;
  start.head = before.head;
  start.branch = before.branch;
  if (auto r = seal_now(stream, KnownKind::TurnStart, model::event::encode_payload(start), txn); !r)
    return fail(r.error().text());
  handler.begin_turn(turn_id, txn);
  events_->stream_changed(stream);

  const auto quiet = static_cast<std::uint64_t>(own_turn_quiet_ms_.load());
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (handler.prompt_waiting().load()) break;
    if (now_ms() - handler.last_update_ms() < quiet) continue;
    if (auto open = handler.open_calls(); open && !open->empty()) continue;
    if (handler.working_subagents() == 0) break;
  }

  auto written = handler.end_turn();
  std::optional<std::string> git_error = before.error;
  std::optional<git::Snapshot> after;
  std::uint64_t changed = 0;
  if (repo && before.snapshot) {
    auto changes = record_changes(stream, *repo, *before.snapshot, turn_id, txn, written);
    if (changes) {
      after = std::move(changes->first);
      changed = changes->second;
    } else if (!git_error) {
      git_error = changes.error().text();
    }
  }
  model::TurnEnd end;
  end.turn_id = turn_id;
  if (after) end.snapshot_after = after->commit.str();
  end.stop_reason = "end_turn";
  end.error = git_error;
  end.skipped = model::skipped_texts(git_error, skipped_paths(after));
  end.last_message_id = handler.last_message_id();
  if (auto r = seal_now(stream, KnownKind::TurnEnd, model::event::encode_payload(end), txn); !r) {
    end_failed_turn(stream, turn_id, txn, r.error().text());
    return fail(r.error().text());
  }
  events_->stream_changed(stream);
  s->working = false;
  settle(stream);
  queue_summary(stream, turn_id);
  events_->turn_finished(turn_outcome(stream, end, changed));
  handler.own_turn_running() = false;
  again();
}

}  // namespace cv::core::agent
