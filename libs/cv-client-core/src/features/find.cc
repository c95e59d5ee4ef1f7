#include "cv/core/features/find.h"

#include <algorithm>
#include <set>

#include "cv/core/features/comments.h"
#include "cv/log/id.h"
#include "cv/sync/search.h"
#include "cv/sync/search_index.h"

namespace cv::core::find {

namespace {

constexpr std::size_t kSnippetWidth = 160;

template <class Fn>
void each_event(const log::Stream& stream, Fn&& fn) {
  for (const auto& [device, count] : stream.frontier()) {
    (void)count;
    for (const model::Event& e : stream.device_events(device)) fn(e);
  }
}

// Whether the comment event an index hit names shows its words now.
bool indexed_words_shown(const Engine& engine, std::string_view stream, std::string_view event_hex) {
  auto s = engine.stream(stream);
  if (!s) return false;
  for (const model::Event& e : (*s)->of_kind(model::KnownKind::Comment))
    if (e.id().to_hex() == event_hex) return comments::comment_words_shown(engine, **s, e);
  return false;
}

}  // namespace

Pending unindexed_events(const std::map<model::StreamId, log::Stream>& streams, const store::EventIdSet& indexed) {
  Pending pending;
  for (const auto& [id, stream] : streams) {
    each_event(stream, [&](const model::Event& e) {
      if (!indexed.contains(e.id())) pending.emplace_back(id, e.id());
    });
  }
  return pending;
}

Pending take_batch(Pending& pending, std::size_t n) {
  std::size_t take = std::min(n, pending.size());
  auto from = pending.end() - static_cast<std::ptrdiff_t>(take);
  Pending batch(std::make_move_iterator(from), std::make_move_iterator(pending.end()));
  pending.erase(from, pending.end());
  return batch;
}

void set_backlog(Engine& engine, const store::EventIdSet& indexed) {
  if (!engine.search_backlog) engine.search_backlog = unindexed_events(engine.streams, indexed);
}

Result<std::size_t, CoreError> search_index(Engine& engine, std::size_t max) {
  if (!engine.store.search_available()) return std::size_t{0};
  if (!engine.search_backlog) {
    auto indexed = engine.store.indexed_events();
    if (!indexed) return err(CoreError(std::move(indexed).error()));
    set_backlog(engine, *indexed);
  }
  Pending batch = take_batch(*engine.search_backlog, max);
  std::map<model::StreamId, store::EventIdSet> wanted;
  for (auto& [stream, event] : batch) wanted[stream].insert(event);

  std::vector<store::SearchRow> rows;
  rows.reserve(batch.size());
  for (const auto& [id, events] : wanted) {
    auto held = engine.streams.find(id);
    // A stream forgotten since the list was made has nothing left to index.
    if (held == engine.streams.end()) continue;
    const log::Stream& stream = held->second;
    each_event(stream, [&](const model::Event& e) {
      if (!events.contains(e.id())) return;
      std::optional<model::ByteView> payload;
      payload = stream.payload(e.payload_hash());
      rows.push_back(search::event_text(e, payload));
    });
  }
  if (!rows.empty()) {
    auto written = engine.store.index_events(rows);
    if (!written) {
      // The index still lacks these events: searches must go on scanning.
      engine.search_backlog->insert(engine.search_backlog->end(), std::make_move_iterator(batch.begin()),
                                    std::make_move_iterator(batch.end()));
      return err(CoreError(std::move(written).error()));
    }
  }
  return engine.search_backlog->size();
}

Result<std::vector<FoundEvent>, CoreError> search_streams(Engine& engine, std::string_view query,
                                                          const std::vector<std::string>& streams,
                                                          std::size_t limit) {
  const std::vector<std::string> terms = search::terms(query);
  std::vector<FoundEvent> out;
  if (terms.empty() || streams.empty() || limit == 0) return out;
  const bool indexed = engine.store.search_available() && engine.search_backlog && engine.search_backlog->empty();
  if (indexed) {
    // The index keeps the words of every comment event it saw; a hit on
    // words that a comment's thread no longer shows is passed over, and
    // the index asked for more until the limit is met or it has no more.
    for (std::size_t ask = limit;; ask *= 2) {
      auto hits = engine.store.search(terms, streams, static_cast<std::int64_t>(ask));
      if (!hits) return err(CoreError(std::move(hits).error()));
      out.clear();
      for (auto& h : *hits) {
        if (out.size() == limit) break;
        if (h.kind == "comment" && !indexed_words_shown(engine, h.stream, h.event)) continue;
        out.push_back({std::move(h.stream), std::move(h.event), std::move(h.kind), std::move(h.snippet),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(h.at, 0))});
      }
      if (out.size() == limit || hits->size() < ask) return out;
    }
  }
  const std::set<std::string_view> wanted(streams.begin(), streams.end());
  for (const auto& [id, stream] : engine.streams) {
    const std::string text_id = id::to_text(id);
    if (!wanted.contains(text_id)) continue;
    each_event(stream, [&](const model::Event& e) {
      const auto bytes = stream.payload(e.payload_hash());
      if (!bytes) return;
      auto text = search::payload_text(e.kind(), *bytes);
      if (!text || !search::matches_all(*text, terms)) return;
      if (e.kind() == model::KnownKind::Comment && !comments::comment_words_shown(engine, stream, e)) return;
      out.push_back({text_id, e.id().to_hex(), std::string(e.kind().name()),
                     search::snippet(*text, terms, kSnippetWidth), e.hlc().wall_ms});
    });
  }
  std::stable_sort(out.begin(), out.end(), [](const FoundEvent& a, const FoundEvent& b) { return a.at_ms > b.at_ms; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace cv::core::find
