#include "commands/comments.h"

#include "commands/command_frame.h"
#include "cv/core/features/comments.h"
#include "records/comments.h"

namespace cv::desktop {

void register_comment_commands(Dispatcher& d) {
  d.add_future("list_comments", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto listed = [&] {
      auto engine = hold->locked();
      return core::comments::list_comments(*engine, stream);
    }();
    if (!listed) return err(listed.error().text());
    return to_json(*listed);
  });
}

}  // namespace cv::desktop
