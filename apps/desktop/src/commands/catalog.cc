#include "commands/catalog.h"

#include "cv/agent/catalog/commands.h"
#include "cv/agent/catalog/wire.h"

namespace cv::desktop {

void register_catalog_commands(Dispatcher& d) {
  d.add_sync("added_agents", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(const AppState* state, ctx.require_state(args));
    Json list = Json::array();
    for (const auto& view : agent::catalog::added_agents(state->data_dir)) {
      list.push_back(agent::catalog::wire::to_json(view));
    }
    return list;
  });
}

}  // namespace cv::desktop
