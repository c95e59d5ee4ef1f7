/*
 * Runs check passes on a detached thread, paced by wait_for_wake. checks_shared bundles the
 * engine, its lock, the agents and an event sink; the loop keeps that bundle for its life and
 * hands start_check_run to each pass as the way to launch a run.
 */
#include "workers/checks.h"

#include <system_error>

#include "cv/core/checks/runs.h"
#include "cv/platform/thread.h"
#include "frame/agent_sink.h"
#include "frame/clock.h"
#include "workers/paced.h"

namespace cv::desktop {
using namespace std::chrono_literals;

void start_check_run(std::function<void()> body) {
  try {
    platform::start_thread("agent-check", std::move(body)).detach();
  } catch (const std::system_error&) {
    // Dropped: a pass's key stays started, as a run that could not begin.
  }
}

core::checks::ChecksShared checks_shared(const EngineHold& engine, std::shared_ptr<core::agent::AgentEngine> agents,
                                         std::shared_ptr<AppEvents> events) {
  core::checks::ChecksShared shared;
  shared.engine = engine.engine;
  shared.lock = engine.lock;
  shared.agents = std::move(agents);
  shared.sink = desktop_sink(std::move(events));
  return shared;
}

Result<void, std::string> start_checks(std::shared_ptr<EngineHold> engine,
                                       std::shared_ptr<core::agent::AgentEngine> agents,
                                       std::shared_ptr<AppEvents> events) {
  auto [tx, rx] = make_channel<std::monostate>();
  auto shared = checks_shared(*engine, std::move(agents), events);
  auto wake = std::make_shared<Receiver<std::monostate>>(std::move(rx));
  try {
    platform::start_thread("checks", [shared, wake] {
      for (;;) {
        const auto start = std::chrono::steady_clock::now();
        core::checks::pass(shared, wall_now_ms(), &start_check_run);
        // Returns false once the last sender is gone, which ends the thread. A wake 0.2 s after
        // the pass began still waits until 1 s has gone by.
        if (!wait_for_wake(*wake, 15s, start, 1s)) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    return err(std::string("spawn checks thread"));
  }
  // Stored only once the thread has started, so a failed start leaves no sender behind; the first
  // pass needs no wake.
  events->checks.set(std::move(tx));
  return Ok{};
}

}  // namespace cv::desktop
