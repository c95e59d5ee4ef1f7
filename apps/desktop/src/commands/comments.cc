/*
 * Registers the comment commands, nearly all of which read their arguments and then pass a small
 * lambda to on_stream. That helper finds the engine, runs the lambda under the lock with the
 * current time, and turns the result into JSON or an error text. For a changing command it also
 * announces the stream, but only after success and after the lock is released. The user name
 * command changes nothing and goes to the engine directly.
 */
#include "commands/comments.h"

#include "commands/command_frame.h"
#include "cv/core/features/comments.h"
#include "records/comments.h"

namespace cv::desktop {
namespace {

namespace cc = core::comments;

// Runs one comments service under the engine lock on the stream the call
// named, read first of its keys; `writes` announces a change of that stream
// once the service succeeded.
template <class Fn>
Result<Json, std::string> on_stream(const CommandContext& ctx, const Args& args, const std::string& stream,
                                    bool writes, Fn&& fn) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  // The inner lambda bounds the guard's life: the service runs locked, while the announcement and
  // the conversion to JSON below run unlocked.
  auto done = [&] {
    auto engine = hold->locked();
    return fn(*engine, stream, wall_now_ms());
  }();
  // A failed service leaves here, before the announcement, so pages are not told of a change that
  // did not happen.
  if (!done) return err(done.error().text());
  // A change is news to the program's other pages as well as the one that
  // asked, and to the team once the sync carries it: told as a change of the
  // stream, which wakes the sync too.
  if (writes && ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
  else if (writes) wake_worker(ctx, &AppEvents::sync);
  // A void result has no value to convert, so it is answered with null. The test has to be made at
  // compile time, since the other branch dereferences the result, and it matches only a void
  // result whose error is CoreError.
  if constexpr (std::is_same_v<decltype(done), Result<void, core::CoreError>>) return Json(nullptr);
  else return to_json(*done);
}

}  // namespace

void register_comment_commands(Dispatcher& d) {
  d.add_future("list_comments", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // Listing passes false for writes, so reading comments announces nothing. The lambda leaves
    // the time unnamed but must accept it, as on_stream calls its function with three arguments.
    return on_stream(
        ctx, args, stream, false,
        [](core::Engine& e, const std::string& s, std::uint64_t) { return cc::list_comments(e, s); });
  });
  d.add_future("add_comment", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The anchor is parsed into its model type here, so a malformed one is refused before the
    // engine is looked up.
    CV_TRY_ASSIGN(auto anchor, args.get<model::CommentAnchor>("anchor"));
    CV_TRY_ASSIGN(std::string body, args.get<std::string>("body"));
    // Capturing by reference is sound because on_stream calls the lambda before it returns and
    // does not keep it.
    return on_stream(ctx, args, stream, true, [&](core::Engine& e, const std::string& s, std::uint64_t now) {
      return cc::add_comment(e, s, anchor, body, now);
    });
  });
  d.add_future("edit_comment", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
    CV_TRY_ASSIGN(std::string body, args.get<std::string>("body"));
    return on_stream(ctx, args, stream, true, [&](core::Engine& e, const std::string& s, std::uint64_t now) {
      return cc::edit_comment(e, s, id, body, now);
    });
  });
  d.add_future("delete_comment", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
    return on_stream(ctx, args, stream, true, [&](core::Engine& e, const std::string& s, std::uint64_t now) {
      return cc::delete_comment(e, s, id, now);
    });
  });
  d.add_future("reply_comment", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string parent, args.get<std::string>("parent"));
    CV_TRY_ASSIGN(std::string body, args.get<std::string>("body"));
    return on_stream(ctx, args, stream, true, [&](core::Engine& e, const std::string& s, std::uint64_t now) {
      return cc::reply_comment(e, s, parent, body, now);
    });
  });
  d.add_future("resolve_comment", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
    // One command serves both directions: the flag is handed on as given, so false asks for the
    // opposite of true.
    CV_TRY_ASSIGN(bool resolved, args.get<bool>("resolved"));
    return on_stream(ctx, args, stream, true, [&](core::Engine& e, const std::string& s, std::uint64_t now) {
      return cc::resolve_comment(e, s, id, resolved, now);
    });
  });
  d.add_future("local_user_name", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    // The guard lives until the reply has been built from the author, so the name is read entirely
    // under the lock.
    auto engine = hold->locked();
    return Json(engine->author);
  });
}

}  // namespace cv::desktop
