/*
 * Starts streams from the page's arguments and answers each with the new stream's summary as JSON,
 * or with an error text. Arguments are read and checked first, then the core makes the stream, and
 * only a stream that was made reaches the steps after it. Three commands hold the engine lock for
 * the whole core call; the one that continues another stream leaves locking to the agent engine.
 */
#include "commands/start.h"

#include <variant>

#include "commands/command_frame.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/core/agent/agent_engine.h"
#include "records/summary.h"

namespace cv::desktop {
namespace {

// Nests the summary under "stream" beside the "leftOut" paths, unlike the other starts, whose
// summary is the top-level object.
Json folder_start_json(const core::projects::FolderStart& start) {
  Json j = Json::object();
  j["stream"] = cv::desktop::to_json(start.stream);
  j["leftOut"] = start.left_out;
  return j;
}

}  // namespace

void register_start_commands(Dispatcher& d) {
  d.add_blocking("start_stream", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // Runs before the fetch and the start, so a refusal leaves the workspace untouched by both.
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(std::string start, args.get<std::string>("start"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    CV_TRY_ASSIGN(auto from, args.get_optional<std::string>("from"));
    // A start that does not parse returns here, before any network time is spent. The parsed
    // choice then serves both the fetch and the start, so the two work from the same branch and
    // start point.
    CV_TRY_ASSIGN(core::track::StreamStart choice, core::track::parse_start(start, branch, from));
    // The fetch talks to the network: outside the lock.
    std::optional<std::string> not_fetched = core::track::fetch_start_point(workspace, choice);
    // The lock stays taken across every git run of the start.
    Result<core::StreamSummary, core::CoreError> made = [&] {
      auto engine = hold->locked();
      return core::track::start_stream(*engine, workspace, title, choice, wall_now_ms());
    }();
    if (!made) return err(made.error().text());
    // Reached only on success, and after the lambda's guard has released the engine lock.
    wake_worker(ctx, &AppEvents::watch);
    Json j = cv::desktop::to_json(*made);
    // A failed fetch does not fail the command: its text travels beside the stream that was made,
    // and null means there is nothing to tell.
    j["notFetched"] = not_fetched ? Json(*not_fetched) : Json(nullptr);
    return j;
  }));

  d.add_blocking("start_stream_in_folder", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    Result<core::projects::FolderStart, core::CoreError> made = [&] {
      // The guard spans the whole call, so other users of the engine wait until the folder's start
      // is finished.
      auto engine = hold->locked();
      return core::projects::start_stream_in_folder(*engine, path, title, branch, wall_now_ms());
    }();
    if (!made) return err(made.error().text());
    wake_worker(ctx, &AppEvents::watch);
    return folder_start_json(*made);
  }));

  d.add_future("start_stream_in_checkout", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string project, args.get<std::string>("project"));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    // Unlike the two starts above, success here wakes no watch worker, as the checkout at this
    // path is still to be made.
    Result<core::StreamSummary, core::CoreError> made = [&] {
      auto engine = hold->locked();
      return core::checkout::start_in_checkout(*engine, project, path, title, branch, wall_now_ms());
    }();
    if (!made) return err(made.error().text());
    return cv::desktop::to_json(*made);
  }));

  d.add_blocking("new_stream_from", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // Checked before the agent engine is called, so a refusal comes before any handoff is written.
    CV_TRY(refuse_while_work(ctx, args, workspace));
    // The engine lock is taken for the old stream and again for the new one,
    // never while the summarizer writes the handoff.
    auto made = agents->new_stream_from(stream, workspace);
    if (!made) return err(made.error().text());
    return cv::desktop::to_json(*made);
  }));
}

}  // namespace cv::desktop
