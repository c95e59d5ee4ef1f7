/*
 * Answers with a stream's steps or commits, and changes how steps are chained on a branch. The two
 * readers first make the stream's data available here, take a view of it under the engine lock,
 * and build the step records from that view with the lock released. The three changing commands
 * make their one service call, then use changed to tell the pages which streams to read again. A
 * failure returns before anything is told.
 */
#include "commands/steps.h"

#include <thread>

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/diffs/steps.h"
#include "cv/core/engine.h"
#include "cv/core/features/branch_steps.h"
#include "cv/core/features/share_next_step.h"
#include "cv/core/sync/mirror.h"
#include "frame/clock.h"
#include "records/diffs.h"
#include "records/summary.h"

namespace cv::desktop {
namespace {

// Another author's snapshots come through the team server's mirror first.
Result<void, std::string> readable_here(EngineHold& hold, const std::string& stream) {
  // The lock is handed over untaken beside the engine, so a slow fetch need not stop other
  // commands.
  return core::sync_pass::fetch_unless_own({*hold.engine, *hold.lock}, stream);
}

// The answer is whole or an error: a git failure gives its message and no partial list. No steps
// gives an empty array, not null.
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
  // The guard that locked() returns is a temporary and ends with this statement. Keeping it in a
  // variable would hold the engine lock through the git work below.
  auto view = core::steps::stream_steps_view(*hold->locked(), stream);
  if (!view) return err(view.error().text());
  return views_json(core::steps::stream_steps(std::move(view->steps), view->head_tree));
}

Result<Json, std::string> stream_commits(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY(readable_here(*hold, stream));
  // The result has two layers: a failed read is an error, while a read that finds no range answers
  // with an empty array. Only after both checks may **range be used.
  auto range = core::steps::stream_commits_view(*hold->locked(), stream);
  if (!range) return err(range.error().text());
  if (!*range) return Json::array();
  // Commits are first turned into steps and then take the same path as in stream_steps, so both
  // commands answer with the same kind of record.
  auto steps = core::steps::commit_steps(**range);
  if (!steps) return err(steps.error().message());
  return views_json(core::steps::stream_steps(std::move(*steps), (*range)->head_tree));
}

// The views point into strings the caller owns and are used only during this call. Without app
// state or events nothing is told, and the command still succeeds.
void changed(const CommandContext& ctx, std::initializer_list<std::string_view> streams) {
  if (!ctx.state || !ctx.state->events) return;
  for (auto s : streams) ctx.state->events->stream_changed(s);
}

Result<Json, std::string> take_branch(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  {
    auto taken = core::branch_steps::take_branch(*hold->locked(), stream, wall_now_ms());
    if (!taken) return err(taken.error().text());
  }
  // A named local, so it lives until the command returns, after the pages were told. It is built
  // only once the change has succeeded.
  WakeWatch wake(ctx);
  changed(ctx, {stream});
  return Json(nullptr);
}

Result<Json, std::string> join_steps(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string earlier, args.get<std::string>("earlier"));
  CV_TRY_ASSIGN(std::string later, args.get<std::string>("later"));
  {
    auto joined = core::branch_steps::join_steps(*hold->locked(), earlier, later, wall_now_ms());
    if (!joined) return err(joined.error().text());
  }
  WakeWatch wake(ctx);
  // Joining touches two streams, so both are named; pages showing either one read it again.
  changed(ctx, {earlier, later});
  return Json(nullptr);
}

// The new step then gets the earlier step's team members on its own thread,
// which drops the result: a failure leaves the new step without them.
Result<Json, std::string> next_step(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
  CV_TRY_ASSIGN(bool summary, args.get<bool>("summary"));
  CV_TRY_ASSIGN(auto agent, args.get_optional<std::string>("agent"));
  auto made = agents->prepare_next_step(stream, title, summary, agent);
  if (!made) return err(made.error().text());
  WakeWatch wake(ctx);
  changed(ctx, {stream, made->id});
  if (ctx.state && ctx.state->engine) {
    // The thread may outlive this handler, so it owns copies of the hold handle and of both ids.
    // Capturing stream or made by reference would leave it reading locals that are gone.
    std::thread([hold = ctx.state->engine, earlier = stream, next = made->id] {
      (void)core::branch_steps::share_next_step({*hold->engine, *hold->lock}, earlier, next);
    }).detach();
  }
  // made->id was copied and not moved above, so the record is still whole here.
  return to_json(*made);
}

}  // namespace

void register_step_commands(Dispatcher& d) {
  d.add_blocking("stream_steps", stream_steps);
  d.add_blocking("stream_commits", stream_commits);
  d.add_blocking("take_branch", take_branch);
  d.add_blocking("join_steps", join_steps);
  d.add_blocking("next_step", next_step);
}

}  // namespace cv::desktop
