// Payload records of what was asked of the agent and of its session:
// Prompt, Attachment, SessionForked, ContextSummary and TurnReverted.
// Written by the turn driver, the compression and the undo of a turn.
// Plain values; the codecs are safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cv/model/payload.h"
#include "cv/model/turn_records.h"

namespace cv::model {

struct Prompt {
  std::string turn_id;
  std::string text;
  std::vector<std::string> attachments;
  std::optional<std::string> context;
  std::optional<std::string> request;
  std::optional<std::string> requested_by;
  std::optional<std::string> check;
  std::optional<std::string> via;
  bool steered = false;
  bool nudged = false;  // left out of the map when false
  std::optional<std::string> woken_by;
  std::optional<std::string> woken_from;
  std::optional<std::string> redo_of;
  bool operator==(const Prompt&) const = default;
};

struct Attachment {
  std::string turn_id;
  std::string name;
  std::optional<std::string> mime;
  Bytes data;
  bool operator==(const Attachment&) const = default;
};

struct SessionForked {
  std::string session;
  std::string from_session;
  std::string after_turn;
  std::string message_id;
  Frontier through;
  bool operator==(const SessionForked&) const = default;
};

struct ContextSummary {
  std::string text;
  Frontier through;
  std::optional<std::string> model;
  bool operator==(const ContextSummary&) const = default;
};

struct TurnReverted {
  std::string turn_id;
  std::vector<std::string> restored;
  std::vector<std::string> kept;
  // Those of `restored` the undo deleted (the turn had created them); left
  // out of the record when none, and absent from records written before.
  std::vector<std::string> removed;
  bool operator==(const TurnReverted&) const = default;
};

namespace event {
Bytes encode_payload(const Prompt& record);
Bytes encode_payload(const Attachment& record);
Bytes encode_payload(const SessionForked& record);
Bytes encode_payload(const ContextSummary& record);
Bytes encode_payload(const TurnReverted& record);
extern template Result<Prompt, HeaderError> decode_payload<Prompt>(ByteView);
extern template Result<Attachment, HeaderError> decode_payload<Attachment>(ByteView);
extern template Result<SessionForked, HeaderError> decode_payload<SessionForked>(ByteView);
extern template Result<ContextSummary, HeaderError> decode_payload<ContextSummary>(ByteView);
extern template Result<TurnReverted, HeaderError> decode_payload<TurnReverted>(ByteView);
}  // namespace event

}  // namespace cv::model
