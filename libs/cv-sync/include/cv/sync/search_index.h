// The searchable text of stored events and their rows in the store's
// full-text index: the text of each payload kind, the row of one event, and
// storing fresh events with their rows. Called by the engine's sealer, the
// sync pass, the search-index backfill and the stream search's scan.
// payload_text and event_text are pure; the appends need the engine lock
// like every store call.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cv/model/bytes.h"
#include "cv/model/header.h"
#include "cv/model/kind.h"
#include "cv/store/store.h"

namespace cv::search {

// Texts are capped so that one huge message cannot bloat the index.
inline constexpr std::size_t kMaxIndexedChars = 20000;

// The searchable text of a payload of that kind, trimmed of white space and
// cut to its first kMaxIndexedChars characters; absent when the kind has no
// text, the payload does not decode or nothing is left after trimming.
std::optional<std::string> payload_text(const model::Kind& kind, model::ByteView payload);

// The index row of an event; its text is filled only when the payload is given.
store::SearchRow event_text(const model::Event& event, std::optional<model::ByteView> payload);

// Stores a freshly sealed event (Store::append) with its index row in the
// same transaction; only the append's failure is returned: a failed index
// row is undone alone and leaves the event unseen for a later backfill.
Result<void, store::StoreError> append_indexed(store::Store& store, const model::Event& event,
                                               std::optional<model::ByteView> payload);

// append_indexed for a batch of events (a pulled page), in one transaction:
// none of them is stored when one cannot be.
Result<void, store::StoreError> append_all_indexed(store::Store& store, std::span<const store::EventToStore> events);

}  // namespace cv::search
