#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/taken_prompt.h"
#include "cv/log/id.h"
#include "cv/model/prompt_records.h"
#include "cv/model/wire.h"
#include "cv/sync/search_index.h"
#include "decode_held.h"

namespace cv::core {

namespace mk = model;

namespace {

[[noreturn]] void broken_invariant(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// What the stream already records of one turn. A stop can fall between
// any two of the turn's first writes, so each is looked for on its own.
struct TurnRecorded {
  bool start = false;
  bool prompt = false;
  bool end = false;
  std::set<std::string> attachments;
};

TurnRecorded recorded_of(const log::Stream& s, std::string_view turn_id) {
  TurnRecorded r;
  for (const auto* e : s.ordered()) {
    const auto& kind = e->kind();
    if (kind == mk::KnownKind::TurnStart) {
      if (auto start = lib::decode_held<mk::TurnStart>(s, *e); start && start->turn_id == turn_id) r.start = true;
    } else if (kind == mk::KnownKind::Prompt) {
      if (auto prompt = lib::decode_held<mk::Prompt>(s, *e); prompt && prompt->turn_id == turn_id) r.prompt = true;
    } else if (kind == mk::KnownKind::Attachment) {
      if (auto file = lib::decode_held<mk::Attachment>(s, *e); file && file->turn_id == turn_id)
        r.attachments.insert(file->name);
    } else if (kind == mk::KnownKind::TurnEnd) {
      if (auto end = lib::decode_held<mk::TurnEnd>(s, *e); end && end->turn_id == turn_id) r.end = true;
    }
  }
  return r;
}

// What the stream had not recorded yet of a prompt's turn: its start, its
// prompt and its attachments, in their usual order and the turn's own
// transaction. A turn that has its end is left as it is.
Result<void, CoreError> record_prompt(Engine& engine, const std::string& stream, const log::Stream& held,
                                      const TakenPrompt& prompt, const mk::TxnId& txn, std::uint64_t now_ms) {
  const TurnRecorded recorded = recorded_of(held, prompt.turn_id);
  if (recorded.end) return Ok{};
  if (!recorded.start) {
    mk::TurnStart start;
    start.turn_id = prompt.turn_id;
    start.agent = prompt.agent.value_or("agent");
    start.agent_version = prompt.agent_version;
    start.session = prompt.session;
    CV_TRY(engine.seal(stream, start, txn, now_ms));
  }
  if (!recorded.prompt) {
    mk::Prompt said;
    said.turn_id = prompt.turn_id;
    said.text = prompt.text;
    for (const auto& a : prompt.attachments) said.attachments.push_back(a.name);
    CV_TRY(engine.seal(stream, said, txn, now_ms));
  }
  for (const auto& a : prompt.attachments) {
    if (recorded.attachments.contains(a.name)) continue;
    mk::Attachment file{prompt.turn_id, a.name, std::nullopt, mk::base64_decode(a.data).value_or(mk::Bytes{})};
    if (!a.mime.empty()) file.mime = a.mime;
    CV_TRY(engine.seal(stream, file, txn, now_ms));
  }
  return Ok{};
}

// The prompts answered for that a stop kept from their turn: each turn gets
// what it lacks, and the walk for open turns then closes it. The setting
// goes once its turn is recorded.
Result<void, CoreError> record_taken_prompts(Engine& engine, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto taken, engine.store.meta_range(kTakenPromptPrefix));
  for (const auto& [stream, value] : taken) {
    const auto prompt = TakenPrompt::from_text(value);
    const auto id = parse_stream_id(stream);
    const auto turn = prompt ? parse_uuid_any(prompt->turn_id) : std::nullopt;
    auto held = id ? engine.streams.find(*id) : engine.streams.end();
    if (prompt && turn && held != engine.streams.end())
      CV_TRY(record_prompt(engine, stream, held->second, *prompt, mk::TxnId::from_bytes(*turn), now_ms));
    CV_TRY(engine.store.meta_set(taken_prompt_key(stream), std::nullopt));
  }
  return Ok{};
}

// The follow-ups a stop kept waiting behind a turn: each becomes a turn of
// its own after that turn's end, in the order they were sent, ended as
// interrupted, so that the user finds the text to send again. Returns how
// many turns it recorded.
Result<std::uint64_t, CoreError> record_queued_prompts(Engine& engine, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto waiting, engine.store.meta_range(kQueuedPromptsPrefix));
  std::uint64_t recorded = 0;
  for (const auto& [stream, value] : waiting) {
    const auto queued = queued_prompts_from_text(value);
    const auto sid = parse_stream_id(stream);
    auto held = sid ? engine.streams.find(*sid) : engine.streams.end();
    if (queued && held != engine.streams.end()) {
      for (auto prompt : *queued) {
        const mk::TxnId txn = id::new_txn();
        prompt.turn_id = id::to_text(txn);
        CV_TRY(record_prompt(engine, stream, held->second, prompt, txn, now_ms));
        mk::TurnEnd end;
        end.turn_id = prompt.turn_id;
        end.error = std::string(kInterruptedError);
        CV_TRY(engine.seal(stream, end, txn, now_ms));
        ++recorded;
      }
    }
    CV_TRY(engine.store.meta_set(queued_prompts_key(stream), std::nullopt));
  }
  return recorded;
}

}  // namespace

