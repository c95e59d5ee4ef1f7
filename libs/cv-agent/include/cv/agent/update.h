// Session updates: the typed form of every "session/update" an agent sends
// (message and thought text, tool calls, plans, usage, options, subagents).
// The agent client and the relayed-agent service parse with acp::parse_update
// and hand the result to the session's handler. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cv/agent/config.h"
#include "cv/agent/records.h"

namespace cv::agent {

struct UsageCost {
  double amount = 0;
  std::string currency;
  friend bool operator==(const UsageCost&, const UsageCost&) = default;
};

struct SessionUpdate {
  struct AgentMessageChunk {
    std::string text;
    std::optional<std::string> message_id;
  };
  struct AgentThoughtChunk {
    std::string text;
  };
  struct UserMessageChunk {
    std::string text;
  };
  struct Plan {
    Json update;  // the whole update object, as received
  };
  struct ConfigOptionUpdate {
    std::vector<ConfigOption> options;
  };
  struct UsageUpdate {
    std::uint64_t used = 0;
    std::uint64_t size = 0;
    std::optional<UsageCost> cost;
    std::optional<Json> rate_limit;
  };
  struct SubagentSpawned {
    std::string subagent_session_id;
    std::string name;
    std::string task;
    std::optional<std::string> prompt;
  };
  struct SubagentStateUpdate {
    std::string subagent_session_id;
    std::string state;
  };
  // Any other kind, no kind (empty), or a chunk whose block is not text.
  struct Other {
    std::string kind;
    Json update;
  };

  std::variant<AgentMessageChunk, AgentThoughtChunk, UserMessageChunk, ToolCall, ToolCallUpdate,
               Plan, ConfigOptionUpdate, UsageUpdate, SubagentSpawned, SubagentStateUpdate, Other>
      value;
};

namespace acp {

// Reads one update object. Only "tool_call" and "tool_call_update" whose
// members do not read as their record fail; everything else degrades.
Result<SessionUpdate, std::string> parse_update(Json update);

// The text at meta["claudeCode"][key], when meta is an object holding one.
std::optional<std::string> claude_code_meta(const std::optional<Json>& meta, std::string_view key);
std::optional<std::string> tool_name(const ToolCall& call);
std::optional<std::string> tool_name(const ToolCallUpdate& call);
std::optional<std::string> parent_tool_use_id(const ToolCall& call);
std::optional<std::string> parent_tool_use_id(const ToolCallUpdate& call);

// The "cost" of a usage update: a number "amount" and a string "currency".
std::optional<UsageCost> usage_cost(const Json& value);

}  // namespace acp

}  // namespace cv::agent
