// Header and Event: the eleven-field event header, its exact CBOR bytes and
// the event id (BLAKE3-256 of those bytes as first written), and the chain
// a log holds one device's events in. The stream log builds and encodes
// headers; the store and the sync pull decode them. No shared state: safe
// to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cv/model/bytes.h"
#include "cv/model/header_error.h"
#include "cv/model/hlc.h"
#include "cv/model/ids.h"
#include "cv/model/kind.h"
#include "cv/platform/result.h"

namespace cv::model {

class Event;
class EventChain;

struct Header {
  static constexpr std::uint16_t kVersion = 1;

  // The encoding's order is the schema's, not this.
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
  // hash. The bytes are copied only when the event must keep them.
  // Errors: HeaderError decode with the reader's text, or unsupported
  // version for v >= 2.
  static Result<Event, HeaderError> decode(ByteView bytes);

  // True when the payload has payload_len bytes and hashes to payload_hash.
  bool matches_payload(ByteView payload) const;

  bool operator==(const Header&) const = default;
};

// A header with its exact bytes and id, which always agree; immutable.
// An event is standalone, owning every field (as encoded or decoded), or
// held in an EventChain, where it keeps only what is its own (id, clock,
// txn, payload hash and length) and finds the rest in its chain: stream,
// device, device_seq (its place), prev (the id of the event before it), its
// author and its kind among the few the chain names. A loaded store holds
// millions of events. A copy is always standalone.
// Nearly every header's bytes are the canonical encoding of its fields, so
// an event keeps the bytes only when they are not (a header another writer
// wrote in another form; such an event stays standalone when held) and
// encodes them again when asked.
class Event {
 public:
  Event(const Event& other);
  Event(Event&& other) noexcept : fixed_(other.fixed_), where_(other.where_) { other.where_ = 0; }
  Event& operator=(const Event& other);
  Event& operator=(Event&& other) noexcept;
  ~Event();

  // The header, built on each call: for one field, ask for that alone.
  Header header() const;
  // The exact bytes the id is the hash of.
  Bytes bytes() const;
  const EventId& id() const { return fixed_.id; }

  // The header's fields one by one, without building the header. References
  // live as long as the event (a held one's: until its chain grows).
  const StreamId& stream() const;
  const DeviceId& device() const;
  std::uint64_t device_seq() const { return own() ? own()->device_seq : fixed_.seq; }
  std::optional<EventId> prev() const;
  Hlc hlc() const { return Hlc{fixed_.wall_ms, fixed_.counter}; }
  const std::string& author() const;
  const Kind& kind() const;
  const TxnId& txn() const { return fixed_.txn; }
  const Hash256& payload_hash() const { return fixed_.payload_hash; }
  std::uint64_t payload_len() const { return own() ? own()->payload_len : fixed_.payload_len; }
  // Header::matches_payload of this event's header.
  bool matches_payload(ByteView payload) const;

 private:
  friend struct Header;
  friend class EventChain;

  // What a standalone event does not find in a chain.
  struct Own {
    StreamId stream;
    DeviceId device;
    std::uint64_t device_seq;
    std::optional<EventId> prev;
    std::uint16_t v;
    std::uint64_t payload_len;
    std::string author;
    Kind kind;
    std::optional<Bytes> kept;  // the bytes, when they are not the canonical encoding
  };
  // What every event keeps itself.
  struct Fixed {
    EventId id;
    Hash256 payload_hash;
    TxnId txn;
    std::uint64_t wall_ms = 0;
    std::uint32_t counter = 0;
    // Held only: payload_len, the device_seq, and the author's and the
    // kind's index in the chain (a kind this build knows by its number, any
    // other after).
    std::uint32_t payload_len = 0;
    std::uint32_t seq = 0;
    std::uint16_t author = 0;
    std::uint16_t kind = 0;
  };

  Event(Header h, std::optional<Bytes> kept, const EventId& id);

  const Own* own() const { return (where_ & 1) ? nullptr : reinterpret_cast<const Own*>(where_); }
  const EventChain& chain() const { return *reinterpret_cast<const EventChain*>(where_ & ~std::uintptr_t{1}); }

  Fixed fixed_;
  // A standalone event's Own, or a held event's chain with the lowest bit set.
  std::uintptr_t where_ = 0;
};

// One device's events of one stream in device_seq order, held in the
// compact form (see Event). It never moves: its events point to it. No lock
// of its own; its owner's lock covers it.
class EventChain {
 public:
  EventChain(const StreamId& stream, const DeviceId& device) : stream_(stream), device_(device) {}
  EventChain(const EventChain&) = delete;
  EventChain& operator=(const EventChain&) = delete;

  const StreamId& stream() const { return stream_; }
  const DeviceId& device() const { return device_; }
  std::span<const Event> events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  const Event& operator[](std::size_t i) const { return events_[i]; }
  const Event& back() const { return events_.back(); }

  // Takes `event` as the chain's last. The caller has checked that it is
  // the next (its stream and device, device_seq one past the last, prev
  // naming the last); one that is not, whose bytes are kept, or whose
  // payload_len passes 32 bits, stays standalone.
  const Event& push(Event event);

 private:
  friend class Event;
  // A chain names few authors and kinds; an event with yet another one past
  // this many stays standalone rather than every search growing long.
  static constexpr std::size_t kMostNames = 64;

  StreamId stream_;
  DeviceId device_;
  std::vector<Event> events_;
  std::vector<std::string> authors_;
  std::vector<Kind> kinds_;  // kinds this build does not know
};

namespace event {
// The BLAKE3-256 hash of payload bytes: the header's payload_hash and the
// key of stored payloads.
inline Hash256 payload_hash(ByteView payload) { return blake3(payload); }
}  // namespace event

}  // namespace cv::model
