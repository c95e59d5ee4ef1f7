// Ids for streams, devices and transactions: fresh UUIDs version 7 and the
// hyphenated text form of any 16-byte id (in messages, SQL parameters, meta
// keys and JSON). Safe to call from any thread.
#pragma once

#include <string>

#include "cv/model/ids.h"

namespace cv::id {

using model::Uuid;

// A fresh UUID version 7: 48 bits of Unix time in milliseconds, the version
// and variant bits, and random bits. Ids made by one process come out
// strictly ascending by their bytes, even within one millisecond or when
// the wall clock steps back.
Uuid new_v7();

// A fresh transaction id for a new operation, from the same ascending ids.
inline model::TxnId new_txn() { return model::TxnId::from_bytes(new_v7()); }

// The 36-character hyphenated lower-case form (8-4-4-4-12 hex digits).
inline std::string to_text(const Uuid& id) { return model::uuid_text(id); }
template <class Tag>
std::string to_text(const model::Id16<Tag>& id) {
  return model::uuid_text(id.bytes);
}

}  // namespace cv::id
