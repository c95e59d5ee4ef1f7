// Stream: the in-memory, hash-linked log of one stream's events. Each device
// that wrote to the stream has an unbroken chain (device_seq 1, 2, ... each
// naming its predecessor in prev); all chains merge into one stream order by
// (hlc.wall_ms, hlc.counter, device bytes, device_seq). Owned by the engine:
// no lock of its own, call with the engine lock held.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/log/append_error.h"
#include "cv/log/model.h"
#include "cv/platform/result.h"

namespace cv::log {

using model::Bytes;

// One held event: the device's index in Stream::devices order and its seq.
struct Position {
  std::uint32_t device = 0;
  std::uint32_t seq = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// What a local writer hands to Stream::next_header.
struct HeaderInput {
  Bytes payload;
  Kind kind = model::KnownKind::StreamMeta;
  std::string_view author;
  TxnId txn{};
  std::uint64_t now_ms = 0;
};

enum class AppendOutcome { Added, Duplicate };

// Payload bytes in an allocation of exactly their size, the form a log
// holds a payload in: a loader fills them once and hands them over whole,
// so a loaded payload is neither copied nor freed on its way in.
class HeldBytes {
 public:
  HeldBytes() = default;
  // `size` bytes, to be filled through data().
  explicit HeldBytes(std::size_t size) : data_(size > 0 ? new std::uint8_t[size] : nullptr), size_(size) {}
  explicit HeldBytes(model::ByteView bytes) : HeldBytes(bytes.size()) {
    if (size_ > 0) std::memcpy(data_.get(), bytes.data(), size_);
  }

  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  model::ByteView view() const { return {data_.get(), size_}; }

 private:
  friend class Stream;
  std::unique_ptr<std::uint8_t[]> data_;  // null for no bytes
  std::size_t size_ = 0;
};

// Devices compare by their 16 bytes as unsigned bytes, first byte first.
struct DeviceOrder {
  bool operator()(const DeviceId& a, const DeviceId& b) const;
};
using Frontier = std::map<DeviceId, std::uint64_t, DeviceOrder>;

class Stream {
 public:
  // An empty log for `id`: clock zero, a fresh version.
  explicit Stream(const StreamId& id);

  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&&) noexcept = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const StreamId& id() const { return id_; }
  // Changes whenever an event is linked in; no two states of any logs of
  // the process share a version.
  std::uint64_t version() const { return version_; }
  std::size_t size() const { return order_.size(); }
  const Hlc& clock() const { return clock_; }

  // The next event of `device`, built and encoded but not linked in, with
  // its payload. Append it before asking for the device's next header.
  // Fails only when the header cannot be encoded.
  Result<std::pair<Event, Bytes>, HeaderError> next_header(const DeviceId& device, HeaderInput input) const;

  // Links the event in, recognises it as already held (Duplicate: nothing
  // changes, the payload is dropped), or refuses it; a refusal leaves the
  // log unchanged. Checks, in order: stream, payload against the header,
  // device_seq 0, occupied seq (duplicate or fork), prev link, gap.
  Result<AppendOutcome, AppendError> append(Event event, std::optional<Bytes> payload);

  // Gives each held event its payload as append would have held it, for a
  // loader that links a stream's events before their payloads arrive. False,
  // and nothing more held, when any bytes do not match their event's header
  // (append's PayloadMismatch).
  struct LatePayload {
    Position at;
    HeldBytes bytes;
  };
  bool attach_payloads(std::span<LatePayload> payloads);
  // The position of the event just linked in for `device` (its last one).
  Position last_of(const DeviceId& device) const;

  // Queries. Positions come only from this log. Returned references and
  // pointers stay valid until the next append.
  const Event& event_at(Position p) const;
  std::vector<const Event*> ordered() const;
  const Event* nth(std::size_t i) const;
  const Event* first() const;
  const Event* last() const;

  // The events of one kind in the stream order, without copying.
  class KindRange {
   public:
    class iterator {
     public:
      using value_type = Event;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const Stream* s, const Position* p) : s_(s), p_(p) {}
      const Event& operator*() const { return s_->event_at(*p_); }
      const Event* operator->() const { return &s_->event_at(*p_); }
      iterator& operator++() { ++p_; return *this; }
      iterator operator++(int) { iterator t = *this; ++p_; return t; }
      bool operator==(const iterator& o) const { return p_ == o.p_; }

