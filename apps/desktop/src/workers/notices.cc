/*
 * Gathers changed stream ids for a short pause, asks the source about each and emits what it
 * raises as one event.
 */
#include "workers/notices.h"

#include <set>
#include <thread>

namespace cv::desktop {

void notices_loop(std::shared_ptr<AppHandle> app, NoticeSource source, Receiver<std::string> changed,
                  std::chrono::milliseconds gather) {
  for (;;) {
    std::optional<std::string> first = changed.recv();
    if (!first) return;
    std::this_thread::sleep_for(gather);
    // The set drops repeats: reports of b, a, b ask the source for a, then b, once each.
    std::set<std::string> streams{std::move(*first)};
    while (auto more = changed.try_recv()) streams.insert(std::move(*more));
    std::vector<Notice> notices;
    for (const auto& stream : streams) {
      if (!source) continue;
      auto raised = source(stream);
      notices.insert(notices.end(), raised.begin(), raised.end());
    }
    if (!notices.empty()) app->emit("notices", to_json(notices));
  }
}

}  // namespace cv::desktop