Result<mk::Event, CoreError> Engine::seal_into(log::Stream& target, const mk::Kind& kind, mk::Bytes payload,
                                               std::string_view by, const mk::TxnId& txn, std::uint64_t now_ms) {
  log::HeaderInput input{std::move(payload), kind, by, txn, now_ms};
  CV_TRY_ASSIGN(auto built, target.next_header(store.device(), std::move(input)));
  auto& [event, bytes] = built;
  // The store first: an event is in memory only once it is on disk. Its
  // index row goes in the same commit; a failed row never fails the seal.
  CV_TRY(search::append_indexed(store, event, mk::ByteView(bytes)));
  auto linked = target.append(event, bytes);
  if (!linked.ok()) broken_invariant("a freshly sealed local event always links");
  return std::move(event);
}

Result<EventView, CoreError> Engine::seal_bytes(std::string_view stream, const mk::Kind& kind, mk::Bytes payload,
                                                const mk::TxnId& txn, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto* target, stream_mut(stream));
  CV_TRY_ASSIGN(auto event, seal_into(*target, kind, std::move(payload), author, txn, now_ms));
  return render(*target, event);
}

Result<EventView, CoreError> Engine::seal_thought(std::string_view stream, const mk::Thought& payload,
                                                  const mk::TxnId& txn, std::uint64_t now_ms) {
  return seal_bytes(stream, mk::KnownKind::Thought, mk::event::encode_payload(payload), txn, now_ms);
}

Result<mk::Event, CoreError> Engine::seal_meta(std::string_view by, log::Stream& target, const mk::StreamMeta& meta,
                                               const mk::TxnId& txn, std::uint64_t now_ms) {
  return seal_into(target, mk::KnownKind::StreamMeta, mk::event::encode_payload(meta), by, txn, now_ms);
}

Result<EventView, CoreError> Engine::set_meta(std::string_view stream, const mk::StreamMeta& meta,
                                              const mk::TxnId& txn, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto* target, stream_mut(stream));
  CV_TRY_ASSIGN(auto event, seal_meta(author, *target, meta, txn, now_ms));
  return render(*target, event);
}

EventView Engine::render(const log::Stream& stream, const mk::Event& event) const {
  return lib::render_event(*services.renderer, stream, event);
}

EventView lib::render_event(const Renderer& renderer, const log::Stream& stream, const mk::Event& event) {
  EventView v;
  if (const auto payload = stream.payload(event.payload_hash())) {
    if (auto r = renderer.render(event.kind(), *payload)) {
      v.text = std::move(r->text);
      v.detail = std::move(r->detail);
      v.turn = std::move(r->turn);
      v.context = std::move(r->context);
      v.block = r->block;
      v.data = std::move(r->data);
    }
  } else if (event.payload_len() != 0) {
    // Held back from the team server by the author's computer, whose
    // secret scan found something in it.
    const bool turn_bound = event.kind() == mk::KnownKind::Thought || event.kind() == mk::KnownKind::ToolCall ||
                            event.kind() == mk::KnownKind::ToolResult || event.kind() == mk::KnownKind::Permission;
    if (turn_bound) {
      if (event.kind() == mk::KnownKind::Thought) v.text = "(this thinking was not kept)";
      v.turn = id::to_text(event.txn());
      v.turn_is_txn = true;
    } else {
      v.text = "(held back by Corvane: it looked like it held a secret)";
    }
  }
  v.id = event.id().to_hex();
  v.kind = std::string(event.kind().name());
  v.author = event.author();
  v.device = id::to_text(event.device());
  v.device_seq = event.device_seq();
  v.wall_ms = event.hlc().wall_ms;
  return v;
}

Result<std::uint64_t, CoreError> Engine::recover_interrupted(std::uint64_t now_ms) {
  CV_TRY(record_taken_prompts(*this, now_ms));
  struct Open {
    std::string turn_id;
    std::string stream;
    mk::TxnId txn;
  };
  std::vector<Open> open;
  for (const auto& [id, s] : streams) {
    std::unordered_set<std::string> ended;
    std::vector<std::pair<std::string, mk::TxnId>> started;
    for (const auto* e : s.ordered()) {
      if (e->kind() == mk::KnownKind::TurnEnd) {
        if (auto end = lib::decode_held<mk::TurnEnd>(s, *e)) ended.insert(std::move(end->turn_id));
      } else if (e->kind() == mk::KnownKind::TurnStart && e->device() == store.device()) {
        // Only turns this computer ran: a followed stream's turn may still
        // be running on its author's computer.
        if (auto start = lib::decode_held<mk::TurnStart>(s, *e)) started.emplace_back(std::move(start->turn_id), e->txn());
      }
    }
    for (auto& [turn, txn] : started) {
      if (!ended.contains(turn)) open.push_back({std::move(turn), id::to_text(id), txn});
    }
  }
  std::uint64_t closed = 0;
  for (const auto& o : open) {
    mk::TurnEnd end;
    end.turn_id = o.turn_id;
    end.error = std::string(kInterruptedError);
    CV_TRY(seal(o.stream, end, o.txn, now_ms));
    ++closed;
  }
  CV_TRY_ASSIGN(auto queued, record_queued_prompts(*this, now_ms));
  return closed + queued;
}

}  // namespace cv::core
