/*
 * Encodes, decodes and hashes event headers, and stores events in one of two forms behind the same
 * accessors. Decoding tries a quick reader for the canonical bytes, then the schema-driven one,
 * and takes the event id from the bytes as received. A new event owns a heap block with its
 * fields. EventChain::push swaps that block for a tagged pointer to the chain when position and
 * shared name tables can supply the same fields. Such an event reads through the chain, which must
 * therefore stay alive at the same address.
 */
#include "cv/model/header.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "header_read.h"
#include "record_codec.h"

namespace cv::model {
namespace detail {
// CanonicalHeader::read spells out this same key order by hand, so the two change together.
// Otherwise new headers would miss the quick path and decode would keep a copy of their bytes.
CV_MODEL_SCHEMA(Header, req("v", &Header::v), req("stream", &Header::stream),
                req("device", &Header::device), req("device_seq", &Header::device_seq),
                opt("prev", &Header::prev), req("hlc", &Header::hlc),
                req("author", &Header::author), req("kind", &Header::kind),
                req("txn", &Header::txn), req("payload_hash", &Header::payload_hash),
                req("payload_len", &Header::payload_len));

namespace {

// Reads exactly the form Header::encode writes (the eleven keys in their
// order, definite lengths, no tags), which is what every stored header
// holds. Anything else gives false and goes to the general reader, so this
// path accepts nothing the general reader would read differently.
class CanonicalHeader {
 public:
  explicit CanonicalHeader(ByteView in) : p_(in.data()), end_(in.data() + in.size()) {}

  bool read(Header& h) {
    std::uint64_t v = 0, counter = 0;
    std::string_view author, kind;
    // Each test consumes input, so the order of the operands is the order on the wire. 0xab opens
    // a map of eleven entries and 0xa2 the two-entry hlc map. The limits on v and counter make the
    // narrowing casts below lossless, and the last test refuses trailing bytes.
    if (!(byte(0xab) && key("v") && uint(v) && v <= 0xffff && key("stream") && id16(h.stream.bytes) &&
          key("device") && id16(h.device.bytes) && key("device_seq") && uint(h.device_seq) && key("prev") &&
          prev(h) && key("hlc") && byte(0xa2) && key("wall_ms") && uint(h.hlc.wall_ms) &&
          key("counter") && uint(counter) && counter <= 0xffffffff && key("author") && text(author) &&
          key("kind") && text(kind) && key("txn") && id16(h.txn.bytes) && key("payload_hash") &&
          bytes32(h.payload_hash.bytes) && key("payload_len") && uint(h.payload_len) && p_ == end_))
      return false;
    h.v = static_cast<std::uint16_t>(v);
    h.hlc.counter = static_cast<std::uint32_t>(counter);
    // `author` and `kind` are views into the input, so they are copied into the header here, once
    // everything has matched.
    h.author.assign(author);
    h.kind = Kind::from_name(kind);
    return true;
  }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

  // Moves on only when the byte matches, which lets prev() test for null and then try a digest at
  // the same position.
  bool byte(std::uint8_t b) {
    if (p_ == end_ || *p_ != b) return false;
    ++p_;
    return true;
  }

  // A text key of fewer than 24 bytes in its one-byte head.
  bool key(std::string_view k) {
    // The head is 0x60 plus the length, so "v" starts with 0x61 and "device_seq" with 0x6a.
    if (left() < 1 + k.size() || *p_ != (0x60 | k.size()) || std::memcmp(p_ + 1, k.data(), k.size()) != 0)
      return false;
    p_ += 1 + k.size();
    return true;
  }

  // The head of major type `major` with its argument in any width.
  bool head(std::uint8_t major, std::uint64_t& arg) {
    // The top three bits hold the major type and the low five the argument or its width.
    if (p_ == end_ || *p_ >> 5 != major) return false;
    const std::uint8_t info = *p_ & 31;
    ++p_;
    if (info < 24) {
      arg = info;
      return true;
    }
    // 28 to 30 are reserved and 31 marks an indefinite length, neither of which belongs to this
    // form.
    if (info > 27) return false;
    // Bytes 19 01 00 have info 25, so width is 2 and the big-endian loop gives 256.
    const std::size_t width = std::size_t{1} << (info - 24);
    if (left() < width) return false;
    arg = 0;
    for (std::size_t i = 0; i < width; ++i) arg = arg << 8 | *p_++;
    // The shortest head of arg: 1 byte below 24, then the narrowest width.
    const std::uint64_t least = width == 1 ? 24 : std::uint64_t{1} << (4 * width);
    // A wide head is still accepted but noted: 18 17 holds 23, which is below 24 and would have
    // fitted in one byte.
    if (arg < least) shortest_ = false;
    return true;
  }

  bool uint(std::uint64_t& v) { return head(0, v); }

  bool fixed(std::uint8_t* out, std::size_t n) {
    if (left() < n) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }

