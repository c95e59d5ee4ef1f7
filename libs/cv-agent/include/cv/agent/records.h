// The Agent Client Protocol records the client takes apart (file requests,
// permission requests, tool calls, token usage, stop reasons) and the few it
// builds for the agent (prompt blocks, the permission answer).
// Readers take an already parsed JSON value by value and either give the
// whole record or the reader's message; all are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"

namespace cv::agent {

using Json = nlohmann::json;

struct TokenUsage {
  std::uint64_t total_tokens = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> thought_tokens;
  std::optional<std::uint64_t> cached_read_tokens;
  std::optional<std::uint64_t> cached_write_tokens;
  static Result<TokenUsage, std::string> from_json(Json v);
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct ReadTextFile {
  std::string session_id;
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> limit;
  static Result<ReadTextFile, std::string> from_json(Json v);
};

struct WriteTextFile {
  std::string session_id;
  std::string path;
  std::string content;
  static Result<WriteTextFile, std::string> from_json(Json v);
};

struct PermissionOption {
  std::string option_id;
  std::string name;
  std::string kind;
  static Result<PermissionOption, std::string> from_json(Json v);
};

// A new tool call: lists and title default to empty.
struct ToolCall {
  std::string tool_call_id;
  std::string title;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::vector<Json> content;
  std::vector<Json> locations;
  std::optional<Json> raw_input;
  std::optional<Json> raw_output;
  std::optional<Json> meta;  // "_meta"
  static Result<ToolCall, std::string> from_json(Json v);
};

// A later change to a tool call: a list that was not sent (absent or null)
// is told apart from an empty one.
struct ToolCallUpdate {
  std::string tool_call_id;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::vector<Json>> content;
  std::optional<std::vector<Json>> locations;
  std::optional<Json> raw_input;
  std::optional<Json> raw_output;
  std::optional<Json> meta;  // "_meta"
  static Result<ToolCallUpdate, std::string> from_json(Json v);
};

struct PermissionRequest {
  std::string session_id;
  ToolCallUpdate tool_call;
  std::vector<PermissionOption> options;
  static Result<PermissionRequest, std::string> from_json(Json v);
};

// Why the agent ended a turn; any unlisted text is kept as it came.
struct StopReason {
  enum class Kind { EndTurn, MaxTokens, MaxTurnRequests, Refusal, Cancelled, Other };
  Kind kind = Kind::EndTurn;
  std::string other;  // the text, for Kind::Other
  friend bool operator==(const StopReason&, const StopReason&) = default;
};

// One content block of a prompt.
struct PromptBlock {
  struct Text {
    std::string text;
  };
  struct Image {
    std::string data;
    std::string mime_type;
  };
  struct TextResource {
    std::string uri;
    std::optional<std::string> mime_type;
    std::string text;
  };
  struct BlobResource {
    std::string uri;
    std::optional<std::string> mime_type;
    std::string blob;
  };
  std::variant<Text, Image, TextResource, BlobResource> block;

  static PromptBlock text(std::string t) { return {Text{std::move(t)}}; }
  // The block's protocol object; "mimeType" of a resource is null when absent.
  Json to_json() const;
};

namespace acp {

// "end_turn", "max_tokens", ... matched exactly; anything else is Other.
StopReason stop_reason(std::string_view text);

// The answer to "session/request_permission": the chosen option, or
// cancelled when there is none.
Json permission_outcome(const std::optional<std::string>& option_id);

}  // namespace acp

}  // namespace cv::agent
