// Event identifiers: the 16-byte StreamId, DeviceId and TxnId (UUIDs), the
// 32-byte EventId and payload Hash256 with their 64-digit hex text, UUID text
// and new UUID v7 ids, and their CBOR forms in event headers. Plain values,
// copied freely; every function is safe to call from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/model/bytes.h"
#include "cv/model/cbor.h"

namespace cv::model {

using Uuid = std::array<std::uint8_t, 16>;

// The 36-character lower-case hyphenated form, 8-4-4-4-12 hex digits.
std::string uuid_text(const Uuid& u);
// Reads that form (either case of hex digits); nullopt otherwise.
std::optional<Uuid> parse_uuid(std::string_view text);
// A fresh UUID version 7: 48 bits of Unix milliseconds, then random bits.
Uuid new_uuid_v7();
// The same layout with the given milliseconds (the random part stays random).
Uuid uuid_v7_at(std::uint64_t unix_ms);

// Distinct 16-byte id types of one layout; nothing converts one into another
// except through their bytes. Ordered by their bytes.
template <class Tag>
struct Id16 {
  Uuid bytes{};

  static Id16 from_bytes(const Uuid& b) { return Id16{b}; }
  static Id16 new_v7() { return Id16{new_uuid_v7()}; }
  std::string to_text() const { return uuid_text(bytes); }
  auto operator<=>(const Id16&) const = default;
};

struct StreamIdTag {};
struct DeviceIdTag {};
struct TxnIdTag {};
using StreamId = Id16<StreamIdTag>;
using DeviceId = Id16<DeviceIdTag>;
using TxnId = Id16<TxnIdTag>;

// Diagnostic forms "StreamId(<uuid>)" and "DeviceId(<uuid>)"; never parsed.
std::string to_string(const StreamId& id);
std::string to_string(const DeviceId& id);
std::string to_string(const TxnId& id);

// 32-byte BLAKE3-256 values: event ids and payload hashes.
template <class Tag>
struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  // Exactly 64 lower-case hex digits, high nibble first.
  std::string to_hex() const { return model::to_hex(bytes); }
  // Reads 64 hex digits; nullopt for anything else.
  static std::optional<Digest> from_hex(std::string_view text) {
    Digest d;
    if (!parse_hex(text, d.bytes)) return std::nullopt;
    return d;
  }
  auto operator<=>(const Digest&) const = default;
};

struct EventIdTag {};
struct HashTag {};
using EventId = Digest<EventIdTag>;
using Hash256 = Digest<HashTag>;

inline std::string to_string(const EventId& id) { return id.to_hex(); }

// BLAKE3-256 of the bytes.
Hash256 blake3(ByteView bytes);

namespace event {

// A 16-byte id as the byte string 0x50 and its bytes.
void encode_id16(cbor::Writer& w, const Uuid& id);
// Reads a 16-byte id: tags skipped, a definite byte string of exactly 16.
cbor::ReadResult<Uuid> decode_id16(cbor::Reader& r);

// A 32-byte value as 0x58 0x20 and its bytes.
void encode_bytes32(cbor::Writer& w, const std::array<std::uint8_t, 32>& v);
// Reads a byte string (chunks joined) or an array of bytes; exactly 32.
cbor::ReadResult<std::array<std::uint8_t, 32>> decode_bytes32(cbor::Reader& r);

}  // namespace event

}  // namespace cv::model