  // 0x50 is the head of a 16-byte string; 0x58 0x20 below is that of a 32-byte one.
  bool id16(Uuid& out) { return byte(0x50) && fixed(out.data(), 16); }
  bool bytes32(std::array<std::uint8_t, 32>& out) { return byte(0x58) && byte(0x20) && fixed(out.data(), 32); }

  bool prev(Header& h) {
    // Null leaves h.prev untouched, so the header must come in with it unset.
    if (byte(0xf6)) return true;
    EventId id;
    if (!bytes32(id.bytes)) return false;
    h.prev = id;
    return true;
  }

  bool text(std::string_view& out) {
    std::uint64_t n = 0;
    // The length is checked against the remaining input before it is narrowed or used to form a
    // view.
    if (!head(3, n) || n > left()) return false;
    const ByteView v(p_, static_cast<std::size_t>(n));
    if (!cbor::valid_utf8(v)) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), v.size());
    p_ += v.size();
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;

 public:
  // Only head() clears this; the other items are accepted in a single fixed form.
  bool shortest_ = true;
};

}  // namespace

bool read_canonical_header(ByteView bytes, Header& h, bool* shortest) {
  CanonicalHeader reader(bytes);
  if (reader.read(h)) {
    if (shortest) *shortest = reader.shortest_;
    return true;
  }
  // A failed read may already have filled some fields, and the general reader needs defaults on
  // entry.
  h = Header{};
  return false;
}

cbor::ReadResult<void> read_any_header(ByteView bytes, Header& h) {
  cbor::Reader r(bytes);
  return read_record(r, h);
}

}  // namespace detail

namespace {

void write_canonical(const Header& header, Bytes& out) {
  // Header::encode passes a buffer that still holds the previous header of its thread.
  out.clear();
  out.reserve(224 + header.author.size() + header.kind.name().size());
  cbor::Writer w(out);
  detail::write_record(w, header);
}

// The known kinds as values, by number, for held events to name.
const std::vector<Kind>& known_kinds() {
  // Event::kind returns a reference into this list, so it lives for the whole program. The
  // position of each entry equals its KnownKind number.
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> out;
    for (std::size_t i = 0; i < kKnownKindCount; ++i) out.emplace_back(static_cast<KnownKind>(i));
    return out;
  }();
  return kinds;
}

// The index of `name` among `names`, adding it while there are fewer than
// `most`; none past that.
template <class T, class Same>
std::optional<std::uint32_t> name_index(std::vector<T>& names, std::size_t most, const T& name, Same same) {
  // The latest first: a chain nearly always names one.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (same(names[i], name)) return static_cast<std::uint32_t>(i);
  }
  if (names.size() >= most) return std::nullopt;
  // Names are only appended, so indexes already stored in events keep their meaning.
  names.push_back(name);
  return static_cast<std::uint32_t>(names.size() - 1);
}

}  // namespace

Event Header::encode(Header header) {
  // The buffer is reused from call to call. Its bytes are needed only for the hash, as
  // Event::bytes can write them again from the fields.
  thread_local Bytes bytes;
  write_canonical(header, bytes);
  const EventId id{blake3(bytes).bytes};
  return Event(std::move(header), std::nullopt, id);
}

Result<Event, HeaderError> Header::decode(ByteView bytes) {
  Header h;
  bool shortest = false;
  const bool canonical = detail::read_canonical_header(bytes, h, &shortest);
  if (!canonical) {
    auto res = detail::read_any_header(bytes, h);
    if (!res.ok()) return err(HeaderError::decode(res.error().to_string()));
  }
  if (h.v >= 2) return err(HeaderError::unsupported_version(h.v));
  // Hashes the input itself and not a re-encoding, so a header with wider heads or another key
  // order keeps the id of its own bytes.
  const EventId id{blake3(bytes).bytes};
  // The bytes are dropped only when encoding the fields gives them exactly:
  // the canonical form with every head at its shortest (the readers also
  // take wider heads and other key orders).
  std::optional<Bytes> kept;
  if (!canonical || !shortest) kept.emplace(bytes.begin(), bytes.end());
  return Event(std::move(h), std::move(kept), id);
}

bool Header::matches_payload(ByteView payload) const {
  // The cheap length test spares hashing a payload that cannot match.
  if (payload.size() != payload_len) return false;
  return blake3(payload) == payload_hash;
}

// The event owns the Own block through where_. The block's address is even, which leaves the low
// bit free to mark a chain pointer. `fixed_` reads nothing that the second initializer moves from.
Event::Event(Header h, std::optional<Bytes> kept, const EventId& id)
    : fixed_{id, h.payload_hash, h.txn, h.hlc.wall_ms, h.hlc.counter},
      where_(reinterpret_cast<std::uintptr_t>(new Own{h.stream, h.device, h.device_seq, h.prev, h.v, h.payload_len,
                                                      std::move(h.author), std::move(h.kind), std::move(kept)})) {}

