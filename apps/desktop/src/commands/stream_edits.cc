/*
 * Renames, moves, hides and removes streams, and forgets workspaces and projects. Most handlers
 * take one path: find the engine, read the arguments, make one core call under the engine lock,
 * and let answer turn the outcome into JSON or an error text. remove_stream goes through the agent
 * engine instead. All but rename_stream and stream_removal are wrapped in changes_lists;
 * rename_stream and move_stream also report the one stream they changed, after the lock is
 * released.
 */
#include "commands/stream_edits.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/features/removal.h"
#include "cv/core/projects/projects.h"
#include "records/removal.h"
#include "records/summary.h"

namespace cv::desktop {
namespace {

// Closes a handler for any service result: an error becomes its text, a value goes to the to_json
// overload for its type, and success without a value becomes null. The choice has to be if
// constexpr, because for void there is no *r to write and the other branch would not compile.
template <class T>
Result<Json, std::string> answer(Result<T, core::CoreError> r) {
  if (!r) return err(r.error().text());
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return to_json(*r);
  }
}

}  // namespace

void register_stream_edit_commands(Dispatcher& d) {
  d.add_future("rename_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    // The lambda is called on the spot to bound the lock: the guard ends when it returns, so the
    // pages are told with the lock free. The time is read inside, after any wait for the lock.
    auto renamed = [&] {
      auto engine = hold->locked();
      return core::projects::rename_stream(*engine, stream, title, wall_now_ms());
    }();
    // The new title is news to the program's other pages and, once pushed,
    // to the account's other computers: told as a change of the stream,
    // which wakes the sync too.
    if (renamed && ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    // Moves the result away, so it has to come after the test of renamed above.
    return answer(std::move(renamed));
  });

  d.add_future("move_stream", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // The guard must end with this lambda, since tell_session below takes the same lock.
    auto moved = [&] {
      auto engine = hold->locked();
      return core::projects::move_stream(*engine, stream, workspace, wall_now_ms());
    }();
    // Every page reads the stream's session record again; the agent engine
    // takes the engine lock itself.
    if (moved && ctx.state && ctx.state->agents) ctx.state->agents->tell_session(stream);
    return answer(std::move(moved));
  }));

  d.add_future("set_hidden", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(bool hidden, args.get<bool>("hidden"));
    // Here nothing follows that needs the lock free, so the guard lives to the end of the handler
    // and the answer is written while it is held.
    auto engine = hold->locked();
    return answer(core::remove::set_hidden(*engine, stream, hidden));
  }));

  // Not wrapped in changes_lists, unlike remove_stream below; do not count on this command to have
  // the lists read again.
  d.add_future("stream_removal", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto engine = hold->locked();
    return answer(core::remove::stream_removal(*engine, stream));
  });

  // Asks for the agent engine and not for the hold, and takes no guard of its own: a lock held
  // here would be in the way of the ones the agent engine takes.
  d.add_blocking("remove_stream", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The agent engine takes the engine lock and its own locks itself.
    auto removed = agents->remove_stream(stream);
    if (!removed) return err(removed.error().text());
    return to_json(*removed);
  }));

  // The path is passed on just as the page sent it; whether it names a known workspace is for the
  // service to answer, and its error text goes back through answer.
  d.add_future("forget_workspace", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    auto engine = hold->locked();
    return answer(core::projects::forget_workspace(*engine, path));
  }));

  d.add_future("forget_project", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string project, args.get<std::string>("project"));
    auto engine = hold->locked();
    return answer(core::projects::forget_project(*engine, project));
  }));
}

}  // namespace cv::desktop
