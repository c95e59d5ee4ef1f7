#include "cv/core/queue/departures.h"

#include "cv/core/queue/waiting.h"
#include "cv/core/review/status.h"

namespace cv::core::queue {

std::vector<std::string> stream_left(Engine& engine) {
  std::vector<std::string> adopted;
  const auto device = engine.store.device();
  for (const auto& summary : engine.list_streams()) {
    if (summary.landed) continue;
    auto found = engine.stream(summary.id);
    if (!found || !lib::authored_by(**found, device, engine.account)) continue;
    auto last = review::left_queue(**found);
    if (!last || last->first.action != "left" || !last->first.conflict) continue;
    const std::string key = "adopted:" + summary.id;
    auto seen = engine.store.meta_get(key);
    if (seen && *seen == last->second) continue;
    if (!resolve::keep_waiting(engine.store, summary.id, *last->first.conflict)) continue;
    if (!resolve::set_requeue(engine.store, summary.id, true)) continue;
    if (!engine.store.meta_set(key, last->second)) continue;
    adopted.push_back(summary.id);
  }
  return adopted;
}

}  // namespace cv::core::queue
