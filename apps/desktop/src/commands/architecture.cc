/*
 * Answers the page's architecture requests for two kinds of source: a stream's change and a
 * checkout folder. A stream request becomes a change query through stream_query, and a checkout
 * request becomes a folder name through checkout_of. Either one goes to a reading, and answer
 * turns the outcome into JSON or error text. Two further commands stand beside these: one reports
 * how far the current reading has got, the other asks for a reading ahead of need. Any argument or
 * engine refusal ends a handler before its reading starts.
 */
#include "commands/architecture.h"

#if CV_DESKTOP_WITH_READINGS

#include "commands/command_frame.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/view/view.h"
#include "cv/core/diffs/checkouts.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/readings/crap.h"
#include "cv/core/sync/mirror.h"
#include "workers/prefill.h"

namespace cv::desktop {
namespace {

namespace reading = core::architecture;

// The folder of a checkout the program knows (a workspace, a folder in one
// or a stream's checkout): the readings would otherwise read any folder.
Result<std::string, std::string> checkout_of(const CommandContext& ctx, const Args& args) {
  // CV_TRY_ASSIGN leaves the function with the error text when there is no engine to use, so the
  // lines below can rely on hold.
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
  // The guard from locked() is a temporary that ends with this lookup, so the engine is free again
  // before any reading starts on the folder.
  if (auto known = core::diff::known_checkout(*hold->locked(), workspace); !known) return err(known.error().text());
  // The lookup only decides yes or no; the folder goes on exactly as the caller wrote it.
  return workspace;
}

// The change query of a stream's scope, built under the engine lock; git
// runs later, in the readings. The module view first brings another
// author's snapshots through the team server's mirror.
Result<core::diff::ChangeQuery, std::string> stream_query(const CommandContext& ctx, const Args& args, bool own_first) {
  // Runs the argument checks first, so a malformed request is refused before the mirror or the
  // engine lock is touched.
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(auto turn, args.get_optional<std::string>("turn"));
  CV_TRY_ASSIGN(auto scope, args.get_optional<std::string>("scope"));
  // Must stay ahead of hold->locked() below: it is handed the bare engine and lock, not a held
  // guard. A failed fetch ends the command, and no query is built from what is already here.
  if (own_first) CV_TRY(core::sync_pass::fetch_unless_own({*hold->engine, *hold->lock}, stream));
  auto engine = hold->locked();
  // Scope and turn may each be absent; from_command settles what the pair means, so this function
  // does not choose between them.
  auto q = core::diff::stream_diff(*engine, stream, core::diff::DiffScope::from_command(scope, turn));
  if (!q) return err(q.error().text());
  // The query is moved out as a value, and the guard ends with this return; the reading then works
  // on the query without the lock.
  return std::move(*q);
}

// Shared ending of the reading commands: a failure becomes its message text, and write is called
// only on success, so the lambdas passed in may use the value without checking it.
template <class T, class F>
Result<Json, std::string> answer(git::GitResult<T> r, F&& write) {
  if (!r) return err(r.error().message());
  return Json(write(*r));
}

}  // namespace

void register_architecture_commands(Dispatcher& d) {
  // A copy of the one record; null while no reading is shown.
  d.add_sync("architecture_progress", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    // The fields below are copied from one snapshot, so they belong to the same moment even if a
    // reading moves on meanwhile.
    auto shown = reading::progress::snapshot();
    if (!shown) return Json(nullptr);
    Json j;
    j["step"] = shown->step;
    j["end"] = shown->end;
    j["done"] = shown->done;
    j["total"] = shown->total;
    j["overall"] = shown->overall;
    j["place"] = shown->place;
    return j;
  });

  // Reads the stream's branch ahead on the prefill thread; answers at once.
  d.add_sync("prefill_architecture", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    // The hold itself is not needed here; the call is made for its refusal, before
    // ctx.state->engine is used.
    CV_TRY(engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // A null answer means that the request was accepted, not that the reading has finished; a
    // refusal comes back as the error.
    CV_TRY(want_prefill(ctx.state->engine, std::move(stream)));
    return Json(nullptr);
  });

  // The one command that passes true, so it may wait on the team server before git runs.
  d.add_blocking("stream_architecture", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(auto query, stream_query(ctx, args, true));
    return answer(reading::view(query), [](const auto& v) { return arch::view::to_json(v); });
  });

  // Passes false, as do the stream commands below: they read the snapshots already here and fetch
  // nothing.
  d.add_blocking("stream_architecture_code",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(auto query, stream_query(ctx, args, false));
                   return answer(reading::findings(query), [](const auto& v) { return arch::judge::to_json(v); });
                 });

  // The module is required: without it args.get refuses the call, after the query has been built
  // but before any reading.
  d.add_blocking("stream_architecture_inside",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(auto query, stream_query(ctx, args, false));
                   CV_TRY_ASSIGN(std::string module, args.get<std::string>("module"));
                   return answer(reading::insides(query, module), [](const auto& v) { return arch::view::to_json(v); });
                 });

  // The flag before picks which side of the change the text is taken from, and it must be given.
  d.add_blocking("stream_architecture_file",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(auto query, stream_query(ctx, args, false));
                   CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
                   CV_TRY_ASSIGN(bool before, args.get<bool>("before"));
                   return answer(reading::file(query, path, before), [](const auto& text) {
                     // A successful reading without a text answers null, which the page can tell
                     // from an error. The test is for presence, not length, so a text that is
                     // present but empty answers "".
                     return text ? Json(*text) : Json(nullptr);
                   });
                 });

  // The module is optional here, unlike in the inside command; when absent, an empty optional is
  // passed on and the reading decides what that covers.
  d.add_blocking("stream_architecture_crap",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(auto query, stream_query(ctx, args, false));
                   CV_TRY_ASSIGN(auto module, args.get_optional<std::string>("module"));
                   return answer(core::crap::view(query, module), [](const auto& v) { return v.to_json(); });
                 });

  // The checkout commands from here on pass checkout_of before their reading, so an unknown folder
  // is refused first.
  d.add_blocking("checkout_architecture", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string folder, checkout_of(ctx, args));
    return answer(reading::checkout_view(folder), [](const auto& v) { return arch::view::to_json(v); });
  });

  d.add_blocking("checkout_architecture_code",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(std::string folder, checkout_of(ctx, args));
                   return answer(reading::checkout_findings(folder),
                                 [](const auto& v) { return arch::judge::to_json(v); });
                 });

  d.add_blocking("checkout_architecture_inside",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(std::string folder, checkout_of(ctx, args));
                   CV_TRY_ASSIGN(std::string module, args.get<std::string>("module"));
                   return answer(reading::checkout_insides(folder, module),
                                 [](const auto& v) { return arch::view::to_json(v); });
                 });

  d.add_blocking("checkout_architecture_crap",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(std::string folder, checkout_of(ctx, args));
                   CV_TRY_ASSIGN(auto module, args.get_optional<std::string>("module"));
                   return answer(core::crap::checkout_view(folder, module), [](const auto& v) { return v.to_json(); });
                 });

  // No before flag as in the stream command: a checkout is read at one commit, so there is only
  // one side.
  d.add_blocking("checkout_architecture_file",
                 [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
                   CV_TRY_ASSIGN(std::string folder, checkout_of(ctx, args));
                   CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
                   return answer(reading::checkout_file(folder, path), [](const auto& text) {
                     return text ? Json(*text) : Json(nullptr);
                   });
                 });
}

}  // namespace cv::desktop

#endif  // CV_DESKTOP_WITH_READINGS
