// WireEvent: an event as it crosses to and from the team server, its exact
// header bytes and (optionally) payload bytes in canonical padded base64, so
// the receiver gets the very bytes the id and payload hash were made from.
// Used by the sync client. Plain values; safe to call from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "cv/model/bytes.h"
#include "cv/model/header.h"
#include "cv/platform/result.h"

namespace cv::model {

// RFC 4648 base64 with "=" padding.
std::string base64_encode(ByteView bytes);
// Only the canonical form reads: padding present and right, no character
// outside the alphabet, no blanks or line breaks, unused low bits zero.
std::optional<Bytes> base64_decode(std::string_view text);

struct WireError {
  enum class Type { BadBase64, UndecodableHeader };
  Type type = Type::BadBase64;
  std::string text;  // BadBase64: "header" or "payload"; else the header error's text

  // "invalid base64 in header", "undecodable event header: <header error>"
  std::string to_string() const;
  bool operator==(const WireError&) const = default;
};

struct WireEvent {
  std::string header;                  // base64 of the stored header bytes
  std::optional<std::string> payload;  // base64 of the payload bytes, or none

  // Never encodes the header again: its stored bytes are sent.
  static WireEvent from_event(const Event& event, std::optional<ByteView> payload = std::nullopt);

  struct Decoded {
    Event event;
    std::optional<Bytes> payload;
  };
  // The event from the header bytes (id = their hash) and the payload bytes.
  // The payload is not checked against the header here.
  Result<Decoded, WireError> decode() const;

  // {"header": ..., "payload": ... or null}, in that order.
  nlohmann::json to_json() const;
  // Needs a string "header"; "payload" may be a string, null or absent.
  static std::optional<WireEvent> from_json(const nlohmann::json& json);

  bool operator==(const WireEvent&) const = default;
};

}  // namespace cv::model
