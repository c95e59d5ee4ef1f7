/*
 * Reports the sync status, lists and browses the team's streams, and follows one of them. The two
 * listing commands run on the blocking pool and hand the service the engine with its lock untaken.
 * follow_stream holds the lock for one call and then wakes the sync worker.
 */
#include "commands/sync.h"

#include "commands/command_frame.h"
#include "cv/core/sync/exchange.h"
#include "cv/core/sync/listing.h"

namespace cv::desktop {

void register_sync_commands(Dispatcher& d) {
  d.add_future("sync_status", [](const CommandContext& ctx, const Args&) -> Result<Json, std::string> {
    // Without app events there is no status to ask for, so the answer is Local and not an error.
    if (!ctx.state || !ctx.state->events) return to_json(SyncStatus{sync_state::Local{}});
    return to_json(ctx.state->events->status());
  });

  d.add_blocking("remote_streams", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    auto listed = core::sync_pass::known_remote_streams({*hold->engine, *hold->lock});
    if (!listed) return err(listed.error().to_string());
    // fresh belongs to the whole listing: if it is false, both of two streams carry "stale": true;
    // if it is true, the key is left out and not set to false.
    Json out = Json::array();
    for (const auto& s : listed->streams) {
      out.push_back(Json::parse(sync::to_json(s).dump()));
      // The last answer of a server that does not answer now.
      if (!listed->fresh) out.back()["stale"] = true;
    }
    return out;
  });

  d.add_blocking("browse_streams", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string query, args.get<std::string>("query"));
    CV_TRY_ASSIGN(std::string section, args.get<std::string>("section"));
    CV_TRY_ASSIGN(std::uint64_t offset, args.get<std::uint64_t>("offset"));
    auto page = core::sync_pass::browse({*hold->engine, *hold->lock}, query, section, offset);
    if (!page) return err(page.error().to_string());
    // The value is carried over as text, written by the sync writer and parsed into this program's
    // Json.
    return Json::parse(sync::to_json(*page).dump());
  });

  d.add_future("follow_stream", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    {
      // The block frees the lock before the worker is woken, so the pass does not start by waiting
      // for this command.
      auto engine = hold->locked();
      auto followed = core::sync_exchange::follow_stream(*engine, stream);
      if (!followed) return err(followed.error().text());
    }
    // The next pass pulls the stream's events without waiting for its timer.
    wake_worker(ctx, &AppEvents::sync);
    return Json(nullptr);
  }));

}

}  // namespace cv::desktop
