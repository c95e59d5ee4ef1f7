/*
 * Links events into one chain per device and keeps three indexes over them: the stream order, an
 * order per kind, and the payload table. The indexes hold positions (device index and seq) rather
 * than pointers, and event_at resolves a position through its chain, so a growing chain leaves
 * them valid. append finishes its checks before its first change, then pushes the event and
 * registers its device, and only then fills the indexes, because they read events back through
 * positions.
 */
#include "cv/log/stream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace cv::log {
namespace {

// One process-wide change counter: every state of every log gets its own
// version, so readers can tell whether anything they derived is stale.
std::atomic<std::uint64_t> change_counter{0};

// Each thread takes its versions from the counter in blocks: threads that
// link events into logs of their own at once (the store's load) would
// otherwise all write one cache line per event. Versions stay unique, which
// is all a reader compares.
constexpr std::uint64_t kVersionBlock = 1024;

// Both thread-locals start equal, so a thread's first call takes a block, as does the call after
// its last number. If one thread draws 0 to 1023, the next block starts at 1024. Versions from
// different threads therefore say nothing about which change came first; compare them for equality
// only. Relaxed order is enough, as the atomic add alone keeps blocks apart.
std::uint64_t fresh_version() {
  thread_local std::uint64_t next = 0;
  thread_local std::uint64_t end = 0;
  if (next == end) {
    next = change_counter.fetch_add(kVersionBlock, std::memory_order_relaxed);
    end = next + kVersionBlock;
  }
  return next++;
}

}  // namespace

bool DeviceOrder::operator()(const DeviceId& a, const DeviceId& b) const {
  return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) < 0;
}

namespace {

constexpr std::uint32_t kFirstChunk = 16;

// A held payload's hash is the BLAKE3 hash of its bytes, uniform already:
// its first bytes serve as the table's hash.
std::uint64_t slot_hash(const Hash256& h) {
  std::uint64_t out;
  // memcpy reads the bytes in the machine's own order, so the value differs between platforms.
  // That is harmless while it only picks slots in memory.
  std::memcpy(&out, h.bytes.data(), sizeof out);
  return out;
}

}  // namespace

const Stream::PayloadTable::Held& Stream::PayloadTable::at(std::uint32_t index) const {
  // Chunk k starts at kFirstChunk * (2^k - 1).
  const std::uint32_t k = static_cast<std::uint32_t>(std::bit_width(index / kFirstChunk + 1)) - 1;
  // For index 50: 50 / 16 + 1 is 4, whose bit width 3 gives k = 2. Chunk 2 starts at 16 * 3 = 48,
  // so this is its entry 2.
  return chunks_[k][index - kFirstChunk * ((1u << k) - 1)];
}

const Hash256& Stream::PayloadTable::hash_of(const Stream& s, std::uint32_t index) const {
  return s.event_at(at(index).event).payload_hash();
}

std::pair<const Stream::PayloadTable::Held*, const Event*> Stream::PayloadTable::find_entry(const Stream& s,
                                                                                         const Hash256& hash) const {
  if (slots_.empty()) return {};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_hash(hash) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    // An empty slot ends the probe. Entries are never removed, and the table always keeps empty
    // slots, so the loop terminates.
    if (slot == 0) return {};
    const Held& held = at(slot - 1);
    const Event& event = s.event_at(held.event);
    if (event.payload_hash() == hash) return {&held, &event};
  }
}

std::optional<model::ByteView> Stream::PayloadTable::find(const Stream& s, const Hash256& hash) const {
  const auto [held, event] = find_entry(s, hash);
  if (held == nullptr) return std::nullopt;
  // A held payload of zero bytes comes back as an empty view with a null pointer, which differs
  // from the nullopt of a hash that isn't held.
  return model::ByteView(held->data.get(), static_cast<std::size_t>(event->payload_len()));
}

// Doesn't look for an equal hash, so the caller must know it is absent. The entry must already be
// written, since its hash is read through the event it names.
void Stream::PayloadTable::place(const Stream& s, std::uint32_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_hash(hash_of(s, index)) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = index + 1;
}

void Stream::PayloadTable::insert(const Stream& s, Position p, HeldBytes bytes) {
  // At most half full, so a miss ends soon.
  if (2 * (std::size_t{count_} + 1) > slots_.size()) {
    // The first insert makes 32 slots, which serve 16 entries; the 17th doubles them to 64. The
    // mask changes with the size, so every index is placed anew, while the entries stay where they
    // are.
    slots_.assign(std::max<std::size_t>(32, 2 * slots_.size()), 0);
    for (std::uint32_t i = 0; i < count_; ++i) place(s, i);
  }
  const std::uint32_t k = static_cast<std::uint32_t>(std::bit_width(count_ / kFirstChunk + 1)) - 1;
  // True when count_ reaches the start of a new chunk: at 16 entries k becomes 1 and a chunk of 32
  // is added.
  if (k == chunks_.size()) chunks_.push_back(std::make_unique<Held[]>(std::size_t{kFirstChunk} << k));
  Held& held = chunks_[k][count_ - kFirstChunk * ((1u << k) - 1)];
  held.event = p;
  held.data = std::move(bytes.data_);
  place(s, count_++);
}

