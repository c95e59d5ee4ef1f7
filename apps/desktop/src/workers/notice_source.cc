#include "workers/notice_source.h"

#include "cv/core/timeline/notices.h"

namespace cv::desktop {

NoticeSource engine_notice_source(std::shared_ptr<EngineHold> hold) {
  namespace notices = core::notices;
  auto memory = std::make_shared<notices::NoticeMemory>(
      notices::start_memory(hold->locked()->list_streams(), wall_now_ms()));
  return [hold = std::move(hold), memory](const std::string& stream) {
    auto built = notices::notify(*memory, *hold->lock, *hold->engine, stream);
    // A stream that cannot be read is tried again at its next change.
    if (!built) return std::vector<Notice>{};
    std::vector<Notice> out;
    for (auto& n : *built) out.push_back({std::move(n.stream), std::move(n.kind), std::move(n.title), std::move(n.body)});
    return out;
  };
}

}  // namespace cv::desktop
