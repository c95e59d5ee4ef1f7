// The tools' handlers. Those of the table run with the engine locked by the
// dispatcher; post_questions locks it itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cv/core/mcp/tools.h"
#include "cv/model/agent_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::mcp {

// Stream tools.
ToolOutcome stream_info(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome list_streams(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome read_stream(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
// Search, branch and detour tools.
ToolOutcome search_streams(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome branch_streams(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome mark_detour(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
// Review and check tools.
ToolOutcome review_status(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome review_comments(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome report_check(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
// Policy tools and guides.
ToolOutcome check_policy(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome personal_policy(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome guide(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);

// Questions for the author, posted under the engine lock.
ToolOutcome post_questions(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args);
// One element of `questions`: an object with its `question`, or a bare text.
Result<model::AskedQuestion, std::string> question_arg(const nlohmann::json& element);

// The ids of the caller's project's streams, of exactly `branch` when given.
std::vector<std::string> search_scope(const std::vector<StreamSummary>& summaries, const StreamSummary& caller,
                                      const std::optional<std::string>& branch);

// Same project: both without one, or both with the same.
bool same_project(const StreamSummary& a, const StreamSummary& b);

}  // namespace cv::core::mcp
