// The "search-index" thread: after start it catches the store's full-text
// index up with the events the engine holds but the index has not seen,
// one batch of at most 400 per hold of "engine lock", 30 ms apart, and ends
// when none is left. Events sealed while the program runs are indexed by the
// sealing itself. find:: runs with "engine lock" held; the loop takes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/platform/result.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

namespace find {

using Pending = std::vector<std::pair<model::StreamId, model::EventId>>;

inline constexpr std::size_t kSearchBatch = 400;

// Every event of the streams, in ascending stream id order and within a
// stream device by device in sequence order, whose id is not in `indexed`.
Pending unindexed_events(const std::map<model::StreamId, log::Stream>& streams, const store::EventIdSet& indexed);

// Removes the last min(n, size) entries of `pending` and gives them in their
// list order.
Pending take_batch(Pending& pending, std::size_t n);

// One pass of the catch-up: builds the engine's pending list on the first
// pass of a run, indexes one batch of up to `max` of its events and gives how
// many are still pending (0 when the store has no full-text search). A
// batch that fails to be written stays off the list; the error is the
// store's.
Result<std::size_t, core::CoreError> search_index(core::Engine& engine, std::size_t max);

}  // namespace find

inline constexpr std::chrono::milliseconds kSearchIndexPauseMs{30};

// The thread's body: passes until one reports nothing pending or fails.
void search_index_loop(const std::shared_ptr<EngineHold>& engine,
                       std::chrono::milliseconds pause = kSearchIndexPauseMs);

// Starts "search-index", detached; the error is the system's text.
Result<void, std::string> start_search_index(std::shared_ptr<EngineHold> engine);

}  // namespace cv::desktop
