// The architecture tools between the tool protocol and the readings: the
// scope picks the changes, the module view is read, and the named tool
// answers on it; `architecture` adds the policy's layers, the CRAP report
// and the hotspots to the change view. No lock is taken here: the scope resolver holds the engine
// lock only while it reads the stream, and the readings guard their caches.
#include "cv/core/mcp/handlers.h"
#include "cv/core/readings/arch_change.h"
#include "cv/core/readings/arch_forms.h"
#include "cv/core/readings/arch_tools.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/readings/crap.h"

namespace cv::core::mcp {

namespace {

constexpr std::size_t kHotspots = 10;

// Compact, unlike the other tools' replies: the readings can be long.
ToolOutcome reply(const nlohmann::json& answer) {
  return ToolOutcome::success(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

ToolOutcome architecture_tools(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args) {
  auto changes = scope_diff(endpoint, stream, args);
  if (!changes) return ToolOutcome::failure(changes.error());
  auto view = architecture::view(*changes);
  if (!view) return ToolOutcome::failure(view.error().message());
  if (auto module = text_arg(args, "module")) {
    auto found = arch_tools::find_module(view->modules, *module);
    if (!found) return ToolOutcome::failure(found.error());
    auto inside = architecture::insides(*changes, (*found)->id);
    if (!inside) return ToolOutcome::failure(inside.error().message());
    return reply(arch_tools::module_change(*inside, args));
  }
  // The findings and the change view read the code states once.
  auto states = architecture::code_states(*changes);
  if (!states) return ToolOutcome::failure(states.error().message());
  auto found = architecture::code_view(*states);
  if (!found) return ToolOutcome::failure(found.error().message());
  const auto& code = *found;
  auto answer = architecture::change(*changes, *states, *view, *code, args);
  if (!answer) return ToolOutcome::failure(answer.error().message());
  auto repo = cv::git::Repo::open(changes->repo);
  if (!repo) return ToolOutcome::failure(repo.error().message());
  (*answer)["layers"] = arch_tools::layers_json(architecture::layers_at(*repo, changes->to));
  auto crap = crap::changes(*changes);
  if (!crap) return ToolOutcome::failure(crap.error().message());
  (*answer)["crap"] = std::move(*crap);
  if (!code->hotspots.empty()) {
    nlohmann::json hotspots = nlohmann::json::array();
    for (std::size_t i = 0; i < code->hotspots.size() && i < kHotspots; ++i) {
      const auto& h = code->hotspots[i];
      hotspots.push_back({{"churn", h.churn}, {"complexity", h.complexity}, {"path", h.path}, {"score", h.score}});
    }
    (*answer)["hotspots"] = std::move(hotspots);
  }
  return reply(*answer);
}

ToolOutcome architecture_named(Endpoint& endpoint, const std::string& stream, const std::string& name,
                               const nlohmann::json& args) {
  auto changes = scope_diff(endpoint, stream, args);
  if (!changes) return ToolOutcome::failure(changes.error());
  auto view = architecture::view(*changes);
  if (!view) return ToolOutcome::failure(view.error().message());
  auto answer = architecture::tool(*changes, name, *view, args);
  if (!answer) return ToolOutcome::failure(answer.error());
  return reply(*answer);
}

}  // namespace cv::core::mcp
