/*
 * Turns the observations of a relay into recorded turns on a stream. Hello and Session fill the
 * maps in the shared state, a Prompt opens a turn there, Update and Write go to that turn's
 * handler, and End takes the turn out and seals its result. The entries are found by relay and
 * session together, so a Session has to come before its Prompt, or the Prompt is dropped without
 * an error. The state's lock covers just the map accesses, not the work on git or the log, which
 * is why entries are looked up again after such work.
 */
#include "cv/core/relay/relayed.h"

#include <filesystem>

#include "cv/agent/update.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_following.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/git/refs_corvane.h"
#include "cv/log/id.h"
#include "cv/model/commit_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::relayed {

using agent::AgentRunError;
using model::KnownKind;
namespace fs = std::filesystem;

namespace {

using Key = std::pair<std::string, std::string>;

AgentRunError core_error(const CoreError& e) { return AgentRunError::core(e.text()); }

// The stream the Prompt records into: the branch's, else the one waiting
// for the folder, else a new one (engine lock held throughout).
Result<std::string, AgentRunError> choose_stream(Relayed& r, const git::Repo& repo) {
  auto g = platform::lock_named(*r.engine_lock);
  Engine& engine = *r.engine;
  const std::string top = repo.root.string();
  const std::uint64_t now = agent::now_ms();
  if (auto opened = projects::open_workspace(engine, top, now); !opened) return err(core_error(opened.error()));
  auto identity = repo.identity();
  if (!identity) return err(AgentRunError::git(identity.error()));
  auto branch = repo.current_branch();
  if (!branch) return err(AgentRunError::git(branch.error()));
  if (*branch) {
    if (auto found = track::stream_on_branch(engine, identity->id, top, **branch)) return *found;
    // A failed start is not returned as an error: control goes on to the stream waiting for the
    // folder, or a new one without the branch.
    if (auto made = track::start_stream(engine, top, "", track::CurrentBranch{}, now)) return made->id;
  }
  auto waiting = track::pending_workspace_stream(engine, top);
  if (!waiting) return err(core_error(waiting.error()));
  if (*waiting) return **waiting;
  auto made = track::start_stream(engine, top, "", track::Later{}, now);
  if (!made) return err(core_error(made.error()));
  return made->id;
}

// Declared ahead because apply uses it to close a turn left open in the session.
void end_turn_of(Relayed& r, OpenTurn open, const relay::End& e);

// Opens a turn: picks the stream, closes a leftover turn, takes the start snapshot, seals the
// records and only then puts the turn into the state. An unknown session or a folder that does not
// open as a repository is no error, and nothing is recorded. If a later step fails, the turn is
// never stored, so its End finds nothing to close.
Result<void, AgentRunError> apply(Relayed& r, const relay::Prompt& p) {
  std::string folder;
  RelayedAgent hello;
  {
    auto g = platform::lock_named(r.state.lock);
    auto it = r.state.sessions.find(Key{p.relay, p.session});
    if (it == r.state.sessions.end()) return Ok{};
    // A turn whose answer was a late duplicate of this one: nothing to do.
    if (it->second.open_turn && it->second.open_turn->bridge_turn == p.turn) return Ok{};
    folder = it->second.folder;
    if (auto a = r.state.agents.find(p.relay); a != r.state.agents.end()) hello = a->second;
  }
  auto opened = git::Repo::open(folder);
  if (!opened) return Ok{};
  git::Repo repo = std::move(*opened);
  CV_TRY_ASSIGN(std::string stream, choose_stream(r, repo));
  auto endpoint = r.agents->endpoint();
  if (endpoint) endpoint->set_relayed(p.relay + ":" + folder, stream);

  // A turn still open in the session ends before the next one starts.
  {
    std::optional<OpenTurn> previous;
    {
      // Looked up afresh, because the lock was free meanwhile and an End may have closed the turn.
      // Taking it out under the lock lets just one side finish it.
      auto g = platform::lock_named(r.state.lock);
      auto it = r.state.sessions.find(Key{p.relay, p.session});
      if (it != r.state.sessions.end() && it->second.open_turn) {
        previous = std::move(it->second.open_turn);
        it->second.open_turn.reset();
      }
    }
    if (previous) {
      relay::End cut{p.relay, p.session, previous->bridge_turn, std::nullopt,
                     "a new prompt came before this turn's end", std::nullopt};
      // Done before the new start snapshot and before the last turn start is read, so the old
      // turn's records come first. A failure is printed and does not stop the new prompt.
      end_turn_of(r, std::move(*previous), cut);
    }
  }

  agent::StreamContext context;
  if (auto source = r.agents->context_source()) {
    // The same key goes into the TurnStart record below, so both must be built by session_key.
    auto c = source->stream_context(stream, session_key(p.session));
    if (!c) return err(AgentRunError::core(c.error()));
    context = std::move(*c);
  }
  std::error_code ec;
  // Resolves links and relative parts, so the handler gets the real path; it fails when the folder
  // no longer exists.
  fs::path root = fs::canonical(repo.root, ec);
  if (ec) return err(AgentRunError::workspace(ec.message()));
  // Shared ownership keeps the handler, its session and its lock together, so an Update in
  // progress can still use them after an End has taken the turn out.
  auto hold = std::make_shared<HandlerHold>();
  hold->session->session_id = p.session;
  hold->handler = std::make_shared<agent::TurnHandler>(stream, root.string(), r.agents->log(), *r.agents->events(),
                                                       std::make_shared<agent::Permissions>(), hold->session,
                                                       hold->session_lock, /*relayed=*/true);
  hold->handler->set_workflows(r.agents->followed(stream));
  // One id for the whole turn: its text form names the turn, and finish seals the end under the
  // same transaction.
  model::TxnId txn = cv::id::new_txn();
  const std::string turn_id = cv::id::to_text(txn);

  // The start snapshot, chained under the stream's snapshot ref.
  const std::string ref = git::review::streams_ref(stream);
  auto previous = repo.rev_parse_verify(ref);
  if (!previous) return err(AgentRunError::git(previous.error()));
  const std::string message = "turn " + turn_id + " start";
  std::optional<git::Oid> bridge_snapshot;
  // The relay's snapshot is preferred, as it was taken before the prompt was passed on; one taken
  // now could already hold the agent's first edits. An id that does not parse counts as none.
  if (p.snapshot) {
    if (auto parsed = git::Oid::parse(*p.snapshot)) bridge_snapshot = *parsed;
  }
  git::Snapshot start;
  if (bridge_snapshot) {
    auto s = git::review::snapshot_commit(repo, bridge_snapshot->str(), *previous, message);
    if (!s) return err(AgentRunError::git(s.error()));
    start = std::move(*s);
  } else {
    auto s = git::snapshot::take(repo, git::SnapshotOptions::defaults(), *previous, message);
    if (!s) return err(AgentRunError::git(s.error()));
    start = std::move(*s);
  }
  if (auto moved = repo.update_ref(ref, start.commit, *previous); !moved) return err(AgentRunError::git(moved.error()));

  auto head = repo.head_oid();
  if (!head) return err(AgentRunError::git(head.error()));
  auto branch = repo.current_branch();
  if (!branch) return err(AgentRunError::git(branch.error()));
  // Read before the new TurnStart is sealed, or it would find this turn in place of the one
  // before.
  auto last = r.agents->log().last_turn_start(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  std::optional<std::string> old_head = *last ? (*last)->head : std::nullopt;
  std::optional<git::Oid> from, to;
  if (*head) to = **head;
  const bool its_own = r.agents->moves_are_its_own(stream, *branch);
  // With "aaa" recorded at the last turn start and "bbb" now, the head has moved. No earlier turn,
  // no recorded head or no commit yet means no move.
  bool moved_head = its_own && old_head && to && *old_head != to->str();
  if (moved_head) {
    // If the old id does not parse, from stays empty and the log is asked for without a lower
    // bound.
    if (auto parsed = git::Oid::parse(*old_head)) from = *parsed;
    std::vector<std::string> commits;
    if (auto log = repo.short_log(from ? std::optional<std::string_view>(from->str()) : std::nullopt, to->str(), 20))
      commits = std::move(*log);
    model::HeadMoved hm{old_head, to->str(), *branch, std::move(commits)};
    CV_TRY(r.agents->seal_now(stream, KnownKind::HeadMoved, model::event::encode_payload(hm), txn));
  }
  // *previous is the stream's last snapshot; without one there is nothing to compare start with.
  // This is sealed ahead of TurnStart so that changes from between the turns stand before the new
  // turn.
  if (*previous && its_own) {
    CV_TRY(r.agents->record_human_edit(stream, repo, **previous, start, moved_head ? from : std::nullopt,
                                       moved_head ? to : std::nullopt, txn, {}));
  }

  model::TurnStart ts;
  ts.turn_id = turn_id;
  // When the relay sent no Hello, hello is empty and the general names here and for the prompt's
  // via are used.
  ts.agent = hello.agent.value_or("agent");
  ts.agent_version = hello.agent_version;
  ts.snapshot_before = start.commit.str();
  ts.session = session_key(p.session);
  ts.resumed = context.resumed;
  ts.context_through = context.through;
  if (to) ts.head = to->str();
  ts.branch = *branch;
  CV_TRY(r.agents->seal_now(stream, KnownKind::TurnStart, model::event::encode_payload(ts), txn));
  model::Prompt prompt;
  prompt.turn_id = turn_id;
  prompt.text = p.text;
  prompt.via = hello.client.value_or("another editor");
  CV_TRY(r.agents->seal_now(stream, KnownKind::Prompt, model::event::encode_payload(prompt), txn));
  {
    // The engine is used under its lock, as in choose_stream, and the lock is let go before the
    // handler starts.
    auto g = platform::lock_named(*r.engine_lock);
    if (auto t = projects::title_from_prompt(*r.engine, stream, p.text, agent::now_ms()); !t)
      return err(core_error(t.error()));
  }
  // Begun before the turn is stored, so no Update can reach a handler that has not started.
  hold->handler->begin_turn(turn_id, txn);
  r.agents->events()->stream_changed(stream);

  auto g = platform::lock_named(r.state.lock);
  auto it = r.state.sessions.find(Key{p.relay, p.session});
  if (it == r.state.sessions.end()) return Ok{};
  // From here on Update, Write and End can find the turn. Those handled earlier find none and are
  // ignored, so observations must be passed in their order.
  it->second.open_turn = OpenTurn{p.turn, stream, turn_id, txn, std::move(repo), std::move(start), std::move(hold)};
  return Ok{};
}

// Takes the turn by value; the caller must have removed it from the state already, so that it is
// not finished twice. Errors returned before the TurnEnd is sealed leave the turn without an end
// record.
Result<void, AgentRunError> finish(Relayed& r, OpenTurn open, const relay::End& e) {
  const std::string& stream = open.stream;
  // Comes first, because record_changes needs what the handler returns here.
  auto written = open.hold->handler->end_turn();
  auto repo = git::Repo::open(open.repository.root);
  if (!repo) return err(AgentRunError::git(repo.error()));
  std::optional<std::string> record_error;
  std::optional<git::Snapshot> after;
  std::uint64_t changed = 0;
  std::optional<git::Oid> end_commit;
  if (e.snapshot) {
    if (auto parsed = git::Oid::parse(*e.snapshot)) end_commit = *parsed;
  }
  std::optional<git::Snapshot> given;
  if (end_commit) {
    auto s = git::review::snapshot_commit(*repo, end_commit->str(), open.start_snapshot.commit,
                                          "turn " + open.turn_id + " end");
    if (!s) return err(AgentRunError::git(s.error()));
    given = std::move(*s);
  }
  // Unlike the steps above, a failure here does not stop the end: its text is kept, and the
  // TurnEnd is sealed without a snapshot and with zero changes.
  auto changes = r.agents->record_changes(stream, *repo, open.start_snapshot, open.turn_id, open.txn, written, given);
  if (changes) {
    after = std::move(changes->first);
    changed = changes->second;
  } else {
    record_error = changes.error().text();
  }
  model::TurnEnd end;
  end.turn_id = open.turn_id;
  if (after) end.snapshot_after = after->commit.str();
  end.stop_reason = e.stop_reason;
  // An error from the relay wins over one from recording the changes.
  end.error = e.error ? e.error : record_error;
  end.skipped = model::skipped_texts(std::nullopt, agent::skipped_paths(after));
  end.last_message_id = std::nullopt;
  // Sealed before the events go out, so whoever reacts to them finds the end already in the log.
  CV_TRY(r.agents->seal_now(stream, KnownKind::TurnEnd, model::event::encode_payload(end), open.txn));
  auto events = r.agents->events();
  events->stream_changed(stream);
  r.agents->settle(stream);
  r.agents->queue_summary(stream, open.turn_id);
  events->turn_finished(agent::turn_outcome(stream, end, changed));
  return Ok{};
}

// For closing a turn on the side, where the caller has no use for the error: it goes to standard
// error and is dropped.
void end_turn_of(Relayed& r, OpenTurn open, const relay::End& e) {
  if (auto done = finish(r, std::move(open), e); !done)
    std::fprintf(stderr, "a relayed turn was not recorded: %s\n", done.error().text().c_str());
}

}  // namespace

// The prefix keeps these ids apart from plain ones: session "s1" becomes "relay:s1".
std::string session_key(const std::string& session) { return "relay:" + session; }

// Ok also covers observations that had no effect, such as an End for an unknown session.
Result<void, AgentRunError> ingest(Relayed& r, const relay::Observation& o) {
  if (const auto* h = std::get_if<relay::Hello>(&o)) {
    auto g = platform::lock_named(r.state.lock);
    r.state.agents[h->relay] = RelayedAgent{h->client, h->agent, h->agent_version};
    return Ok{};
  }
  if (const auto* s = std::get_if<relay::Session>(&o)) {
    auto g = platform::lock_named(r.state.lock);
    // Sets the folder alone, so a session loaded again keeps its open turn.
    r.state.sessions[Key{s->relay, s->session}].folder = s->cwd;
    return Ok{};
  }
  if (const auto* p = std::get_if<relay::Prompt>(&o)) return apply(r, *p);
  if (const auto* e = std::get_if<relay::End>(&o)) {
    std::optional<OpenTurn> open;
    {
      auto g = platform::lock_named(r.state.lock);
      auto it = r.state.sessions.find(Key{e->relay, e->session});
      // The turn must match, not just the session. If t2 cut off t1, a late End for t1 meets the
      // open t2 and is ignored.
      if (it == r.state.sessions.end() || !it->second.open_turn || it->second.open_turn->bridge_turn != e->turn)
        return Ok{};
      open = std::move(it->second.open_turn);
      // Moving out of an optional leaves it set, so without the reset a repeated End would find an
      // emptied turn.
      it->second.open_turn.reset();
    }
    return finish(r, std::move(*open), *e);
  }
  // Update and Write go to the open turn's handler.
  const std::string& relay = relay::relay_of(o);
  // Only Update and Write can get here. Another observation type without a branch above would make
  // std::get throw.
  const std::string& session =
      std::holds_alternative<relay::Update>(o) ? std::get<relay::Update>(o).session : std::get<relay::Write>(o).session;
  std::shared_ptr<HandlerHold> hold;
  {
    auto g = platform::lock_named(r.state.lock);
    auto it = r.state.sessions.find(Key{relay, session});
    if (it == r.state.sessions.end() || !it->second.open_turn) return Ok{};
    // Copying the shared pointer lets the handler run without the lock, even while an End removes
    // the turn.
    hold = it->second.open_turn->hold;
  }
  if (const auto* u = std::get_if<relay::Update>(&o)) {
    auto update = cv::agent::acp::parse_update(u->update);
    // An update that cannot be parsed is passed over, so it does not disturb the turn.
    if (!update) return Ok{};
    hold->handler->on_update(session, std::move(*update));
    return Ok{};
  }
  (void)hold->handler->note_written(std::get<relay::Write>(o).path);
  return Ok{};
}

}  // namespace cv::core::relayed
