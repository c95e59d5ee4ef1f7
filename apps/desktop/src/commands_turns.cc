#include "commands_turns.h"

#include "commands_frame.h"
#include "cv/core/agent/agent_engine.h"

namespace cv::desktop {

namespace ca = core::agent;

void register_turn_commands(Dispatcher& d) {
  // The files go back in the command itself; the engine lock is held only
  // around the reads and the seal.
  d.add_sync("undo_turn", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto undone = agents->undo_turn(stream);
    if (!undone) return err(undone.error().text());
    return Json(undone->to_json());
  });
}

}  // namespace cv::desktop
