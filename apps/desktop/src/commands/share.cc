/*
 * Answers share_preview by having the core look through one stream under the engine lock; the
 * temporary guard ends with that statement, so the JSON is built after the lock is released.
 */
#include "commands/share.h"

#include "commands/command_frame.h"
#include "cv/core/features/redact.h"
#include "records/share.h"

namespace cv::desktop {

void register_share_commands(Dispatcher& d) {
  d.add_future("share_preview", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto found = core::redact::share_preview(*hold->locked(), stream);
    if (!found) return err(found.error().text());
    return to_json(*found);
  });
}

}  // namespace cv::desktop