Stream::Stream(const StreamId& id) : id_(id), version_(fresh_version()) {}

Result<std::pair<Event, Bytes>, HeaderError> Stream::next_header(const DeviceId& device,
                                                                  HeaderInput input) const {
  Header h;
  h.v = Header::kVersion;
  h.stream = id_;
  h.device = device;
  const std::span<const Event> chain = device_events(device);
  h.device_seq = chain.size() + 1;
  if (!chain.empty()) h.prev = chain.back().id();
  // A writer whose clock runs behind the stream still sorts after it.
  if (input.now_ms > clock_.wall_ms) {
    h.hlc = Hlc{input.now_ms, 0};
  } else {
    // With the clock at wall 100, counter 3, a writer at 100 or earlier gets (100, 4), and one at
    // 101 gets (101, 0).
    h.hlc = Hlc{clock_.wall_ms, clock_.counter + 1};
  }
  h.author = std::string(input.author);
  h.kind = std::move(input.kind);
  h.txn = input.txn;
  h.payload_hash = model::event::payload_hash(input.payload);
  h.payload_len = input.payload.size();
  return std::make_pair(Header::encode(std::move(h)), std::move(input.payload));
}

Result<AppendOutcome, AppendError> Stream::append(Event event, std::optional<Bytes> payload) {
  if (event.stream() != id_) return err(AppendError::wrong_stream(event.stream()));
  // An event without a payload is accepted. Its payload() stays empty until attach_payloads, or
  // another event with the same hash, supplies the bytes.
  if (payload && !event.matches_payload(*payload)) return err(AppendError::payload_mismatch());

  const DeviceId device = event.device();
  auto found = chains_.find(device);
  const std::uint64_t n = found == chains_.end() ? 0 : found->second.size();
  const std::uint64_t s = event.device_seq();
  // Seqs start at 1, so 0 is reported as a gap. It must be caught before the lookup below, which
  // indexes with s - 1.
  if (s == 0) return err(AppendError::gap(device, n + 1, 0));
  if (s <= n) {
    // s is at least 1 here, so s <= n means the chain exists and found is valid.
    if (found->second[s - 1].id() == event.id()) return AppendOutcome::Duplicate;
    return err(AppendError::fork(device, s));
  }
  if (s > n + 1) return err(AppendError::gap(device, n + 1, s));
  const std::optional<EventId> prev = event.prev();
  // A device's first event must name no predecessor; a later one must name the id of the chain's
  // last event.
  const bool links = n == 0 ? !prev.has_value() : (prev && *prev == found->second.back().id());
  if (!links) return err(AppendError::bad_prev(device, s));

  // The clock keeps the highest time linked in, even when events arrive out of order; next_header
  // relies on this to sort new events last.
  clock_ = Hlc::max(clock_, event.hlc());

  if (found == chains_.end()) found = chains_.try_emplace(device, id_, device).first;
  Chain& chain = found->second;
  // The event has been moved from after this, so the rest reads it through linked.
  const Event& linked = chain.push(std::move(event));

  std::uint32_t device_index = 0;
  while (device_index < devices_.size() && devices_[device_index] != device) ++device_index;
  if (device_index == devices_.size()) {
    devices_.push_back(device);
    chain_of_device_.push_back(&chain);
  }
  const Position p{device_index, static_cast<std::uint32_t>(s)};
  // lacks() resolves p through the device list and the chain, so both must already contain the
  // event. Events with equal payloads share one entry.
  if (payload && payloads_.lacks(*this, p)) payloads_.insert(*this, p, HeldBytes(*payload));
  insert_sorted(order_, p, linked);
  const std::string_view kind_name = linked.kind().name();
  auto kind = kinds_.find(kind_name);
  if (kind == kinds_.end()) kind = kinds_.emplace(std::string(kind_name), std::vector<Position>{}).first;
  insert_sorted(kind->second, p, linked);

  version_ = fresh_version();
  return AppendOutcome::Added;
}

bool Stream::attach_payloads(std::span<LatePayload> payloads) {
  // Check everything before moving anything: a mismatch in the last item must leave the table as
  // it was.
  for (const LatePayload& l : payloads) {
    if (!event_at(l.at).matches_payload(l.bytes.view())) return false;
  }
  // The first of several with one hash holds it.
  for (LatePayload& l : payloads) {
    if (payloads_.lacks(*this, l.at)) payloads_.insert(*this, l.at, std::move(l.bytes));
  }
  return true;
}

// The device must already have an event here, as the scan stops only at a match.
Position Stream::last_of(const DeviceId& device) const {
  std::uint32_t index = 0;
  while (devices_[index] != device) ++index;
  return Position{index, static_cast<std::uint32_t>(chain_of_device_[index]->size())};
}

