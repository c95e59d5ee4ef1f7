// Full-text search of stored events: the catch-up of the store's index with
// the events held in memory but not yet indexed (one batch per pass, run by
// the "search-index" thread), and the search of streams, through the index
// once it is complete and by scanning the events in memory until then. Run
// with the engine lock held by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/platform/result.h"

namespace cv::core::find {

using Pending = std::vector<std::pair<model::StreamId, model::EventId>>;

inline constexpr std::size_t kSearchBatch = 400;

// Every event of the streams, in ascending stream id order and within a
// stream device by device in sequence order, whose id is not in `indexed`.
Pending unindexed_events(const std::map<model::StreamId, log::Stream>& streams, const store::EventIdSet& indexed);

// Removes the last min(n, size) entries of `pending` and gives them in their
// list order.
Pending take_batch(Pending& pending, std::size_t n);

// Builds the engine's pending list from the events `indexed` holds, unless it
// is built already.
void set_backlog(Engine& engine, const store::EventIdSet& indexed);

// One pass of the catch-up: builds the engine's pending list on the first
// pass of a run, indexes one batch of up to `max` of its events and gives how
// many are still pending (0 when the store has no full-text search). A batch
// that fails to be written goes back onto the list, so that searches keep
// scanning; the error is the store's.
Result<std::size_t, CoreError> search_index(Engine& engine, std::size_t max);

// One hit of a search.
struct FoundEvent {
  std::string stream;  // hyphenated lower-case id
  std::string event;   // 64 hex digits
  std::string kind;
  std::string snippet;
  std::uint64_t at_ms = 0;
  bool operator==(const FoundEvent&) const = default;
};

// The newest events of the listed streams (ids as the engine writes them:
// an empty list finds nothing) holding every term of the query, at most
// `limit`. The index answers once it holds every event (each term then
// starts a word); until then the events in memory are scanned (a term may
// sit inside a word). A query without letters or digits finds nothing.
Result<std::vector<FoundEvent>, CoreError> search_streams(Engine& engine, std::string_view query,
                                                          const std::vector<std::string>& streams,
                                                          std::size_t limit);

}  // namespace cv::core::find
