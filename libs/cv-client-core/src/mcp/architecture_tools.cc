// The architecture tools between the tool protocol and the readings: the
// scope picks the changes, the module view is read, and the named tool
// answers on it. No lock is taken here: the scope resolver holds the engine
// lock only while it reads the stream, and the readings guard their caches.
#include "cv/core/mcp/handlers.h"
#include "cv/core/readings/arch_tools.h"
#include "cv/core/readings/architecture.h"

namespace cv::core::mcp {

ToolOutcome architecture_named(Endpoint& endpoint, const std::string& stream, const std::string& name,
                               const nlohmann::json& args) {
  auto changes = scope_diff(endpoint, stream, args);
  if (!changes) return ToolOutcome::failure(changes.error());
  auto view = architecture::view(*changes);
  if (!view) return ToolOutcome::failure(view.error().message());
  auto answer = architecture::tool(*changes, name, *view, args);
  if (!answer) return ToolOutcome::failure(answer.error());
  // Compact, unlike the other tools' replies: the readings can be long.
  return ToolOutcome::success(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace cv::core::mcp
