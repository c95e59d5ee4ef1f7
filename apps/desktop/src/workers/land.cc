/*
 * Drives the landing passes on a detached thread and reports through events each stream a pass
 * returns. EngineAgents lets the pass reach the agent engine through the LandAgents interface, and
 * wait_for_wake spaces the passes until the wake sender is gone.
 */
#include "workers/land.h"

#include <algorithm>
#include <system_error>

#include "cv/core/landing/autoland.h"
#include "cv/platform/thread.h"
#include "frame/settings.h"
#include "workers/paced.h"
#include "workers/queue.h"

namespace cv::desktop {
namespace {

using namespace std::chrono_literals;

class EngineAgents final : public core::autoland::LandAgents {
 public:
  explicit EngineAgents(std::shared_ptr<core::agent::AgentEngine> agents) : agents_(std::move(agents)) {}
  bool is_busy(const std::string& stream) override { return agents_->is_busy(stream); }
  // The interface answers yes or no, so the error of a refused start is dropped here.
  bool start_check(const std::string& stream, core::review::CheckJob job) override {
    return agents_->start_check(stream, std::move(job)).ok();
  }

 private:
  std::shared_ptr<core::agent::AgentEngine> agents_;
};

}  // namespace

Result<void, std::string> start_land(std::shared_ptr<EngineHold> engine,
                                     std::shared_ptr<core::agent::AgentEngine> agents,
                                     std::shared_ptr<AppEvents> events) {
  auto [tx, rx] = make_channel<std::monostate>();
  auto wake = std::make_shared<Receiver<std::monostate>>(std::move(rx));
  auto through = std::make_shared<EngineAgents>(std::move(agents));
  try {
    platform::start_thread("land", [engine, through, events, wake] {
      core::autoland::LandShared shared;
      // Plain pointers: they stay valid because the lambda's captures hold engine and through for
      // as long as the loop runs.
      shared.engine = engine->engine.get();
      shared.lock = engine->lock.get();
      shared.agents = through.get();
      shared.queue = queue_services(engine, events);
      // Read once as the thread starts: a wait of 5 s makes the loop wait at most 5 s for a wake,
      // one of 60 s at most 20 s.
      shared.base_wait = land_wait();
      // A pass at least as often as a stream's wait runs out.
      const std::chrono::milliseconds between = std::min<std::chrono::milliseconds>(20s, shared.base_wait);
      // Made once, outside the loop, so the same record goes to each pass.
      core::autoland::Attempts attempts;
      for (;;) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& stream : core::autoland::pass(shared, attempts)) events->stream_changed(stream);
        if (!wait_for_wake(*wake, between, start, 1s)) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    return err(std::string("spawn land thread"));
  }
  events->land.set(std::move(tx));
  return Ok{};
}

}  // namespace cv::desktop
