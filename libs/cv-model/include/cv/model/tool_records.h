// Payload records of the agent's tools: ToolCall, ToolResult with its
// ToolDiff edits, Permission, and Redact (a payload withheld from the team
// server). Also the byte limits writers keep texts to.
// Plain values; every function is safe to call from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/model/payload.h"

namespace cv::model {

inline constexpr std::size_t kMaxToolTextBytes = 16384;  // input, output, diff texts
inline constexpr std::size_t kMaxPlanBytes = 524288;

// The longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
// character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t limit);

// The `input` text of a call: the raw input as compact JSON with object
// members in byte order of their keys, cut to 16384 bytes; none for a
// missing input or an empty object.
std::optional<std::string> tool_input_text(const nlohmann::json& raw_input);
// The `plan` of a call: the input's string member "plan", or for a
// "switch_mode" call the text of its content; none when that is empty or
// only white space; cut to 524288 bytes, not trimmed.
std::optional<std::string> tool_plan(const nlohmann::json& raw_input,
                                     const std::optional<std::string>& tool_kind,
                                     std::string_view content_text);

struct ToolCall {
  std::string turn_id;
  std::string call_id;
  std::string title;
  std::optional<std::string> tool_kind;
  std::optional<std::string> input;  // compact JSON text
  std::optional<std::string> tool_name;
  std::optional<std::string> parent_call;
  std::optional<std::string> plan;  // left out of the map when absent
  bool operator==(const ToolCall&) const = default;
};

struct ToolDiff {
  std::string path;
  std::optional<std::string> old_text;
  std::string new_text;
  bool operator==(const ToolDiff&) const = default;
};

struct ToolResult {
  std::string turn_id;
  std::string call_id;
  std::string status;  // "completed", "failed"
  std::optional<std::string> output;
  bool truncated = false;  // required on reading
  std::optional<std::string> title;
  std::optional<std::string> tool_kind;
  std::optional<std::string> input;
  std::vector<ToolDiff> diffs;
  std::optional<std::string> tool_name;
  std::optional<std::string> parent_call;
  bool operator==(const ToolResult&) const = default;

  // Sets `output` from the full text, cut to 16384 bytes, and `truncated`.
  void set_output(std::string_view full);
};

struct Permission {
  std::string turn_id;
  std::string call_id;
  std::string title;
  std::optional<std::string> decision;
  std::string by;
  std::optional<std::string> choice;  // left out of the map when absent
  bool operator==(const Permission&) const = default;
};

struct Redact {
  std::string payload_hash;  // 64 lower-case hex digits
  std::string reason;
  std::optional<std::string> turn_id;
  std::optional<std::string> call_id;
  std::optional<std::uint32_t> block;
  bool operator==(const Redact&) const = default;

  // A Redact of the payload, with turn_id, call_id and block copied from
  // the payload read as a generic map (left absent where they do not read).
  static Redact of_payload(ByteView payload, std::string reason);
};

namespace event {
Bytes encode_payload(const ToolCall& record);
Bytes encode_payload(const ToolResult& record);
Bytes encode_payload(const Permission& record);
Bytes encode_payload(const Redact& record);
extern template Result<ToolCall, HeaderError> decode_payload<ToolCall>(ByteView);
extern template Result<ToolResult, HeaderError> decode_payload<ToolResult>(ByteView);
extern template Result<Permission, HeaderError> decode_payload<Permission>(ByteView);
extern template Result<Redact, HeaderError> decode_payload<Redact>(ByteView);
}  // namespace event

}  // namespace cv::model
