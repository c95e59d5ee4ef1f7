#include "commands/catalog.h"

#include "cv/agent/catalog/catalog.h"
#include "cv/agent/catalog/commands.h"
#include "cv/agent/catalog/download.h"
#include "cv/agent/catalog/trial.h"
#include "cv/agent/catalog/wire.h"
#include "frame/clock.h"
#if CV_DESKTOP_WITH_ENGINE
#include "cv/core/agent/agent_engine.h"
#endif

namespace cv::desktop {
namespace {

namespace cat = agent::catalog;

// The agents one can choose, as the agent engine gives them; a build
// without the engine reads the catalog itself.
std::vector<agent::AgentSummary> known_agents(const AppState& state) {
#if CV_DESKTOP_WITH_ENGINE
  if (state.agents) return state.agents->known_agents();
#endif
  return cat::readiness_for(state.data_dir);
}

// The "agent" argument as an OwnAgent; absent or null gives none.
Result<std::optional<cat::OwnAgent>, std::string> own_agent_of(const Args& args, bool required) {
  const Json& payload = args.payload();
  auto it = payload.find("agent");
  if (it == payload.end() || it->is_null()) {
    if (required) return err(args.refusal("agent", args.missing_key("agent")));
    return std::optional<cat::OwnAgent>{};
  }
  auto read = cat::wire::read_own_agent(nlohmann::json(*it));
  if (!read) return err(args.refusal("agent", read.error()));
  return std::optional<cat::OwnAgent>(std::move(*read));
}

// Registers a catalog command: it reads its arguments and runs its work on
// the blocking pool, with the program's state.
template <class Work>
void add_catalog_command(Dispatcher& d, const char* name, Work work) {
  d.add_blocking(name, [work](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(const AppState* state, ctx.require_state(args));
    return work(*state, args);
  });
}

// The answer of the three commands that change the catalog, which every
// open page hears too: its Agent list follows a change made in another.
Json choices(const AppState& state) {
  Json list = cat::wire::to_json(known_agents(state));
  if (state.events) state.events->agents_changed(list);
  return list;
}

}  // namespace

void register_catalog_commands(Dispatcher& d) {
  d.add_sync("added_agents", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(const AppState* state, ctx.require_state(args));
    Json list = Json::array();
    for (const auto& view : cat::added_agents(state->data_dir)) list.push_back(cat::wire::to_json(view));
    return list;
  });

  // The agent downloads under way, for the page to show how far each got.
  d.add_sync("agent_downloads", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    Json list = Json::array();
    for (const auto& p : cat::downloads_under_way())
      list.push_back(Json{{"name", p.name}, {"came", p.came}, {"size", p.size ? Json(*p.size) : Json(nullptr)}});
    return list;
  });

  add_catalog_command(d, "agent_registry", [](const AppState& state, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(bool refresh, args.get<bool>("refresh"));
    return cat::wire::to_json(cat::registry_view(state.data_dir, refresh, wall_now_ms()));
  });

  add_catalog_command(d, "add_agent", [](const AppState& state, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
    CV_TRY(cat::add_agent(state.data_dir, id, wall_now_ms()));
    return choices(state);
  });

  add_catalog_command(d, "add_own_agent", [](const AppState& state, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(auto own, own_agent_of(args, true));
    CV_TRY(cat::add_own_agent(state.data_dir, *own));
    return choices(state);
  });

  add_catalog_command(d, "remove_agent", [](const AppState& state, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
#if CV_DESKTOP_WITH_ENGINE
    // The engine also ends what runs it.
    if (state.agents) {
      CV_TRY(state.agents->remove_agent(state.data_dir, id));
      return choices(state);
    }
#endif
    CV_TRY(cat::remove_agent(state.data_dir, id));
    return choices(state);
  });

  add_catalog_command(d, "try_agent", [](const AppState& state, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(auto id, args.get_optional<std::string>("id"));
    CV_TRY_ASSIGN(auto own, own_agent_of(args, false));
    CV_TRY_ASSIGN(auto probe, cat::try_agent(state.data_dir, id, own));
    return cat::wire::to_json(probe);
  });

  add_catalog_command(d, "sign_in_agent", [](const AppState& state, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("agent"));
    CV_TRY_ASSIGN(std::string shown, cat::sign_in_agent(state.data_dir, id, known_agents(state)));
    return Json(std::move(shown));
  });
}

}  // namespace cv::desktop
