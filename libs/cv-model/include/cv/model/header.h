// Header and Event: the eleven-field event header, its exact CBOR bytes and
// the event id (BLAKE3-256 of those bytes as first written). The stream log
// builds and encodes headers; the store and the sync pull decode them. No
// shared state: safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cv/model/bytes.h"
#include "cv/model/header_error.h"
#include "cv/model/hlc.h"
#include "cv/model/ids.h"
#include "cv/model/kind.h"
#include "cv/platform/result.h"

namespace cv::model {

class Event;

struct Header {
  static constexpr std::uint16_t kVersion = 1;

  // v sits after prev, in what would be padding: a loaded store holds
  // millions of headers. The encoding's order is the schema's, not this.
  StreamId stream;
  DeviceId device;
  std::uint64_t device_seq = 0;  // 1 for the device's first event
  std::optional<EventId> prev;   // the same device's previous event
  std::uint16_t v = kVersion;
  Hlc hlc;
  std::string author;
  Kind kind = KnownKind::StreamMeta;
  TxnId txn;
  Hash256 payload_hash;
  std::uint64_t payload_len = 0;

  // Writes the canonical map of 11 entries and hashes it into the id.
  // Cannot fail: the writer only appends to memory.
  static Event encode(Header header);
  // Reads any valid encoding of a header (any key order, unknown keys
  // skipped); the event's bytes are `bytes` unchanged and its id is their
  // hash.
  // Errors: HeaderError decode with the reader's text, or unsupported
  // version for v >= 2.
  static Result<Event, HeaderError> decode(Bytes bytes);

  // True when the payload has payload_len bytes and hashes to payload_hash.
  bool matches_payload(ByteView payload) const;

  bool operator==(const Header&) const = default;
};

// A header with its exact bytes and id, which always agree; immutable.
// Nearly every header's bytes are the canonical encoding of its fields, so
// an event keeps the bytes only when they are not (a header another writer
// wrote in another form) and encodes them again when asked: a loaded store
// holds millions of events.
class Event {
 public:
  const Header& header() const { return header_; }
  // The exact bytes the id is the hash of.
  Bytes bytes() const;
  const EventId& id() const { return id_; }

 private:
  friend struct Header;
  Event(Header h, std::shared_ptr<const Bytes> kept, EventId id)
      : header_(std::move(h)), kept_(std::move(kept)), id_(id) {}
  Header header_;
  std::shared_ptr<const Bytes> kept_;  // null when the bytes are the canonical encoding
  EventId id_;
};

namespace event {
// The BLAKE3-256 hash of payload bytes: the header's payload_hash and the
// key of stored payloads.
inline Hash256 payload_hash(ByteView payload) { return blake3(payload); }
}  // namespace event

}  // namespace cv::model