// Device and seq settle ties in time. No two held events share both, so the order is total and
// doesn't depend on arrival.
bool Stream::before(const Event& a, const Event& b) const {
  const Hlc x = a.hlc();
  const Hlc y = b.hlc();
  if (x.wall_ms != y.wall_ms) return x.wall_ms < y.wall_ms;
  if (x.counter != y.counter) return x.counter < y.counter;
  const DeviceId& da = a.device();
  const DeviceId& db = b.device();
  const int d = std::memcmp(da.bytes.data(), db.bytes.data(), da.bytes.size());
  if (d != 0) return d < 0;
  return a.device_seq() < b.device_seq();
}

void Stream::insert_sorted(std::vector<Position>& list, Position p, const Event& e) {
  // Events mostly arrive in clock order: one comparison with the end.
  if (list.empty() || before(event_at(list.back()), e)) {
    list.push_back(p);
    return;
  }
  // The comparator ignores the searched position and compares e itself. Inserting wall time 20
  // into 10, 30 stops at 30, the first event that sorts after it, and goes in before it.
  auto at = std::upper_bound(list.begin(), list.end(), p, [&](Position, Position held) {
    return before(e, event_at(held));
  });
  list.insert(at, p);
}

// Seqs count from 1 and chain indexes from 0. Nothing is range-checked.
const Event& Stream::event_at(Position p) const { return (*chain_of_device_[p.device])[p.seq - 1]; }

std::vector<const Event*> Stream::ordered() const {
  std::vector<const Event*> out;
  out.reserve(order_.size());
  for (Position p : order_) out.push_back(&event_at(p));
  return out;
}

const Event* Stream::nth(std::size_t i) const { return i < order_.size() ? &event_at(order_[i]) : nullptr; }
const Event* Stream::first() const { return nth(0); }
const Event* Stream::last() const { return order_.empty() ? nullptr : &event_at(order_.back()); }

const std::vector<Position>* Stream::kind_list(const Kind& kind) const {
  auto it = kinds_.find(kind.name());
  return it == kinds_.end() ? nullptr : &it->second;
}

Stream::KindRange Stream::of_kind(const Kind& kind) const {
  const std::vector<Position>* list = kind_list(kind);
  return list ? KindRange(this, *list) : KindRange(this, {});
}

std::vector<const Event*> Stream::of_kinds(std::span<const Kind> kinds) const {
  std::vector<const Event*> out;
  for (const Kind& kind : kinds) {
    for (const Event& e : of_kind(kind)) out.push_back(&e);
  }
  // One kind's list is already in stream order; several lists laid end to end need merging. A kind
  // named twice gives its events twice.
  if (kinds.size() > 1) {
    std::stable_sort(out.begin(), out.end(), [this](const Event* a, const Event* b) { return before(*a, *b); });
  }
  return out;
}

const Event* Stream::nth_of_kind(const Kind& kind, std::size_t n) const {
  const std::vector<Position>* list = kind_list(kind);
  return list && n < list->size() ? &event_at((*list)[n]) : nullptr;
}

std::size_t Stream::count_of_kind(const Kind& kind) const {
  const std::vector<Position>* list = kind_list(kind);
  return list ? list->size() : 0;
}

std::span<const Event> Stream::device_events(const DeviceId& device) const {
  auto it = chains_.find(device);
  if (it == chains_.end()) return {};
  return it->second.events();
}

// The table is handed the log on each call and stores no pointer to it, so moving a Stream leaves
// nothing in the table to update.
std::optional<model::ByteView> Stream::payload(const Hash256& hash) const { return payloads_.find(*this, hash); }

Frontier Stream::frontier() const {
  Frontier out;
  for (const auto& [device, chain] : chains_) {
    // Chains have no gaps, so the count is also the device's highest seq.
    if (!chain.empty()) out.emplace(device, chain.size());
  }
  return out;
}

std::vector<std::pair<Event, std::optional<Bytes>>> Stream::events_after(const Frontier& frontier) const {
  std::vector<std::pair<Event, std::optional<Bytes>>> out;
  for (const auto& [device, chain] : chains_) {
    auto known = frontier.find(device);
    const std::uint64_t skip = known == frontier.end() ? 0 : known->second;
    // The known count doubles as the first index to send: with 3 known of 5, indexes 3 and 4 go
    // out, which are seqs 4 and 5. A frontier at or past the chain's end sends nothing for that
    // device.
    for (std::size_t i = skip; i < chain.size(); ++i) {
      const std::optional<model::ByteView> bytes = payload(chain[i].payload_hash());
      out.emplace_back(chain[i], bytes ? std::optional<Bytes>(std::in_place, bytes->begin(), bytes->end()) : std::nullopt);
    }
  }
  return out;
}

}  // namespace cv::log
