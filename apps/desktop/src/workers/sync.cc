/*
 * Runs the core sync loop for the desktop and passes its reports to the program's events. Changed
 * streams go through as they are, while each status is first converted by `status_view`.
 * `start_sync` stores the loop's sender only once the start has succeeded.
 */
#include "workers/sync.h"

namespace cv::desktop {
namespace {

class SyncEventsSink : public core::sync_pass::SyncSink {
 public:
  explicit SyncEventsSink(std::shared_ptr<AppEvents> events) : events_(std::move(events)) {}
  void stream_changed(std::string_view stream) override { events_->stream_changed(stream); }
  void sync_status(const core::sync_pass::Status& status) override { events_->sync_status(status_view(status)); }

 private:
  std::shared_ptr<AppEvents> events_;
};

}  // namespace

SyncStatus status_view(const core::sync_pass::Status& s) {
  using State = core::sync_pass::Status::State;
  switch (s.state) {
    case State::Local: return sync_state::Local{};
    case State::Online: return sync_state::Online{s.server, s.streams, s.error, s.held};
    // Offline and SignedOut carry just the server and the error; `streams` and `held` are passed
    // on only when online.
    case State::Offline: return sync_state::Offline{s.server, s.error};
    case State::SignedOut: return sync_state::SignedOut{s.server, s.error};
  }
  return sync_state::Local{};
}

Result<void, std::string> start_sync(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events) {
  core::sync_pass::Shared shared{*engine->engine, *engine->lock};
  // The thread keeps the hold alive through its sink's share of the events
  // and this share of the engine.
  auto sink = std::make_shared<SyncEventsSink>(events);
  // The deleter does nothing when called; its captures are what matter. They own the sink and the
  // engine hold, and both are released when this pointer's control block goes.
  auto keep = std::shared_ptr<core::sync_pass::SyncSink>(sink.get(), [sink, engine](auto*) {});
  CV_TRY_ASSIGN(auto sender, core::sync_pass::start(shared, std::move(keep), cv::sync::live_connector()));
  events->sync.set(std::move(sender));
  return Ok{};
}

}  // namespace cv::desktop
