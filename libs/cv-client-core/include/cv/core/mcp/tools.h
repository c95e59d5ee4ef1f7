// The tools that the loopback tool server offers agents: their catalog, the
// dispatch of a call, and what every handler shares (outcome, arguments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/stream_summary.h"

namespace cv::core::mcp {

class Endpoint;

// A tool's answer: success or failure, each with its text. Never a JSON-RPC
// error.
struct ToolOutcome {
  bool ok = true;
  std::string text;

  static ToolOutcome success(std::string text) { return {true, std::move(text)}; }
  static ToolOutcome failure(std::string text) { return {false, std::move(text)}; }
  // The pretty form every data result takes: two-space indent, keys sorted.
  static ToolOutcome data(const nlohmann::json& value);
};

// What a handler of the table gets besides the endpoint and the locked
// engine.
struct ToolContext {
  std::string stream;
  StreamSummary summary;
  std::vector<StreamSummary> summaries;
  nlohmann::json args;
};

// The fixed catalog of 22 tools, built afresh on every call.
nlohmann::json tool_catalog();

// One tools/call of a session working on `stream` (empty: a relayed session
// whose stream is not known yet).
ToolOutcome call_tool(Endpoint& endpoint, const std::string& stream, const std::string& name,
                      const nlohmann::json& args);
// The table tools, run under the engine lock.
ToolOutcome dispatch_rest(Endpoint& endpoint, const std::string& stream, const std::string& name,
                          const nlohmann::json& args);

// Argument reading: members of an object only, of the right JSON type.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name);
// A non-negative integer written without a decimal point or exponent.
std::optional<std::uint64_t> count_arg(const nlohmann::json& args, const char* name);
std::optional<bool> bool_arg(const nlohmann::json& args, const char* name);

}  // namespace cv::core::mcp
