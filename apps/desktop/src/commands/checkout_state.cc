#include "commands/checkout_state.h"

#include "cv/core/tracking/checkout_pass.h"
#include "commands/command_frame.h"

namespace cv::desktop {

void register_checkout_state_commands(Dispatcher& d) {
  // One watch pass on demand; the pass takes the engine lock itself, around
  // its engine work only.
  d.add_blocking("workspace_state", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    auto watched = core::track::watch_checkout(*hold->engine, *hold->lock, workspace, wall_now_ms());
    if (!watched) return err(watched.error().text());
    if (ctx.state->events) {
      for (const auto& stream : watched->changed) ctx.state->events->stream_changed(stream);
    }
    return to_json(watched->state);
  });
}

}  // namespace cv::desktop
