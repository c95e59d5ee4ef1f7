// What turns leave running: the record at a turn's end, the "agent-background"
// watcher that wakes the agent when it has all ended, the pickup after a
// restart, the settling of questions left open, and stopping a stream's
// agent or removing the stream.
#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/background/leftovers.h"
#include "cv/core/background/process_table.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {

namespace bg = cv::core::background;

namespace {

constexpr std::string_view kWakeText =
    "What you left running in the background has finished: {}. Check how it went and carry on with what you were "
    "doing.";
constexpr std::string_view kClosedText =
    "Corvane was closed while what you left running in the background had not finished: {}. It is no longer "
    "running; closing the app most likely stopped it. Check how far it got, start it again if it is still needed, "
    "and carry on with what you were doing.";

// While the process runs; a recorded start mark must match too, so that a
// later program that got the same id does not count as the task.
bool still_running(const bg::BackgroundTask& task) {
  // A task without a start mark is judged by its pid alone. When the mark can't be read now, the
  // task still counts as running, so a failed read doesn't report it as ended.
  if (!bg::is_running(task.pid)) return false;
  if (!task.started) return true;
  auto mark = bg::start_mark(task.pid);
  return !mark || *mark == *task.started;
}

std::string quoted_commands(const std::vector<bg::BackgroundTask>& ended) {
  std::string out;
  for (std::size_t i = 0; i < ended.size(); ++i) {
    if (i) out += ", ";
    out += "`" + ended[i].command + "`";
  }
  return out;
}

// Needs a non-empty list, since it starts from the front. The wake-up takes the turn of the task
// with the smallest since_ms, and on a tie the earlier entry wins: with 500, 200, 200 it is the
// second. The commands keep list order, one per line.
WakeUp wake_up_of(const std::vector<bg::BackgroundTask>& ended) {
  const bg::BackgroundTask* first = &ended.front();
  for (const auto& t : ended)
    if (t.since_ms < first->since_ms) first = &t;
  WakeUp w;
  w.turn = first->turn;
  for (std::size_t i = 0; i < ended.size(); ++i) {
    if (i) w.commands += "\n";
    w.commands += ended[i].command;
  }
  return w;
}

}  // namespace

void StreamThreads::start(const char* name, const std::string& stream, std::function<void()> body) {
  {
    // The insert is both the check and the claim: of two callers for one stream only the first
    // gets a thread. The lock is released before the thread starts, because leave() takes it too.
    auto g = lock_named(lock_);
    if (!streams_.insert(stream).second) return;
  }
  try {
    platform::start_thread(name, [this, stream, body = std::move(body)] {
      // Gives the stream's place back however the body ends. It runs before the closure is
      // destroyed, so an engine pointer held by the body still keeps this set alive at that
      // moment.
      struct Leave {
        StreamThreads& set;
        const std::string& stream;
        ~Leave() { set.leave(stream); }
      } leave{*this, stream};
      body();
    }).detach();
  } catch (const std::system_error&) {
    // No thread came up, so the claim is undone; otherwise running() would stay true and later
    // starts for this stream would be turned away.
    leave(stream);
  }
}

bool StreamThreads::running(const std::string& stream) {
  auto g = lock_named(lock_);
  return streams_.count(stream) != 0;
}

void StreamThreads::leave(const std::string& stream) {
  auto g = lock_named(lock_);
  streams_.erase(stream);
}

// Hands out a copy, so callers can look through the tasks without holding the lock.
std::vector<bg::BackgroundTask> AgentEngine::background_tasks(const std::string& stream) {
  auto g = lock_named(work_.background_lock);
  auto it = work_.background.find(stream);
  return it == work_.background.end() ? std::vector<bg::BackgroundTask>{} : it->second;
}

void AgentEngine::save_background(const std::string& stream, const std::vector<bg::BackgroundTask>& tasks) {
  // What is not saved is only missed at the next start.
  (void)log_->meta_set(bg::meta_key(stream), bg::stored_text(tasks));
}

