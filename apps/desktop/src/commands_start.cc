/*
 * Starts streams in four ways: in a workspace, in a folder, in a project's checkout, or carrying
 * on from an older stream. The handlers read their arguments before any lock is taken, and write
 * the answer after it is released. new_stream_from differs in locking twice: once to copy the
 * title and summary out of the old stream, once to create the new one, seal its origin into it and
 * mark the workspace as pending for it.
 */
#include "commands_start.h"

#include <variant>

#include "commands_projects.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "commands_frame.h"
#include "records_summary.h"

namespace cv::desktop {
namespace {

// Returns the newest payload of a kind that can be read, which need not be the newest event: one
// whose bytes are absent or do not decode is passed over for the one before it. With three events
// i runs 2, 1, 0. The test comes before the decrement, so with none the body does not run and the
// wrapped index is not used.
template <class R>
std::optional<R> newest_of(const log::Stream& stream, model::KnownKind kind) {
  for (std::size_t i = stream.count_of_kind(kind); i-- > 0;) {
    const auto* bytes = stream.payload(stream.nth_of_kind(kind, i)->header().payload_hash);
    if (!bytes) continue;
    if (auto r = model::event::decode_payload<R>(*bytes)) return std::move(r).value();
  }
  return std::nullopt;
}

// A new stream in `workspace` that carries on from `stream` with a handoff
// summary. The engine lock is taken to read the old stream and again to make
// the new one, never while a summary is written. Until the turn features
// compose a stream's history for the agent, only a stream that was
// compressed into a summary has something to hand over.
Result<core::StreamSummary, std::string> new_stream_from(EngineHold& hold, const std::string& stream,
                                                         const std::string& workspace) {
  // Declared outside the block, since they carry what was read past the end of the first lock.
  // Both own their data; the stream pointer must not leave the block.
  std::string old_title;
  std::optional<model::ContextSummary> summary;
  {
    auto engine = hold.locked();
    auto s = engine->stream(stream);
    if (!s) return err(s.error().text());
    // The title is kept only if the argument is the stream's id in its full text form. Otherwise
    // old_title stays empty, and the origin is sealed that way.
    if (id::to_text((*s)->id()) == stream) old_title = engine->summarize_stream(**s).title;
    summary = newest_of<model::ContextSummary>(**s, model::KnownKind::ContextSummary);
  }
  // Checked before anything is created, so a stream with no readable summary ends here without a
  // new stream being made.
  if (!summary) return err(std::string("there is no history to summarize yet"));
  // This guard lives to the end of the function: creating, sealing, marking and summarizing form
  // one unit for everyone else who takes the lock.
  auto engine = hold.locked();
  auto made = engine->create_stream("", std::string_view(workspace), wall_now_ms());
  if (!made) return err(made.error().text());
  model::StreamOrigin origin{stream, old_title, summary->text, summary->model};
  auto sealed = engine->seal(made->id, origin, model::TxnId::from_bytes(id::new_v7()), wall_now_ms());
  if (!sealed) return err(sealed.error().text());
  if (auto pending = track::mark_pending_workspace(*engine, workspace, made->id); !pending) {
    return err(pending.error().text());
  }
  // made was taken before the origin was sealed and the workspace marked, so the summary is read
  // anew to include them. If that read fails the stream still exists, and the earlier summary is
  // returned instead of an error.
  auto s = engine->stream(made->id);
  if (!s) return *made;
  return engine->summarize_stream(**s);
}

// This overload hides the ones in cv::desktop from code inside the unnamed namespace, so the inner
// call has to be qualified. The reverse holds too: a qualified call finds the cv::desktop
// overloads and not this one, which is why start_stream_in_folder calls to_json without the
// prefix.
Json to_json(const projects::FolderStart& start) {
  Json j = Json::object();
  j["stream"] = cv::desktop::to_json(start.stream);
  j["leftOut"] = start.left_out;
  return j;
}

}  // namespace

void register_start_commands(Dispatcher& d) {
  d.add_blocking("start_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(std::string start, args.get<std::string>("start"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    CV_TRY_ASSIGN(auto from, args.get_optional<std::string>("from"));
    // The start word, branch and from are checked together before the lock is taken, so a bad
    // combination fails with nothing made.
    CV_TRY_ASSIGN(track::StreamStart choice, track::parse_start(start, branch, from));
    // The lock stays taken across every git run of the start.
    Result<core::StreamSummary, core::CoreError> made = [&] {
      auto engine = hold->locked();
      return track::start_stream(*engine, workspace, title, choice, wall_now_ms());
    }();
    if (!made) return err(made.error().text());
    // Reached only on success and with the lock already free.
    wake_worker(ctx, &AppEvents::watch);
    return cv::desktop::to_json(*made);
  });

  d.add_blocking("start_stream_in_folder", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    // The service returns more than a summary here: FolderStart also holds what was left out,
    // which the page gets as leftOut.
    Result<projects::FolderStart, core::CoreError> made = [&] {
      auto engine = hold->locked();
      return projects::start_stream_in_folder(*engine, path, title, branch, wall_now_ms());
    }();
    if (!made) return err(made.error().text());
    wake_worker(ctx, &AppEvents::watch);
    return to_json(*made);
  });

  d.add_sync("start_stream_in_checkout", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string project, args.get<std::string>("project"));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    Result<core::StreamSummary, core::CoreError> made = [&] {
      auto engine = hold->locked();
      return checkout::start_in_checkout(*engine, project, path, title, branch, wall_now_ms());
    }();
    if (!made) return err(made.error().text());
    return cv::desktop::to_json(*made);
  });

  d.add_blocking("new_stream_from", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // Passes the hold and not a guard, because the helper takes and frees the lock itself.
    CV_TRY_ASSIGN(core::StreamSummary made, new_stream_from(*hold, stream, workspace));
    return cv::desktop::to_json(made);
  });
}

}  // namespace cv::desktop
