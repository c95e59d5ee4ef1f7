/*
 * Starts the core watch loop with the engine, its lock, a sink that forwards to the program's
 * events, and `watched_folders` as the source of paths. The sender is stored in `events` only
 * after the spawn succeeds.
 */
#include "workers/watch.h"

#include "cv/core/projects/projects.h"
#include "cv/core/tracking/watch_loop.h"

namespace cv::desktop {
namespace {

class WatchEventsSink : public core::track::WatchSink {
 public:
  explicit WatchEventsSink(std::shared_ptr<AppEvents> events) : events_(std::move(events)) {}
  void stream_changed(std::string_view stream) override { events_->stream_changed(stream); }
  void workspace_changed(const WorkspaceState& state) override { events_->workspace_changed(state); }

 private:
  std::shared_ptr<AppEvents> events_;
};

}  // namespace

std::vector<std::string> watched_folders(core::Engine& engine) {
  std::vector<std::string> out;
  auto listed = core::projects::list_projects(engine);
  // A failed listing looks the same to the caller as having no projects.
  if (!listed) return out;
  for (const auto& p : *listed) {
    for (const auto& w : p.workspaces) {
      if (w.exists) out.push_back(w.path);
    }
  }
  return out;
}

Result<void, std::string> start_watch(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events) {
  // `watched_folders` is passed as a plain function pointer, so it can hold no state and works
  // only from the engine it is given.
  core::track::WatchShared shared{engine->engine, engine->lock, std::make_shared<WatchEventsSink>(events),
                                  &watched_folders, engine->reads};
  CV_TRY_ASSIGN(auto sender, core::track::watch_spawn(std::move(shared)));
  events->watch.set(std::move(sender));
  return Ok{};
}

}  // namespace cv::desktop
