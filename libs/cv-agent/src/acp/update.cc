/*
 * Turns one JSON session update into a typed SessionUpdate, picked by its "sessionUpdate" string.
 * An unknown kind, a value that is not an object, or a message chunk without usable text becomes
 * U::Other, which keeps the raw JSON. Only the two tool call kinds can make parse_update return an
 * error. The functions after it read a cost and the strings under "claudeCode" in a tool call's
 * metadata.
 */
#include "cv/agent/update.h"

#include "json_read.h"

namespace cv::agent::acp {

namespace {

using U = SessionUpdate;

// An absent key and a value as_u64 cannot read both give 0, so the caller cannot tell either from
// a real zero.
std::uint64_t count_of(const Json& update, const char* key) {
  auto it = update.find(key);
  if (it == update.end()) return 0;
  return json_read::as_u64(*it).value_or(0);
}

// The text of a chunk's "content" when it is a text block.
std::optional<std::string> chunk_text(const Json& update) {
  auto content = update.find("content");
  if (content == update.end() || !content->is_object()) return std::nullopt;
  auto type = content->find("type");
  // The is_string test has to come before get_ref, which does not convert and fails on a value of
  // another type.
  if (type == content->end() || !type->is_string() || type->get_ref<const std::string&>() != "text")
    return std::nullopt;
  return string_field(*content, "text");
}

}  // namespace

Result<SessionUpdate, std::string> parse_update(Json update) {
  std::string kind;
  if (update.is_object()) kind = string_field(update, "sessionUpdate").value_or("");
  // Moves `update` out, so it must be the last use of it on a path. `kind` is a string of its own,
  // read beforehand, and stays valid.
  auto other = [&]() { return SessionUpdate{U::Other{kind, std::move(update)}}; };
  if (!update.is_object()) return other();

  if (kind == "agent_message_chunk" || kind == "agent_thought_chunk" || kind == "user_message_chunk") {
    auto text = chunk_text(update);
    if (!text) return other();
    if (kind == "agent_thought_chunk") return SessionUpdate{U::AgentThoughtChunk{std::move(*text)}};
    if (kind == "user_message_chunk") return SessionUpdate{U::UserMessageChunk{std::move(*text)}};
    return SessionUpdate{U::AgentMessageChunk{std::move(*text), string_field(update, "messageId")}};
  }
  if (kind == "plan") return SessionUpdate{U::Plan{std::move(update)}};
  if (kind == "tool_call") {
    // A malformed tool call goes back as an error, not as Other: by then `update` has been moved
    // into from_json.
    CV_TRY_ASSIGN(auto call, ToolCall::from_json(std::move(update)));
    return SessionUpdate{std::move(call)};
  }
  if (kind == "tool_call_update") {
    CV_TRY_ASSIGN(auto call, ToolCallUpdate::from_json(std::move(update)));
    return SessionUpdate{std::move(call)};
  }
  if (kind == "usage_update") {
    U::UsageUpdate u;
    u.used = count_of(update, "used");
    u.size = count_of(update, "size");
    // A malformed cost leaves u.cost empty and the rest of the usage still counts.
    if (auto cost = update.find("cost"); cost != update.end()) u.cost = usage_cost(*cost);
    // In a JSON pointer "~1" stands for "/", so this looks up the key "_claude/rateLimit" inside
    // "_meta". The contains test keeps at() from throwing when the path is absent.
    static const Json::json_pointer kRateLimit("/_meta/_claude~1rateLimit");
    if (update.contains(kRateLimit)) u.rate_limit = update.at(kRateLimit);
    return SessionUpdate{std::move(u)};
  }
  if (kind == "config_option_update") {
    auto it = update.find("configOptions");
    return SessionUpdate{
        U::ConfigOptionUpdate{it == update.end() ? std::vector<ConfigOption>{} : config_options(*it)}};
  }
  if (kind == "subagent_spawned") {
    // Missing strings become "", so an empty session id can reach the caller; only the prompt
    // keeps absent apart from empty.
    return SessionUpdate{U::SubagentSpawned{string_field(update, "subagentSessionId").value_or(""),
                                            string_field(update, "name").value_or(""),
                                            string_field(update, "task").value_or(""),
                                            string_field(update, "prompt")}};
  }
  if (kind == "subagent_state_update") {
    return SessionUpdate{U::SubagentStateUpdate{string_field(update, "subagentSessionId").value_or(""),
                                                string_field(update, "state").value_or("")}};
  }
  return other();
}

// Needs both parts: {"amount": 2, "currency": "USD"} gives 2.0 and "USD", while a missing currency
// or an amount sent as a string gives none.
std::optional<UsageCost> usage_cost(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto amount = value.find("amount");
  auto currency = string_field(value, "currency");
  if (amount == value.end() || !amount->is_number() || !currency) return std::nullopt;
  return UsageCost{amount->get<double>(), std::move(*currency)};
}

std::optional<std::string> claude_code_meta(const std::optional<Json>& meta, std::string_view key) {
  if (!meta || !meta->is_object()) return std::nullopt;
  auto cc = meta->find("claudeCode");
  if (cc == meta->end()) return std::nullopt;
  return string_field(*cc, key);
}

std::optional<std::string> tool_name(const ToolCall& c) { return claude_code_meta(c.meta, "toolName"); }
std::optional<std::string> tool_name(const ToolCallUpdate& c) {
  return claude_code_meta(c.meta, "toolName");
}
std::optional<std::string> parent_tool_use_id(const ToolCall& c) {
  return claude_code_meta(c.meta, "parentToolUseId");
}
std::optional<std::string> parent_tool_use_id(const ToolCallUpdate& c) {
  return claude_code_meta(c.meta, "parentToolUseId");
}

}  // namespace cv::agent::acp
