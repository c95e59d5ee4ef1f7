/*
 * Settles the background tasks recorded by the last run, once, on a detached thread.
 * `recorded_tasks` collects them under the engine lock, then `resume_background` splits each
 * stream's tasks into running and ended, saves the running ones, and either announces the stream
 * or prompts its agent. The lock is released before any event or prompt.
 */
#include "workers_agent_resume.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cv/core/background/leftovers.h"
#include "cv/core/background/task.h"
#include "cv/platform/thread.h"

namespace cv::desktop {
namespace {

namespace bg = core::background;

struct Recorded {
  std::string stream;
  std::vector<bg::BackgroundTask> tasks;
};

// Returns copies of the ids and tasks, so the caller can go through them without holding the lock.
std::vector<Recorded> recorded_tasks(EngineHold& hold) {
  auto engine = hold.locked();
  std::vector<Recorded> found;
  for (const auto& s : engine->list_streams()) {
    if (!s.own || s.landed) continue;
    auto tasks = bg::saved_tasks(engine->store, s.id);
    if (!tasks.empty()) found.push_back(Recorded{s.id, std::move(tasks)});
  }
  return found;
}

}  // namespace

// For `make` and `npm test` the list reads "`make`, `npm test`". The caller in this file never
// passes an empty vector, because streams without tasks are dropped earlier.
std::string closed_wake_text(const std::vector<std::string>& commands) {
  std::string list;
  for (const auto& c : commands) {
    if (!list.empty()) list += ", ";
    list += "`" + c + "`";
  }
  return fmt::format(
      "Corvane was closed while what you left running in the background had not finished: {}. It is no "
      "longer running; closing the app most likely stopped it. Check how far it got, start it again if it is "
      "still needed, and carry on with what you were doing.",
      list);
}

void resume_background(const std::shared_ptr<EngineHold>& engine, core::agent::AgentEngine& agents,
                       AppEvents& events) {
  for (auto& [stream, tasks] : recorded_tasks(*engine)) {
    std::vector<bg::BackgroundTask> running;
    std::vector<bg::BackgroundTask> ended;
    // With three tasks of which one is alive, `running` gets that one and `ended` the other two.
    // The record then shrinks to one task and no prompt is sent, since something still runs.
    for (auto& t : tasks) (bg::task_alive(t) ? running : ended).push_back(std::move(t));
    {
      auto locked = engine->locked();
      (void)bg::save_tasks(locked->store, stream, running);
    }
    if (!running.empty()) {
      // Still recorded, so the stream shows them and the next start looks
      // again.
      events.stream_changed(stream);
      continue;
    }
    if (agents.is_busy(stream)) continue;
    std::vector<std::string> commands;
    for (const auto& t : ended) commands.push_back(t.command);
    (void)agents.prompt(stream, closed_wake_text(commands), {});
  }
}

Result<void, std::string> start_agent_resume(std::shared_ptr<EngineHold> engine,
                                             std::shared_ptr<core::agent::AgentEngine> agents,
                                             std::shared_ptr<AppEvents> events) {
  try {
    // The closure owns all three pointers, so the references given to `resume_background` stay
    // valid however long the detached thread takes.
    platform::start_thread("agent-resume", [engine = std::move(engine), agents = std::move(agents),
                                            events = std::move(events)] {
      resume_background(engine, *agents, *events);
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return Ok{};
}

}  // namespace cv::desktop
