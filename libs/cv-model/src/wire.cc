#include "cv/model/wire.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace cv::model {

std::string base64_encode(ByteView bytes) {
  if (bytes.empty()) return {};
  const std::size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the length counts the terminating zero
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  // libsodium's decoder with no characters to ignore is strict: it refuses
  // missing or wrong padding, foreign characters and non-zero unused bits.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  Bytes out(text.size() / 4 * 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string WireError::to_string() const {
  if (type == Type::BadBase64) return "invalid base64 in " + text;
  return "undecodable event header: " + text;
}

WireEvent WireEvent::from_event(const Event& event, std::optional<ByteView> payload) {
  WireEvent w;
  w.header = base64_encode(event.bytes());
  if (payload) w.payload = base64_encode(*payload);
  return w;
}

Result<WireEvent::Decoded, WireError> WireEvent::decode() const {
  auto header_bytes = base64_decode(header);
  if (!header_bytes) return err(WireError{WireError::Type::BadBase64, "header"});
  auto event = Header::decode(std::move(*header_bytes));
  if (!event.ok()) return err(WireError{WireError::Type::UndecodableHeader, event.error().to_string()});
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
    if (!p->is_string()) return std::nullopt;
    w.payload = p->get<std::string>();
  }
  return w;
}

}  // namespace cv::model
