#include "commands/checkout_state.h"

#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/checkout_work.h"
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
    hold->reads->note(watched->state.workspace, watched->state.digest);
    if (ctx.state->events) {
      for (const auto& stream : watched->changed) ctx.state->events->stream_changed(stream);
    }
    // A page opened while the program's own git work runs there hears of
    // it here, as the others heard it start.
    Json out = to_json(watched->state);
    const auto work = core::track::checkout_work(*hold->engine, *hold->lock).under_way(workspace);
    out["work"] = work ? Json{{"stream", work->stream}, {"what", work->what}} : Json(nullptr);
    return out;
  });
}

}  // namespace cv::desktop
