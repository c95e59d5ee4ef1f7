// The summaries queue and the end of the engine's background bookkeeping:
// closing the queue lets the "summaries" thread end with the engine.
#include "cv/core/agent/background_work.h"

namespace cv::core::agent {

void SummaryQueue::send(std::string stream, std::string turn) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (closed_) return;
    items_.emplace_back(std::move(stream), std::move(turn));
  }
  ready_.notify_one();
}

std::optional<std::pair<std::string, std::string>> SummaryQueue::receive() {
  std::unique_lock<std::mutex> l(lock_);
  ready_.wait(l, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void SummaryQueue::close() {
  {
    std::lock_guard<std::mutex> l(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

BackgroundWork::~BackgroundWork() {
  if (summaries) summaries->close();
}

}  // namespace cv::core::agent
