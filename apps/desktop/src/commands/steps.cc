#include "commands/steps.h"

#include "commands/command_frame.h"
#include "cv/core/diffs/steps.h"
#include "cv/core/engine.h"
#include "records/diffs.h"

namespace cv::desktop {
namespace {

// Another computer's snapshots come through the team server's mirror, which
// this computer cannot reach yet.
Result<void, std::string> readable_here(EngineHold& hold, const std::string& stream) {
  auto own = hold.locked()->is_author(stream);
  if (!own) return err(own.error().text());
  if (!*own) return err(std::string("the team server is not set up"));
  return {};
}

Result<Json, std::string> views_json(cv::git::GitResult<std::vector<core::steps::StepView>> views) {
  if (!views) return err(views.error().message());
  Json out = Json::array();
  for (const auto& v : *views) out.push_back(to_json(v));
  return out;
}

Result<Json, std::string> stream_steps(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY(readable_here(*hold, stream));
  auto view = core::steps::stream_steps_view(*hold->locked(), stream);
  if (!view) return err(view.error().text());
  return views_json(core::steps::stream_steps(std::move(view->steps), view->head_tree));
}

Result<Json, std::string> stream_commits(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY(readable_here(*hold, stream));
  auto range = core::steps::stream_commits_view(*hold->locked(), stream);
  if (!range) return err(range.error().text());
  if (!*range) return Json::array();
  auto steps = core::steps::commit_steps(**range);
  if (!steps) return err(steps.error().message());
  return views_json(core::steps::stream_steps(std::move(*steps), (*range)->head_tree));
}

}  // namespace

void register_step_commands(Dispatcher& d) {
  d.add_blocking("stream_steps", stream_steps);
  d.add_blocking("stream_commits", stream_commits);
}

}  // namespace cv::desktop
