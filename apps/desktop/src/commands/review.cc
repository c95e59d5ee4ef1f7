#include "commands/review.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/verdicts.h"
#include "frame/clock.h"
#include "records/review.h"

namespace cv::desktop {

void register_review_commands(Dispatcher& d) {
  d.add_future("review_status", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto engine = hold->locked();
    auto st = core::review::review_status(*engine, stream, wall_now_ms());
    if (!st) return err(st.error().text());
    return to_json(*st);
  });

  d.add_future("review_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string verdict, args.get<std::string>("verdict"));
    CV_TRY_ASSIGN(std::optional<std::string> note, args.get_optional<std::string>("note"));
    auto st = [&] {
      auto engine = hold->locked();
      std::optional<std::string_view> said;
      if (note) said = *note;
      return core::review::review_stream(*engine, stream, verdict, said, wall_now_ms());
    }();
    if (!st) return err(st.error().text());
    if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    return to_json(*st);
  });

  d.add_future("run_check", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string check, args.get<std::string>("check"));
    auto job = [&] {
      auto engine = hold->locked();
      return core::review::run_check(*engine, stream, check);
    }();
    if (!job) return err(job.error().text());
    job->by_hand = true;
    if (auto started = agents->start_check(stream, std::move(*job)); !started) return err(started.error().text());
    return Json(nullptr);
  });

  d.add_sync("personal_policy", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto found = [&] {
      auto engine = hold->locked();
      return core::personal::personal_policy(*engine, stream);
    }();
    if (!found) return err(found.error().text());
    if (!*found) return Json(nullptr);
    return to_json(**found);
  });

  d.add_sync("remove_personal_policy", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto removed = [&] {
      auto engine = hold->locked();
      return core::personal::remove_personal_policy(*engine, stream);
    }();
    if (!removed) return err(removed.error().text());
    wake_worker(ctx, &AppEvents::watch);
    return Json(nullptr);
  });
}

}  // namespace cv::desktop
