/*
 * Turns the merge queue commands' arguments into calls on the core queue and their results into
 * JSON or an error text. Joining, leaving and listing pass the core the engine together with its
 * lock, while the other commands take the lock here for as long as they touch the engine. A
 * successful join or leave also wakes the queue worker.
 */
#include "commands/queue.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/queue/actions.h"
#include "cv/core/queue/loop.h"
#include "cv/core/queue/resolution.h"
#include "workers/queue.h"

namespace cv::desktop {
namespace {

// Takes no lock itself, so a caller can build this access without holding the engine.
core::queue::EngineAccess access_of(EngineHold& hold) { return {*hold.engine, *hold.lock}; }

// With no app state there is no engine or events to build from, so the result is default services
// rather than a null dereference.
core::queue::QueueServices services_of(const CommandContext& ctx) {
  if (!ctx.state) return {};
  return queue_services(ctx.state->engine, ctx.state->events);
}

Result<Json, std::string> listed(const Result<sync::QueueListing, sync::SyncError>& r) {
  if (!r) return err(r.error().to_string());
  return sync::to_json(*r);
}

}  // namespace

void register_queue_commands(Dispatcher& d) {
  d.add_blocking("enqueue_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto joined = core::queue::enqueue(access_of(*hold), services_of(ctx), stream);
    if (joined) wake_worker(ctx, &AppEvents::queue);
    return listed(joined);
  });

  d.add_blocking("leave_queue", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The guard from locked() is a temporary that dies with this statement, so the author is read
    // under the lock and the lock is free again before leave gets it. An author "Ana" gives "Ana
    // took it out of the queue."
    const std::string reason = hold->locked()->author + " took it out of the queue.";
    auto left = core::queue::leave(access_of(*hold), services_of(ctx), stream, reason);
    if (left) wake_worker(ctx, &AppEvents::queue);
    return listed(left);
  });

  d.add_blocking("queue_listing", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    return listed(core::queue::listing(access_of(*hold), stream));
  });

  d.add_future("resolve_conflicts", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(auto files, args.get<std::vector<std::string>>("files"));
    // The lambda bounds the lock: its guard ends on return, so start_check below runs without this
    // lock.
    auto job = [&] {
      auto engine = hold->locked();
      return core::resolve::resolve_conflicts(*engine, stream, files);
    }();
    if (!job) return err(job.error().text());
    // Must be set before the job is moved into start_check.
    job->by_hand = true;
    if (auto started = agents->start_check(stream, std::move(*job)); !started) return err(started.error().text());
    return Json(nullptr);
  });

  d.add_future("queue_help", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    auto engine = hold->locked();
    return Json(core::queue::helps(engine->store));
  });

  d.add_future("set_queue_help", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(bool on, args.get<bool>("on"));
    auto engine = hold->locked();
    if (auto set = core::queue::set_helps(engine->store, on); !set) return err(core::CoreError(set.error()).text());
    return Json(nullptr);
  });
}

}  // namespace cv::desktop
