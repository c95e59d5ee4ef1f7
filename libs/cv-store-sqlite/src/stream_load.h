// The store's load of every stream, read in batches of streams. Internal to
// cv-store-sqlite: Store::load_streams calls it with batches paced by time.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "cv/log/stream.h"
#include "cv/store/store.h"
#include "payload_codec.h"

namespace cv::store {

// How a load's batches are sized. Without a batch time each batch takes
// the events it is given.
struct LoadPace {
  // Once the payload table is read whole, each batch takes as many events
  // as the load read in this time since then.
  std::chrono::steady_clock::duration batch_time{};
  // Until then each batch reads at least this many more parts of the
  // payload table whole (of 256: all of it in the first batch by default),
  // and more while this time since its payloads began has not passed.
  std::size_t parts_read_whole = 256;
  std::chrono::steady_clock::duration read_whole_for{};
};

// The store's own pace: a first batch of one stream per reader, to tell of
// its streams within moments of the start, and the count moving every
// 150 ms or so, well inside the 200 ms a reader notices as standing still
// (fewer, larger batches wait less on their slowest reader).
inline constexpr std::size_t kFirstLoadBatchEvents = 1;
inline constexpr LoadPace kStorePace{std::chrono::milliseconds(150), 1, std::chrono::milliseconds(60)};

// What Store::load_streams answers, reading on `db` (and on connections of
// its own to the same file) with `codec` beside it. Streams are taken in id
// order in batches, each closing once its streams hold at least as many
// events as it was given (`batch_events` while the payload table is read
// whole, then as `pace` says): a batch's rows are read, then its payloads
// in key order, then its streams are linked, so progress moves batch by
// batch and only one batch's rows wait at a time.
Result<std::vector<log::Stream>, StoreError> load_streams_in_batches(sqlite3* db, PayloadCodec& codec,
                                                                     const Store::LoadProgress& progress,
                                                                     std::size_t batch_events,
                                                                     const LoadPace& pace = {});

}  // namespace cv::store
