/*
 * Hands the core queue loop what it needs from the desktop program. `start_queue` bundles the
 * engine, its lock, an event sink and the callbacks from `queue_services`, then spawns the loop
 * and keeps its sender in `events`. The sink owns a share of the events, whereas the callbacks
 * hold weak references and so keep neither the engine nor the events alive.
 */
#include "workers/queue.h"

#include "cv/core/queue/loop.h"
#include "cv/core/sync/mirror.h"
#include "cv/core/sync/pass.h"

namespace cv::desktop {
namespace {

class EventsSink : public core::queue::QueueSink {
 public:
  explicit EventsSink(std::shared_ptr<AppEvents> events) : events_(std::move(events)) {}
  void stream_changed(std::string_view stream) override { events_->stream_changed(stream); }

 private:
  std::shared_ptr<AppEvents> events_;
};

}  // namespace

core::queue::QueueServices queue_services(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events) {
  core::queue::QueueServices services;
  std::weak_ptr<EngineHold> hold = engine;
  services.fetch = [hold](std::string_view stream) -> Result<std::filesystem::path, sync::SyncError> {
    // `e` stays in scope for the whole fetch, so the engine and lock passed by reference cannot be
    // destroyed midway.
    auto e = hold.lock();
    if (!e) return cv::err(sync::SyncError::core("the program is closing"));
    CV_TRY_ASSIGN(std::string folder, core::sync_pass::fetch_snapshots({*e->engine, *e->lock}, stream));
    return std::filesystem::path(folder);
  };
  // A push that fails is the sync worker's to repeat: the queue's action
  // is taken on the server already.
  std::weak_ptr<AppEvents> weak = events;
  // Reports success on every path. When the hold is gone or the push fails, it wakes the sync
  // worker instead, provided the events still exist.
  services.share = [hold, weak](std::string_view stream) -> Result<void, sync::SyncError> {
    auto e = hold.lock();
    if (e && core::sync_pass::share_stream({*e->engine, *e->lock}, stream)) return {};
    if (auto ev = weak.lock()) AppEvents::wake(ev->sync);
    return {};
  };
  return services;
}

Result<void, std::string> start_queue(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events) {
  core::queue::QueueShared shared{engine->engine, engine->lock, std::make_shared<EventsSink>(events),
                                  queue_services(engine, events)};
  CV_TRY_ASSIGN(auto sender, core::queue::spawn(std::move(shared)));
  events->queue.set(std::move(sender));
  return Ok{};
}

}  // namespace cv::desktop
