#include "workers/queue.h"

#include "cv/core/queue/loop.h"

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

core::queue::QueueServices queue_services(std::shared_ptr<AppEvents> events) {
  core::queue::QueueServices services;
  services.fetch = [](std::string_view) -> Result<std::filesystem::path, sync::SyncError> {
    return cv::err(sync::SyncError::core("this computer cannot fetch a colleague's stream yet"));
  };
  // The sync worker pushes every own stream; waking it sends this one now.
  std::weak_ptr<AppEvents> weak = events;
  services.share = [weak](std::string_view) -> Result<void, sync::SyncError> {
    if (auto e = weak.lock()) AppEvents::wake(e->sync);
    return {};
  };
  return services;
}

Result<void, std::string> start_queue(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events) {
  core::queue::QueueShared shared{engine->engine, engine->lock, std::make_shared<EventsSink>(events),
                                  queue_services(events)};
  CV_TRY_ASSIGN(auto sender, core::queue::spawn(std::move(shared)));
  events->queue.set(std::move(sender));
  return Ok{};
}

}  // namespace cv::desktop
