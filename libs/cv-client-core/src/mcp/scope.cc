// The review scope an architecture tool measures: the `scope` and `turn`
// arguments made the changes of one of the review's four scopes. The engine
// lock is held only while the stream's range is looked up; git runs after.
#include "cv/core/diffs/resolve.h"
#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"

namespace cv::core::mcp {

Result<diff::DiffScope, std::string> scope_arg(const nlohmann::json& args) {
  auto scope = text_arg(args, "scope").value_or("branch");
  if (scope == "turn") {
    auto turn = text_arg(args, "turn");
    if (!turn) return err(std::string("give the turn's id, from stream_info"));
    return diff::DiffScope::of_turn(*turn);
  }
  if (scope == "branch") return diff::DiffScope::branch();
  if (scope == "stream") return diff::DiffScope::stream();
  if (scope == "since_review") return diff::DiffScope::since_review();
  return err("no scope " + scope + "; there are branch, stream, turn and since_review");
}

Result<diff::ChangeQuery, std::string> scope_diff(Endpoint& endpoint, const std::string& stream,
                                                 const nlohmann::json& args) {
  CV_TRY_ASSIGN(auto scope, scope_arg(args));
  Result<diff::ChangeQuery, CoreError> range = diff::ChangeQuery{};
  {
    auto engine = endpoint.lock_engine();
    range = diff::stream_diff(*engine, stream, scope);
  }
  if (!range) return err(range.error().text());
  auto changes = diff::changes(*range);
  if (!changes) return err(changes.error().message());
  return std::move(*changes);
}

}  // namespace cv::core::mcp
