// How far start-up has come while the store is read: the page that connects
// before the engine is open shows "Reading the record: N of M streams" from
// the command startup_progress and the "startup-progress" events. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "frame/app_handle.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

class StartProgress {
 public:
  explicit StartProgress(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

  // `done` of `total` streams read and verified. Tells the pages at most
  // every 100 ms, and always of the first and the last stream.
  void streams_read(std::size_t done, std::size_t total);
  // Start-up has registered the state: every command answers now.
  void started();
  // {"done", "total", "ready"}.
  Json view() const;

 private:
  Json view_locked() const;

  std::shared_ptr<AppHandle> app_;
  mutable std::mutex lock_;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  bool ready_ = false;
  std::chrono::steady_clock::time_point told_{};
};

// "startup_progress": answers while the program is still starting.
void register_start_progress(Dispatcher& dispatcher, std::shared_ptr<StartProgress> progress);

}  // namespace cv::desktop
