#include "commands/sync.h"

#include "commands/command_frame.h"

namespace cv::desktop {

void register_sync_commands(Dispatcher& d) {
  d.add_future("sync_status", [](const CommandContext& ctx, const Args&) -> Result<Json, std::string> {
    if (!ctx.state || !ctx.state->events) return to_json(SyncStatus{sync_state::Local{}});
    return to_json(ctx.state->events->status());
  });

}

}  // namespace cv::desktop