     private:
      const Stream* s_ = nullptr;
      const Position* p_ = nullptr;
    };
    KindRange(const Stream* s, std::span<const Position> positions) : s_(s), positions_(positions) {}
    iterator begin() const { return {s_, positions_.data()}; }
    iterator end() const { return {s_, positions_.data() + positions_.size()}; }
    std::size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }

   private:
    const Stream* s_;
    std::span<const Position> positions_;
  };
  KindRange of_kind(const Kind& kind) const;
  std::vector<const Event*> of_kinds(std::span<const Kind> kinds) const;
  const Event* nth_of_kind(const Kind& kind, std::size_t n) const;
  std::size_t count_of_kind(const Kind& kind) const;

  // That device's chain in device_seq order (empty when it has none).
  std::span<const Event> device_events(const DeviceId& device) const;
  // The held payload bytes under that hash, or none. The bytes never move
  // while the log lives.
  std::optional<model::ByteView> payload(const Hash256& hash) const;
  // Events held per device, for every device with at least one event.
  Frontier frontier() const;
  // Copies of the events beyond `frontier` with their payloads (when held),
  // grouped by device in ascending device order, each in device_seq order.
  std::vector<std::pair<Event, std::optional<Bytes>>> events_after(const Frontier& frontier) const;

 private:
  using Chain = model::EventChain;

  // Each payload held once under its hash. Entries sit in chunks that
  // never move and are found through an open-addressed table of their
  // indices: one allocation per chunk rather than a node per payload, and
  // growing the table moves only indices. Each payload's bytes sit in an
  // allocation of exactly their size that never moves, so a view from
  // payload() stays good, and the load hands over the very buffer it
  // decoded into. (One block for many payloads would hold less, but it
  // means a copy of every payload and read buffers freed in the payload
  // table's order, too scattered for blocks to reuse: the peak grew by half.)
  // Neither hash nor length is kept twice: an entry names the held event
  // whose payload it is, whose header has both.
  class PayloadTable {
   public:
    std::optional<model::ByteView> find(const Stream& s, const Hash256& hash) const;
    // Whether the table lacks the payload of the event at `p`.
    bool lacks(const Stream& s, Position p) const { return !find_entry(s, s.event_at(p).payload_hash()).first; }
    // Takes in the payload of the event at `p`, whose hash it lacks.
    void insert(const Stream& s, Position p, HeldBytes bytes);

   private:
    struct Held {
      Position event;
      std::unique_ptr<std::uint8_t[]> data;  // null for no bytes
    };
    const Held& at(std::uint32_t index) const;
    // The entry holding `hash` and its event (both null when none): the
    // event found by the probe gives the length too.
    std::pair<const Held*, const Event*> find_entry(const Stream& s, const Hash256& hash) const;
    const Hash256& hash_of(const Stream& s, std::uint32_t index) const;
    void place(const Stream& s, std::uint32_t index);

    std::vector<std::unique_ptr<Held[]>> chunks_;  // chunk k holds kFirstChunk << k entries
    std::vector<std::uint32_t> slots_;             // index + 1, 0 for empty; a power of two long
    std::uint32_t count_ = 0;
  };

  bool before(const Event& a, const Event& b) const;
  void insert_sorted(std::vector<Position>& list, Position p, const Event& e);
  const std::vector<Position>* kind_list(const Kind& kind) const;

  StreamId id_;
  std::map<DeviceId, Chain, DeviceOrder> chains_;
  std::vector<DeviceId> devices_;
  std::vector<Chain*> chain_of_device_;  // by device index; map nodes are stable
  std::vector<Position> order_;
  PayloadTable payloads_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keyed by the kind's name: an other kind never carries a known name.
  std::unordered_map<std::string, std::vector<Position>, NameHash, std::equal_to<>> kinds_;
  Hlc clock_{};
  std::uint64_t version_ = 0;
};

}  // namespace cv::log