void AgentEngine::after_turn_processes(const std::string& stream, bg::Watcher watcher, std::uint64_t turn_start_ms,
                                       const std::string& turn_id) {
  // Held from reading the old list until the new one is stored, so the watcher thread can't change
  // the entry in between.
  auto g = lock_named(work_.background_lock);
  std::vector<bg::BackgroundTask> list;
  if (auto it = work_.background.find(stream); it != work_.background.end()) {
    list = std::move(it->second);
    work_.background.erase(it);
  }
  // Ended tasks go before new ones are compared by pid. If pid 40 ended and a new process got the
  // same id, the old entry is gone by then and the new one is added rather than taken for known.
  std::erase_if(list, [](const bg::BackgroundTask& t) { return !still_running(t); });
  for (auto& task : bg::collect_tasks(std::move(watcher), turn_start_ms, turn_id)) {
    // A process found again after a later turn keeps its first entry, and with it the turn and
    // start time recorded then.
    bool known = std::any_of(list.begin(), list.end(), [&](const bg::BackgroundTask& t) { return t.pid == task.pid; });
    if (!known) list.push_back(std::move(task));
  }
  save_background(stream, list);
  if (!list.empty()) work_.background[stream] = std::move(list);
}

void AgentEngine::watch_background(const std::string& stream) {
  if (background_tasks(stream).empty()) return;
  // Without a thread the stream is not watched; the next turn's end tries again.
  work_.watching.start("agent-background", stream,
                       [self = shared_from_this(), stream] { self->background_watch(stream); });
}

// Each round sorts the stream's tasks into running and ended, and the agent is prompted only in
// the round that leaves none running. That prompt names the tasks that ended in this last round.
void AgentEngine::background_watch(std::string stream) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(work_.period_ms.load()));
    // With the stream gone there is nobody to wake; stop_stream picks up the remaining tasks from
    // the map itself, so none need passing.
    if (!facts().stream_exists(stream)) {
      stop_stream(stream, {});
      return;
    }
    std::vector<bg::BackgroundTask> running, ended;
    {
      auto g = lock_named(work_.background_lock);
      auto it = work_.background.find(stream);
      // The entry disappears when the stream is stopped or a turn's end finds nothing running, and
      // the watch is then over.
      if (it == work_.background.end()) return;
      for (auto& t : it->second) (still_running(t) ? running : ended).push_back(t);
      if (running.empty())
        work_.background.erase(it);
      else
        it->second = running;
    }
    if (ended.empty()) continue;
    save_background(stream, running);
    events_->stream_changed(stream);
    if (!running.empty()) continue;
    // An agent already at work is not prompted on top of its turn.
    if (is_busy(stream)) return;
    {
      // Stored before the prompt goes out, so that a turn starting at once already finds it
      // through take_wake_up.
      auto g = lock_named(work_.woken_lock);
      work_.woken[stream] = wake_up_of(ended);
    }
    (void)prompt(stream, fmt::format(fmt::runtime(kWakeText), quoted_commands(ended)), {});
    return;
  }
}

// Tells whether something may still bring the agent a turn without the user. Each lock is taken
// alone and released before the next check.
bool AgentEngine::wake_state(const std::string& stream) {
  {
    auto g = lock_named(work_.background_lock);
    auto it = work_.background.find(stream);
    if (it != work_.background.end() && !it->second.empty()) return true;
  }
  {
    auto g = lock_named(work_.woken_lock);
    if (work_.woken.count(stream)) return true;
  }
  // Covers the gap in background_watch after the task entry is erased and before the wake-up is
  // stored: the thread is still registered then.
  if (work_.watching.running(stream)) return true;
  auto s = slot(stream);
  // The agent sent something between turns and its own turn has not begun.
  if (s && s->handler->wake_requested().load() && !s->handler->own_turn_running().load()) return true;
  for (const auto& run : runs(stream, s, true))
    if (run.value("state", "") == "running") return true;
  return false;
}

void AgentEngine::resume_background() {
  for (const auto& stream : facts().own_open_streams()) {
    auto text = log_->meta_get(bg::meta_key(stream));
    if (!text || !*text) continue;
    auto saved = bg::parse_tasks(**text);
    if (!saved || saved->empty()) continue;
    {
      auto g = lock_named(work_.background_lock);
      // Tasks already held in memory are newer than the saved record, which must not replace them.
      if (work_.background.count(stream)) continue;
    }
    std::vector<bg::BackgroundTask> running, ended;
    for (auto& t : *saved) (bg::task_alive(t) ? running : ended).push_back(t);
    // Saved before anything is sent, so tasks found ended here are not reported again at the next
    // start.
    save_background(stream, running);
    if (!running.empty()) {
      {
        // Must be stored before watch_background, which returns at once when the stream has no
        // tasks.
        auto g = lock_named(work_.background_lock);
        work_.background[stream] = std::move(running);
      }
      events_->stream_changed(stream);
      watch_background(stream);
    } else if (!is_busy(stream)) {
      {
        auto g = lock_named(work_.woken_lock);
        work_.woken[stream] = wake_up_of(ended);
      }
      (void)prompt(stream, fmt::format(fmt::runtime(kClosedText), quoted_commands(ended)), {});
    }
  }
  // A second pass, so that the watchers and wake-ups set up above already count in wake_state when
  // the questions are judged.
  for (const auto& stream : facts().own_open_streams()) {
    auto open = questions_open(stream);
    if (open && *open) settle(stream);
  }
}

