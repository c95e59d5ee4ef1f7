#include "commands/landing.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/landing/autoland.h"
#include "cv/core/landing/land.h"
#include "records/landing.h"

namespace cv::desktop {
namespace {

// After a landing or a rebase: the sync worker first (the stream's events
// and the pushed commits), then the watch; the stream list reads again.
void after_git_work(const CommandContext& ctx, const std::string& stream) {
  wake_worker(ctx, &AppEvents::sync);
  wake_worker(ctx, &AppEvents::watch);
  if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
}

}  // namespace

void register_landing_commands(Dispatcher& d) {
  d.add_blocking("land_plan", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto plan = core::land::land_plan(*hold->engine, *hold->lock, stream);
    if (!plan) return err(plan.error().text());
    // A landing cut short that the plan's read settled goes in its timeline now.
    for (const auto& told : core::land::tell_cut_short(*hold->engine, *hold->lock))
      if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(told);
    return to_json(*plan);
  });

  d.add_blocking("land_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(bool switch_after, args.get<bool>("switchAfter"));
    auto out = core::land::land_stream(*hold->engine, *hold->lock, stream, switch_after);
    if (!out) return err(out.error().text());
    after_git_work(ctx, stream);
    return to_json(*out);
  });

  // Each step's line goes to the page as the checkout's progress. The
  // checkout changes branch under the agent's feet: not while it works.
  d.add_blocking("land_by_hand", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // Without the choice the checkout goes onto the target, as it always did.
    CV_TRY_ASSIGN(std::optional<bool> switch_after, args.get_optional<bool>("switchAfter"));
    if (agents->is_busy(stream)) return err(std::string(kBusyChange));
    auto events = ctx.state ? ctx.state->events : nullptr;
    auto progress = [&](std::string_view line) {
      if (events) events->checkout_progress(stream, line);
    };
    auto out = core::land::land_by_hand(*hold->engine, *hold->lock, stream, switch_after.value_or(true), progress);
    after_git_work(ctx, stream);
    if (!out) return err(out.error().text());
    return to_json(*out);
  });

  d.add_blocking("start_landing", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY(refuse_while_stream_work(ctx, args, stream));
    auto job = core::land::start_landing(*hold->engine, *hold->lock, stream);
    if (!job) return err(job.error().text());
    // The landing turn is the agent's like any prompt: the composer's rule.
    if (auto may = agents->may_prompt(stream); !may) return err(may.error().text());
    if (auto started = agents->start_check(stream, std::move(*job)); !started) return err(started.error().text());
    return Json(nullptr);
  });

  d.add_blocking("land_when_ready", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(bool on, args.get<bool>("on"));
    CV_TRY_ASSIGN(bool switch_after, args.get<bool>("switchAfter"));
    {
      auto engine = hold->locked();
      if (auto r = core::autoland::land_when_ready(*engine, stream, on, switch_after); !r) return err(r.error().text());
    }
    if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    return Json(nullptr);
  });

  d.add_blocking("rebase_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto conflicts = core::land::rebase_stream(*hold->engine, *hold->lock, stream);
    if (!conflicts) return err(conflicts.error().text());
    after_git_work(ctx, stream);
    return Json(*conflicts);
  });
}

}  // namespace cv::desktop
