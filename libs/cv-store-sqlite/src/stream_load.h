// The store's load of every stream, read in batches of streams. Internal to
// cv-store-sqlite: Store::load_streams calls it with the batch size the
// store's size asks for.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <vector>

#include "cv/log/stream.h"
#include "cv/store/store.h"
#include "payload_codec.h"

namespace cv::store {

// What Store::load_streams answers, reading on `db` (and on connections of
// its own to the same file) with `codec` beside it. Streams are taken in id
// order in batches, each closing once its streams hold at least
// `batch_events` events: a batch's rows are read, then its payloads in key
// order, then its streams are linked, so progress moves batch by batch and
// only one batch's rows wait at a time.
Result<std::vector<log::Stream>, StoreError> load_streams_in_batches(sqlite3* db, PayloadCodec& codec,
                                                                     const Store::LoadProgress& progress,
                                                                     std::size_t batch_events);

// The batch size for the store on `db`: 1,000,000 events, or about a
// quarter of the store when that is more.
std::size_t load_batch_events(sqlite3* db);

}  // namespace cv::store
