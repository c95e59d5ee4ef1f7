/*
 * Creates, prints and parses UUIDs, hashes bytes with BLAKE3, and reads and writes ids and digests
 * as CBOR byte strings. New ids begin with the wall-clock time in milliseconds, so their byte
 * order follows creation time to that precision. The decoders check the length before copying into
 * a fixed array.
 */
#include "cv/model/ids.h"

#include <blake3.h>
#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace cv::model {

std::string uuid_text(const Uuid& u) {
  const std::string hex = to_hex(u);
  std::string out;
  out.reserve(36);
  out.append(hex, 0, 8).append(1, '-').append(hex, 8, 4).append(1, '-');
  out.append(hex, 12, 4).append(1, '-').append(hex, 16, 4).append(1, '-');
  out.append(hex, 20, 12);
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  // With the four hyphens in place, dropping them leaves 32 characters for parse_hex to judge.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  std::string hex;
  hex.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) hex += text[i];
  }
  Uuid u;
  if (!parse_hex(hex, u)) return std::nullopt;
  return u;
}

namespace {
void fill_random(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // One call may deliver fewer bytes than asked for, so the loop goes on from where it stopped.
    const ssize_t got = getrandom(p, n, 0);
    if (got <= 0) continue;  // interrupted; the kernel pool never runs dry
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}
}  // namespace

Uuid uuid_v7_at(std::uint64_t unix_ms) {
  Uuid u;
  fill_random(u.data(), u.size());
  // Overwrites the first six random bytes with the low 48 bits of the time, highest byte first, so
  // this must follow the fill.
  for (int i = 0; i < 6; ++i) u[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  // Sets the version to 7 and keeps the low four random bits: 0xab becomes 0x7b.
  u[6] = static_cast<std::uint8_t>(0x70 | (u[6] & 0x0f));
  // Sets the top two bits to the variant 10: 0xff becomes 0xbf.
  u[8] = static_cast<std::uint8_t>(0x80 | (u[8] & 0x3f));
  return u;
}

Uuid new_uuid_v7() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return uuid_v7_at(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

std::string to_string(const StreamId& id) { return "StreamId(" + id.to_text() + ")"; }
std::string to_string(const DeviceId& id) { return "DeviceId(" + id.to_text() + ")"; }
std::string to_string(const TxnId& id) { return "TxnId(" + id.to_text() + ")"; }

Hash256 blake3(ByteView bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  Hash256 out;
  blake3_hasher_finalize(&h, out.bytes.data(), out.bytes.size());
  return out;
}

namespace event {

void encode_id16(cbor::Writer& w, const Uuid& id) { w.bytes(id); }

cbor::ReadResult<Uuid> decode_id16(cbor::Reader& r) {
  CV_TRY_ASSIGN(ByteView v, r.small_bytes("bytes"));
  if (v.size() != 16) {
    return err(
        cbor::ReadError::semantic("UUID parsing failed: invalid length: expected 16 bytes, found " +
                                  std::to_string(v.size())));
  }
  Uuid u;
  std::memcpy(u.data(), v.data(), 16);
  return u;
}

void encode_bytes32(cbor::Writer& w, const std::array<std::uint8_t, 32>& v) { w.bytes(v); }

cbor::ReadResult<std::array<std::uint8_t, 32>> decode_bytes32(cbor::Reader& r) {
  CV_TRY_ASSIGN(Bytes b, r.byte_buffer());
  if (b.size() != 32) return err(cbor::ReadError::invalid_length(b.size(), "32 bytes"));
  std::array<std::uint8_t, 32> out;
  std::memcpy(out.data(), b.data(), 32);
  return out;
}

}  // namespace event

}  // namespace cv::model
