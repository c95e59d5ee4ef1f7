#include "workers/search_index.h"

#include <system_error>
#include <thread>

#include "cv/platform/thread.h"
#include "cv/sync/search_index.h"

namespace cv::desktop {
namespace find {

Pending unindexed_events(const std::map<model::StreamId, log::Stream>& streams, const store::EventIdSet& indexed) {
  Pending pending;
  for (const auto& [id, stream] : streams) {
    for (const auto& [device, count] : stream.frontier()) {
      (void)count;
      for (const model::Event& e : stream.device_events(device)) {
        if (!indexed.contains(e.id())) pending.emplace_back(id, e.id());
      }
    }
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

Result<std::size_t, core::CoreError> search_index(core::Engine& engine, std::size_t max) {
  if (!engine.store.search_available()) return std::size_t{0};
  if (!engine.search_backlog) {
    auto indexed = engine.store.indexed_events();
    if (!indexed) return err(core::CoreError(std::move(indexed).error()));
    engine.search_backlog = unindexed_events(engine.streams, *indexed);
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
    for (const auto& [device, count] : stream.frontier()) {
      (void)count;
      for (const model::Event& e : stream.device_events(device)) {
        if (!events.contains(e.id())) continue;
        std::optional<model::ByteView> payload;
        if (const auto* bytes = stream.payload(e.header().payload_hash)) payload = model::ByteView(*bytes);
        rows.push_back(search::event_text(e, payload));
      }
    }
  }
  if (!rows.empty()) {
    auto written = engine.store.index_events(rows);
    if (!written) return err(core::CoreError(std::move(written).error()));
  }
  return engine.search_backlog->size();
}

}  // namespace find

void search_index_loop(const std::shared_ptr<EngineHold>& engine, std::chrono::milliseconds pause) {
  for (;;) {
    Result<std::size_t, core::CoreError> left = [&] {
      auto locked = engine->locked();
      return find::search_index(*locked, find::kSearchBatch);
    }();
    if (!left || *left == 0) return;
    std::this_thread::sleep_for(pause);
  }
}

Result<void, std::string> start_search_index(std::shared_ptr<EngineHold> engine) {
  try {
    platform::start_thread("search-index", [engine = std::move(engine)] { search_index_loop(engine); }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return Ok{};
}

}  // namespace cv::desktop