// A copy of a chained event gets its own block, so it does not depend on the chain's lifetime.
// kVersion is right there because push compacts no other version.
Event::Event(const Event& other) : fixed_(other.fixed_) {
  const Own* o = other.own();
  where_ = reinterpret_cast<std::uintptr_t>(
      o ? new Own(*o)
        : new Own{other.stream(), other.device(), other.device_seq(), other.prev(), Header::kVersion,
                  other.payload_len(), other.author(), other.kind(), std::nullopt});
}

Event& Event::operator=(const Event& other) {
  // The copy is built first, so a failed allocation leaves this event as it was.
  if (this != &other) *this = Event(other);
  return *this;
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    delete own();
    fixed_ = other.fixed_;
    where_ = other.where_;
    // Gives up ownership, so the block is not deleted twice.
    other.where_ = 0;
  }
  return *this;
}

Event::~Event() { delete own(); }

const StreamId& Event::stream() const { return own() ? own()->stream : chain().stream_; }
const DeviceId& Event::device() const { return own() ? own()->device : chain().device_; }

std::optional<EventId> Event::prev() const {
  if (const Own* o = own()) return o->prev;
  if (fixed_.seq == 1) return std::nullopt;
  // seq counts from 1: the event with seq 5 sits at index 4 and its predecessor at index 3.
  return chain().events_[fixed_.seq - 2].id();
}

const std::string& Event::author() const { return own() ? own()->author : chain().authors_[fixed_.author]; }

const Kind& Event::kind() const {
  if (const Own* o = own()) return o->kind;
  // Numbers below kKnownKindCount name known kinds; kKnownKindCount + 2 means entry 2 of the
  // chain's own list.
  if (fixed_.kind < kKnownKindCount) return known_kinds()[fixed_.kind];
  return chain().kinds_[fixed_.kind - kKnownKindCount];
}

Header Event::header() const {
  Header h;
  if (const Own* o = own()) {
    h.stream = o->stream;
    h.device = o->device;
    h.device_seq = o->device_seq;
    h.prev = o->prev;
    h.v = o->v;
  } else {
    h.stream = chain().stream_;
    h.device = chain().device_;
    h.device_seq = fixed_.seq;
    h.prev = prev();
    h.v = Header::kVersion;
  }
  h.hlc = hlc();
  h.author = author();
  h.kind = kind();
  h.txn = fixed_.txn;
  h.payload_hash = fixed_.payload_hash;
  h.payload_len = payload_len();
  return h;
}

Bytes Event::bytes() const {
  // Kept bytes differ from what encoding the fields gives, so writing them afresh would no longer
  // match the id.
  if (const Own* o = own(); o && o->kept) return *o->kept;
  Bytes out;
  write_canonical(header(), out);
  return out;
}

bool Event::matches_payload(ByteView payload) const {
  if (payload.size() != payload_len()) return false;
  return blake3(payload) == fixed_.payload_hash;
}

// Adds the event in every case, and compacts it only if each dropped field can be derived again.
// An early return leaves it with its own block, still fully readable.
const Event& EventChain::push(Event event) {
  Event& e = events_.emplace_back(std::move(event));
  const Event::Own* o = e.own();
  const std::size_t seq = events_.size();
  // Stream, device and version are taken from the chain later, and seq and payload_len are packed
  // into 32 bits, so a mismatch or larger value rules out compaction.
  if (o == nullptr || o->kept || o->v != Header::kVersion || o->stream != stream_ || o->device != device_ ||
      o->device_seq != seq || seq > UINT32_MAX || o->payload_len > UINT32_MAX)
    return e;
  // prev() will be worked out from the position, so the first event must have none and a later one
  // must name the event just before it.
  if (seq == 1 ? o->prev.has_value() : !(o->prev && *o->prev == events_[seq - 2].id())) return e;
  std::uint32_t kind = 0;
  if (auto known = o->kind.number()) {
    kind = static_cast<std::uint32_t>(*known);
  } else {
    auto other = name_index(kinds_, kMostNames, o->kind, [](const Kind& a, const Kind& b) { return a.name() == b.name(); });
    // A full name table also leaves the event in its own form.
    if (!other) return e;
    kind = static_cast<std::uint32_t>(kKnownKindCount) + *other;
  }
  auto author = name_index(authors_, kMostNames, o->author, std::equal_to<>{});
  if (!author) return e;
  e.fixed_.payload_len = static_cast<std::uint32_t>(o->payload_len);
  e.fixed_.seq = static_cast<std::uint32_t>(seq);
  e.fixed_.author = static_cast<std::uint16_t>(*author);
  e.fixed_.kind = static_cast<std::uint16_t>(kind);
  // The packed fields above are read from the block, so it is freed only after them; the set low
  // bit then marks the chain form.
  delete o;
  e.where_ = reinterpret_cast<std::uintptr_t>(this) | 1;
  return e;
}

}  // namespace cv::model
