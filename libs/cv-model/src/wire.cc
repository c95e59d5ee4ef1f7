/*
 * Carries an event as JSON, with its header bytes and optional payload as base64 texts. Outgoing
 * events pass through `from_event` and then `to_json`; incoming ones pass through `from_json`,
 * which checks only the JSON shape, and then `decode`, which checks the base64 and parses the
 * header. The base64 pair is strict, so a byte string has exactly one accepted text.
 */
#include "cv/model/wire.h"

#include <nlohmann/json.hpp>

namespace cv::model {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The result is the character's index in `kAlphabet`, or -1 for anything else, including '=' and
// white space.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "==", two bytes give three and "=". For the single
    // byte 4d, `v` is 4d0000, its top sextets are 19 and 16, and the text is "TQ==".
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // A non-empty text has at least four characters here, so looking at the second to last is in
  // range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padding counts as zero only in the last `pad` places. Any other '=' reaches `sextet` and
      // is refused, as in "T===", where only two of the three are taken as padding.
      const int s = (last && k >= 4 - pad) ? 0 : sextet(text[i + k]);
      if (s < 0) return std::nullopt;
      v = v << 6 | static_cast<std::uint32_t>(s);
    }
    // "TQ==" gives 4d0000 and keeps one byte. "TR==" gives 4d1000, whose low 16 bits are not zero,
    // so it is refused.
    const std::size_t keep = last ? 3 - pad : 3;
    // The bits below the kept bytes must be zero: one text per byte string.
    if (last && pad > 0 && (v & ((1u << (8 * pad)) - 1)) != 0) return std::nullopt;
    for (std::size_t k = 0; k < keep; ++k)
      out.push_back(static_cast<std::uint8_t>(v >> (16 - 8 * k)));
  }
  return out;
}

// `text` is the name of the field for BadBase64, and the header decoder's own message otherwise.
std::string WireError::to_string() const {
  if (type == Type::BadBase64) return "invalid base64 in " + text;
  return "undecodable event header: " + text;
}

WireEvent WireEvent::from_event(const Event& event, std::optional<ByteView> payload) {
  WireEvent w;
  w.header = base64_encode(event.bytes());
  // An absent payload stays absent, which is distinct from a payload of zero bytes.
  if (payload) w.payload = base64_encode(*payload);
  return w;
}

// The header is handled first, so when both texts are bad the error names the header.
Result<WireEvent::Decoded, WireError> WireEvent::decode() const {
  auto header_bytes = base64_decode(header);
  if (!header_bytes) return err(WireError{WireError::Type::BadBase64, "header"});
  auto event = Header::decode(std::move(*header_bytes));
  if (!event.ok())
    return err(WireError{WireError::Type::UndecodableHeader, event.error().to_string()});
  std::optional<Bytes> payload_bytes;
  if (payload) {
    payload_bytes = base64_decode(*payload);
    if (!payload_bytes) return err(WireError{WireError::Type::BadBase64, "payload"});
  }
  return Decoded{std::move(event).value(), std::move(payload_bytes)};
}

nlohmann::json WireEvent::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["header"] = header;
  // The key is always written, with null for no payload; `from_json` takes a missing key and null
  // alike.
  j["payload"] = payload ? nlohmann::json(*payload) : nlohmann::json(nullptr);
  return j;
}

std::optional<WireEvent> WireEvent::from_json(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto h = json.find("header");
  if (h == json.end() || !h->is_string()) return std::nullopt;
  WireEvent w;
  w.header = h->get<std::string>();
  auto p = json.find("payload");
  if (p != json.end() && !p->is_null()) {
    // A payload of another type refuses the whole event rather than passing as absent.
    if (!p->is_string()) return std::nullopt;
    w.payload = p->get<std::string>();
  }
  return w;
}

}  // namespace cv::model
