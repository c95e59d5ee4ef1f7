// The nudge watchdog beside a prompt, and the prompt exchange that runs it.
#include "cv/core/agent/nudge.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "cv/core/agent/agent_engine.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {
namespace nudge {

// A quarter of the idle limit, held between 10 ms and 2 s: a limit of 4000 gives 1000, 20 gives 10
// and 60000 gives 2000. A nudge can thus come about one period after the limit is reached.
std::uint64_t period_ms(std::uint64_t idle_limit_ms) {
  return std::clamp<std::uint64_t>(idle_limit_ms / 4, 10, 2000);
}

void Completion::done() {
  {
    // The flag changes under the lock, so a waiter cannot test it, miss the notification and then
    // sleep out its whole period.
    std::lock_guard<std::mutex> l(lock_);
    done_ = true;
  }
  cv_.notify_all();
}

// True once done() has run, even if it ran before the wait began; false when the time passed
// first.
bool Completion::wait_for(std::uint64_t ms) {
  std::unique_lock<std::mutex> l(lock_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return done_; });
}

namespace {

// The quiet checks, in order; the first that fails makes the pass not quiet.
bool quiet(AgentEngine& engine, const std::string& stream, Slot& slot, background::Watcher* watcher) {
  if (!slot.working.load()) return false;
  if (!slot.handler->current_turn()) return false;
  if (slot.cancel_requested.load()) return false;
  if (slot.handler->own_turn_running().load()) return false;
  // With no call list to read, this check is passed over. A call without a tool name counts as
  // work.
  if (auto calls = slot.handler->open_calls()) {
    for (const auto& [id, call] : *calls)
      if (call.tool_name.value_or("") != "SendMessage") return false;
  }
  if (engine.permission_waiting(stream)) return false;
  auto open = engine.questions_open(stream);
  // A failed read counts as an open question, so an error holds the nudge back.
  if (!open || *open) return false;
  if (engine.wake_state(stream)) return false;
  if (watcher && background::any_running(*watcher)) return false;
  return true;
}

}  // namespace

void watch(AgentEngine& engine, const std::string& stream, const std::shared_ptr<Slot>& slot,
           background::Watcher* watcher, Completion& completion) {
  const std::uint64_t limit = engine.idle_limit_ms();
  const std::uint64_t period = period_ms(limit);
  bool was_quiet = false;
  std::uint64_t quiet_start = 0;
  while (!completion.wait_for(period)) {
    if (!quiet(engine, stream, *slot, watcher)) {
      was_quiet = false;
      continue;
    }
    std::uint64_t now = now_ms();
    if (!was_quiet) quiet_start = now;
    was_quiet = true;
    // Idle time runs from the later of the first quiet pass and the agent's last update. With a
    // limit of 60000, quiet from 100000 and an update at 130000, a pass at 170000 finds 40000 and
    // waits on.
    std::uint64_t from = std::max(quiet_start, slot->handler->last_update_ms());
    // The times are unsigned: an update stamped after now was read would otherwise wrap to a huge
    // idle time.
    std::uint64_t idle = now > from ? now - from : 0;
    if (idle < limit) continue;
    // The flag is set before steering and the result is dropped, so a failed nudge is not tried
    // again while the flag stays set.
    if (!slot->handler->nudged().exchange(true)) (void)engine.steer(slot, std::string(kNudgeText), {}, true);
  }
}

}  // namespace nudge

bool AgentEngine::permission_waiting(const std::string& stream) {
  auto g = lock_named(permissions_->lock);
  for (const auto& [id, p] : permissions_->pending)
    if (p.view.stream == stream) return true;
  return false;
}

PromptResult AgentEngine::prompt_with_nudge(const std::shared_ptr<Slot>& slot, const std::string& stream,
                                            const std::string& turn_id, const model::TxnId& txn,
                                            const std::vector<cv::agent::PromptBlock>& blocks,
                                            background::Watcher* watcher) {
  nudge::Completion completion;
  std::thread quiet;
  std::exception_ptr failed;
  try {
    quiet = platform::start_thread("agent-quiet", [&] {
      try {
        nudge::watch(*this, stream, slot, watcher, completion);
      } catch (...) {
        // An exception leaving the thread's function would end the process, so it is kept for the
        // prompting thread.
        failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // The prompt runs without its watchdog.
  }
  PromptResult result = send_prompt(slot, stream, turn_id, txn, blocks);
  completion.done();
  // The join comes before the locals the thread refers to go away, and makes reading the kept
  // exception free of a race.
  if (quiet.joinable()) quiet.join();
  if (failed) std::rethrow_exception(failed);
  return result;
}

}  // namespace cv::core::agent
