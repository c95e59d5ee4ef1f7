/*
 * Keeps the start-up counts under one lock, for the command that asks and the events that tell;
 * both send the same JSON.
 */
#include "frame/start_progress.h"

namespace cv::desktop {

namespace {
constexpr auto kTellEvery = std::chrono::milliseconds(100);
constexpr const char* kEvent = "startup-progress";
}  // namespace

// The caller holds lock_, which is not recursive: calling view() there would deadlock.
Json StartProgress::view_locked() const {
  Json v = Json::object();
  v["done"] = done_;
  v["total"] = total_;
  v["ready"] = ready_;
  return v;
}

Json StartProgress::view() const {
  std::lock_guard hold(lock_);
  return view_locked();
}

void StartProgress::streams_read(std::size_t done, std::size_t total) {
  Json payload;
  {
    std::lock_guard hold(lock_);
    done_ = done;
    total_ = total;
    const auto now = std::chrono::steady_clock::now();
    // Of 500 streams, number 7 read 40 ms after the last event is stored for view() but not sent.
    if (done != 0 && done != total && now - told_ < kTellEvery) return;
    told_ = now;
    payload = view_locked();
  }
  // Sent after the lock is released, so a slow emit does not block view().
  app_->emit(kEvent, payload);
}

void StartProgress::started() {
  Json payload;
  {
    std::lock_guard hold(lock_);
    ready_ = true;
    payload = view_locked();
  }
  app_->emit(kEvent, payload);
}

void register_start_progress(Dispatcher& dispatcher, std::shared_ptr<StartProgress> progress) {
  dispatcher.add_sync(
      "startup_progress",
      [progress](const CommandContext&, const Args&) -> Result<Json, std::string> { return progress->view(); },
      Dispatcher::Starting::Answers);
}

}  // namespace cv::desktop
