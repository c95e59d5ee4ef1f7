#include "cv/core/sync/exchange.h"

#include <algorithm>
#include <set>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/features/comments.h"
#include "cv/core/features/redact.h"
#include "cv/core/folds.h"
#include "cv/core/id_text.h"
#include "cv/model/bytes.h"
#include "cv/model/stream_records.h"
#include "cv/model/wire.h"
#include "cv/sync/search_index.h"

namespace cv::core::sync_exchange {

namespace {

log::Stream& stream_for(Engine& engine, const model::StreamId& id) {
  auto it = engine.streams.find(id);
  if (it == engine.streams.end()) it = engine.streams.emplace(id, log::Stream(id)).first;
  return it->second;
}

// The stream as the store holds it, in place of the one in memory.
void reload_stream(Engine& engine, const model::StreamId& id) {
  auto loaded = engine.store.load_stream(id);
  if (!loaded) return;
  engine.streams.insert_or_assign(id, std::move(loaded).value());
}

}  // namespace

Result<void, CoreError> follow_stream(Engine& engine, std::string_view stream) {
  auto id = parse_stream_id(stream);
  if (!id) return err(CoreError::unknown_stream(std::string(stream)));
  stream_for(engine, *id);
  CV_TRY(engine.store.share_stream(*id));
  const std::string text = id->to_text();
  CV_TRY_ASSIGN(auto removed, engine.store.meta_get("removed:" + text));
  // A stream removed here comes back whole: its events sealed here are
  // taken back from the server by the next pull.
  if (removed) CV_TRY(engine.store.meta_set("restoring:" + text, std::string_view("1")));
  CV_TRY(engine.store.meta_set("removed:" + text, std::nullopt));
  return {};
}

Result<bool, CoreError> restoring(Engine& engine, std::string_view stream) {
  auto id = parse_stream_id(stream);
  if (!id) return false;
  CV_TRY_ASSIGN(auto mark, engine.store.meta_get("restoring:" + id->to_text()));
  return mark.has_value();
}

Result<void, CoreError> restored(Engine& engine, std::string_view stream) {
  auto id = parse_stream_id(stream);
  if (!id) return {};
  CV_TRY(engine.store.meta_set("restoring:" + id->to_text(), std::nullopt));
  return {};
}

std::vector<std::string> unshared_own_streams(const std::vector<std::string>& shared,
                                              const std::vector<StreamSummary>& summaries) {
  std::set<std::string> known(shared.begin(), shared.end());
  std::vector<std::string> out;
  for (const auto& s : summaries)
    if (s.own && !known.count(s.id)) out.push_back(s.id);
  return out;
}

std::optional<model::Uuid> device_key(std::string_view key) {
  // The simple form (32 digits), the hyphenated one, that one in braces, or
  // behind "urn:uuid:"; nothing is trimmed and the prefix is lower case only.
  std::string_view hyphenated;
  if (key.size() == 32) {
    model::Uuid u;
    if (!model::parse_hex(key, u)) return std::nullopt;
    return u;
  }
  if (key.size() == 36) hyphenated = key;
  else if (key.size() == 38 && key.front() == '{' && key.back() == '}') hyphenated = key.substr(1, 36);
  else if (key.size() == 45 && key.starts_with("urn:uuid:")) hyphenated = key.substr(9);
  else return std::nullopt;
  return model::parse_uuid(hyphenated);
}

log::Frontier device_frontier(const std::map<std::string, std::uint64_t>& devices) {
  log::Frontier frontier;
  for (const auto& [key, count] : devices)
    if (auto u = device_key(key)) frontier[model::DeviceId::from_bytes(*u)] = count;
  return frontier;
}

Result<std::vector<Pulled>, CoreError> events_to_push(Engine& engine, std::string_view stream,
                                                      const std::map<std::string, std::uint64_t>& devices) {
  // Redactions still owed are sealed first, so that they go out with this push.
  CV_TRY(redact::redact(engine, stream, agent::now_ms()));
  CV_TRY_ASSIGN(const std::set<std::string> redacted, redact::redactions(engine, stream));
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  // A stream handed over to the account's new id (a server that lost its
  // accounts, where she made hers again) names her old id in the StreamMeta
  // records before the hand-over. The server must never read that id as the
  // owner: it may be someone else's there now, and a stream sent again in
  // several batches would stand under it from the first one and be refused
  // to her after it. Those records go without their payload, as a redacted
  // one does; the newest names her.
  const auto latest = lib::latest_meta(*s);
  const bool handed_over = engine.account && latest && latest->owner == engine.account;
  const auto names_another = [&](const model::Event& event, const model::Bytes& payload) {
    if (!handed_over || event.kind() != model::KnownKind::StreamMeta) return false;
    auto meta = model::event::decode_payload<model::StreamMeta>(model::ByteView(payload));
    return meta && meta->owner && meta->owner != engine.account;
  };
  std::vector<Pulled> out;
  for (auto& [event, payload] : s->events_after(device_frontier(devices))) {
    if (event.device() != engine.store.device()) continue;
    if (payload && (redacted.count(event.payload_hash().to_hex()) || names_another(event, *payload))) payload.reset();
    out.emplace_back(std::move(event), std::move(payload));
  }
  return out;
}

Result<std::vector<Pulled>, sync::SyncError> decode_pulled(const std::vector<sync::ServerEvent>& page) {
  std::vector<Pulled> out;
  out.reserve(page.size());
  for (const auto& e : page) {
    auto decoded = e.event.decode();
    if (!decoded) return cv::err(sync::SyncError::refused(decoded.error().to_string()));
    out.emplace_back(std::move(decoded->event), std::move(decoded->payload));
  }
  return out;
}

Result<std::uint64_t, CoreError> store_pulled_events(Engine& engine, std::string_view stream,
                                                     std::vector<Pulled> events) {
  std::stable_sort(events.begin(), events.end(), [](const Pulled& a, const Pulled& b) {
    if (a.first.device().bytes != b.first.device().bytes) return a.first.device().bytes < b.first.device().bytes;
    return a.first.device_seq() < b.first.device_seq();
  });
  auto id = parse_stream_id(stream);
  if (!id) return err(CoreError::unknown_stream(std::string(stream)));
  log::Stream& target = stream_for(engine, *id);
  // The log judges each event in order; the new ones then go to the store
  // in one transaction, their payloads read back from the log.
  std::vector<std::pair<const model::Event*, bool>> added;
  for (auto& [event, payload] : events) {
    // A comment whose anchor no diff could hold, or whose words pass what a
    // comment may hold, is kept without its payload, as one that never
    // reached this computer: the stream stays whole and linked, and nothing
    // of it is folded, shown or held.
    if (payload && event.kind() == model::KnownKind::Comment) {
      auto comment = model::event::decode_payload<model::Comment>(*payload);
      if (comment && ((comment->anchor && comments::anchor_problem(*comment->anchor)) ||
                      (comment->body && comments::body_problem(*comment->body))))
        payload.reset();
    }
    const bool with_payload = payload.has_value();
    auto linked = target.append(event, std::move(payload));
    if (linked && *linked == log::AppendOutcome::Added) added.emplace_back(&event, with_payload);
  }
  std::vector<store::EventToStore> page;
  page.reserve(added.size());
  for (const auto& [event, with_payload] : added) {
    std::optional<model::ByteView> view;
    if (with_payload) view = target.payload(event->payload_hash());
    page.push_back({*event, view});
  }
  if (auto kept = search::append_all_indexed(engine.store, page); !kept) {
    // What the log took in is not on disk: it goes back to what the store holds.
    reload_stream(engine, *id);
    return err(CoreError(kept.error()));
  }
  return added.size();
}

}  // namespace cv::core::sync_exchange
