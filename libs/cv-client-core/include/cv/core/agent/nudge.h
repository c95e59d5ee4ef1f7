// The nudge watchdog: beside every prompt but an isolated job's, an
// "agent-quiet" thread looks at the turn every period and, once the turn has
// been quiet for the engine's idle limit (nothing open but SendMessage
// calls, no permission or question waiting, nothing in the background),
// steers one message into it asking the agent to finish or to say what it
// waits for. One nudge per quiet stretch; it never cancels the turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace cv::core::background {
class Watcher;
}

namespace cv::core::agent {

class AgentEngine;
struct Slot;

namespace nudge {

inline constexpr std::string_view kNudgeText =
    "(Sent by Corvane, not the author.) Nothing has run in this turn for a while. If you are done, give your final "
    "answer now; otherwise say what you are waiting for.";

// The idle limit / 4, at least 10 ms and at most 2 s.
std::uint64_t period_ms(std::uint64_t idle_limit_ms);

// The prompt's completion signal: done() ends the watchdog.
class Completion {
 public:
  void done();
  // Waits up to `ms`; true when the prompt is over.
  bool wait_for(std::uint64_t ms);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
};

// Body of "agent-quiet"; returns once `completion` is done. `watcher` is the
// turn's process watch, or null.
void watch(AgentEngine& engine, const std::string& stream, const std::shared_ptr<Slot>& slot,
           background::Watcher* watcher, Completion& completion);

}  // namespace nudge
}  // namespace cv::core::agent