// Returns true when there is nothing left to wait for, including when the open questions can't be
// read. The caller keeps idle between calls, and questions move only if this check and the one
// before were both idle: starting from false, the results idle, occupied, idle, idle move them at
// the fourth.
bool AgentEngine::question_check(const std::string& stream, bool& idle) {
  auto open = questions_open(stream);
  if (!open || !*open) return true;
  bool occupied = is_busy(stream) || !queued(stream).empty() || wake_state(stream);
  bool was_idle = idle;
  idle = !occupied;
  if (occupied || !was_idle) return false;
  auto moved = move_open_questions(stream);
  // A failed or empty move leaves idle true, so the next idle check tries again.
  if (!moved || *moved == 0) return false;
  events_->stream_changed(stream);
  return true;
}

void AgentEngine::settle(const std::string& stream) {
  // Starting from true lets an idle stream settle at once, without a thread.
  bool idle = true;
  if (question_check(stream, idle)) return;
  auto self = me_.lock();
  if (!self) return;
  work_.settling.start("agent-questions", stream, [self, stream] { self->questions_thread(stream); });
}

void AgentEngine::questions_thread(std::string stream) {
  // Starts from false, so at least two idle checks a period apart come before the move.
  bool idle = false;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(work_.period_ms.load()));
  } while (!question_check(stream, idle));
}

// Hands the wake-up over once; a second call finds nothing.
std::optional<WakeUp> AgentEngine::take_wake_up(const std::string& stream) {
  auto g = lock_named(work_.woken_lock);
  auto it = work_.woken.find(stream);
  if (it == work_.woken.end()) return std::nullopt;
  WakeUp w = std::move(it->second);
  work_.woken.erase(it);
  return w;
}

// Clears what the engine holds for the stream, then ends the processes in more together with those
// still in memory. A task that is both saved and in memory can be listed twice.
void AgentEngine::stop_stream(const std::string& stream, std::vector<bg::BackgroundTask> more) {
  std::shared_ptr<Slot> dropped;
  {
    auto g = lock_named(slots_lock_);
    if (auto it = slots_.find(stream); it != slots_.end()) {
      // Moved out so that the slot is released after the lock, not while other streams wait for
      // it.
      dropped = std::move(it->second);
      slots_.erase(it);
    }
  }
  dropped.reset();  // the agent ends when the last holder lets go
  {
    auto g = lock_named(followed_lock_);
    followed_.erase(stream);
  }
  {
    auto g = lock_named(work_.background_lock);
    if (auto it = work_.background.find(stream); it != work_.background.end()) {
      for (auto& t : it->second) more.push_back(std::move(t));
      work_.background.erase(it);
    }
  }
  {
    auto g = lock_named(work_.woken_lock);
    work_.woken.erase(stream);
  }
  drop_queued(stream);
  (void)bg::end_leftovers(more);
}

Result<remove::StreamRemoval, AgentRunError> AgentEngine::remove_stream(const std::string& stream) {
  if (is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  std::vector<bg::BackgroundTask> recorded;
  // Read before the record is overwritten below, so that processes known only from the saved list
  // are ended too. An unreadable record counts as empty.
  if (auto text = log_->meta_get(bg::meta_key(stream)); text && *text)
    if (auto saved = bg::parse_tasks(**text)) recorded = std::move(*saved);
  // Comes before any stopping: if the stream can't be forgotten, its agent and processes are left
  // as they were.
  auto removal = facts().forget_stream(stream);
  if (!removal) return err(AgentRunError::core(removal.error()));
  // A removed stream keeps no record of processes to pick up at the next start.
  save_background(stream, {});
  stop_stream(stream, std::move(recorded));
  return std::move(removal).value();
}

}  // namespace cv::core::agent
