// What the command modules over the engine share: the engine and the agent
// engine of a started program (a call before start-up is refused by the
// frame), and the wake of a worker loop. Any thread.
#pragma once

#include <string_view>
#include <variant>

#include "frame/app_state.h"
#include "frame/dispatcher.h"
#include "frame/engine_hold.h"
#include "cv/core/tracking/checkout_work.h"

namespace cv::desktop {

// The engine of a started program; a build without the engine never
// registers the commands that ask for it.
inline Result<EngineHold*, std::string> engine_of(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(const AppState* state, ctx.require_state(args));
  if (!state->engine) return err(args.refusal("state", "the program has no engine"));
  return state->engine.get();
}

inline Result<core::agent::AgentEngine*, std::string> agents_of(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(const AppState* state, ctx.require_state(args));
  if (!state->agents) return err(args.refusal("state", "the program has no agent engine"));
  return state->agents.get();
}

// The busy guard's text of the commands that change a stream's checkout.
inline constexpr std::string_view kBusyChange =
    "the agent is working on this stream; wait until the turn has finished";

// A command that changes the checkout is refused while one of the
// program's own landings, rebases or queue steps runs there: another page
// may still offer it.
inline Result<void, std::string> refuse_while_work(const CommandContext& ctx, const Args& args,
                                                   std::string_view workspace) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  if (auto busy = core::track::refuse_while_busy(*hold->engine, *hold->lock, workspace); !busy)
    return err(busy.error().text());
  return Ok{};
}

// The same for a command that changes the checkout a stream works in.
inline Result<void, std::string> refuse_while_stream_work(const CommandContext& ctx, const Args& args,
                                                          const std::string& stream) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  auto repo = hold->locked()->stream_repo(stream);
  if (!repo || !*repo) return Ok{};
  return refuse_while_work(ctx, args, **repo);
}

// One more pass of a worker loop, when it runs; a failed send is no concern
// of the command.
template <class Cell>
void wake_worker(const CommandContext& ctx, Cell AppEvents::*cell) {
  if (!ctx.state || !ctx.state->events) return;
  AppEvents::wake((*ctx.state->events).*cell);
}

// A command that makes, forgets, removes, moves or renames a project, a
// checkout or a stream: once it worked, every open page hears that the lists
// changed, as the page that called it reads them from the reply.
inline Dispatcher::SyncCommand changes_lists(Dispatcher::SyncCommand body) {
  return [body = std::move(body)](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    Result<Json, std::string> done = body(ctx, args);
    if (done && ctx.state && ctx.state->events) ctx.state->events->lists_changed();
    return done;
  };
}

// Wakes the watch when it goes out of scope, so that a failure, and a
// worker that ends by a panic, wake it too.
class WakeWatch {
 public:
  explicit WakeWatch(const CommandContext& ctx) : ctx_(ctx) {}
  ~WakeWatch() { wake_worker(ctx_, &AppEvents::watch); }
  WakeWatch(const WakeWatch&) = delete;
  WakeWatch& operator=(const WakeWatch&) = delete;

 private:
  const CommandContext& ctx_;
};

}  // namespace cv::desktop
