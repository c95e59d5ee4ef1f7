/*
 * Finds the processes that background tasks have left running and kills them in up to two passes.
 * A task's pid is accepted only while its start mark, if one was stored, and its command still
 * match; its descendants then come from one process table. The first pass signals everything found
 * and passes the same list to a detached thread, which waits a while and signals again those that
 * a new listing still shows. Processes are carried as pid plus start ticks, so a reused pid does
 * not match.
 */
#include "cv/core/background/leftovers.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "cv/core/background/process_table.h"
#include "cv/platform/thread.h"

namespace cv::core::background {
namespace {

constexpr auto kSurvivorWait = std::chrono::seconds(3);
constexpr auto kSurvivorPoll = std::chrono::milliseconds(50);

// The task's process as `table` shows it, when it is still the task.
const ProcessEntry* live_task(const ProcessTable& table, const BackgroundTask& task) {
  auto it = table.find(task.pid);
  if (it == table.end()) return nullptr;
  // The text must be built exactly as start_mark builds it: boot id, slash, start ticks. A task
  // stored without a mark is judged by its command alone.
  if (task.started && *task.started != boot_id() + "/" + std::to_string(it->second.start_ticks)) return nullptr;
  auto args = command_line(task.pid);
  if (!args || shell_command(*args) != task.command) return nullptr;
  return &it->second;
}

}  // namespace

bool task_alive(const BackgroundTask& task) {
  auto entry = process_entry(task.pid);
  if (!entry) return false;
  // live_task returns a pointer into the table it is given, so here it is only tested for null and
  // never handed out.
  ProcessTable one{{task.pid, *entry}};
  return live_task(one, task) != nullptr;
}

std::vector<EndedProcess> leftover_processes(const std::vector<BackgroundTask>& tasks) {
  if (tasks.empty()) return {};
  ProcessTable table = process_table();
  std::map<std::uint32_t, std::uint64_t> found;
  for (const auto& task : tasks) {
    const ProcessEntry* entry = live_task(table, task);
    if (!entry) continue;
    // Keyed by pid, so a process reached through two tasks, one running below the other, is listed
    // once.
    found.emplace(task.pid, entry->start_ticks);
    // Linux re-parents orphans, so a parent id in this snapshot always names
    // the live parent: the links below are sound without further checks.
    for (const auto& [child, parent] : descendants(table, task.pid)) found.emplace(child, table.at(child).start_ticks);
  }
  // This program may itself run below a task, and must not land on its own kill list.
  found.erase(own_pid());
  std::vector<EndedProcess> out;
  out.reserve(found.size());
  for (const auto& [pid, ticks] : found) out.push_back({pid, ticks});
  return out;
}

std::vector<std::uint32_t> end_leftovers(const std::vector<BackgroundTask>& tasks) {
  std::vector<EndedProcess> ended = leftover_processes(tasks);
  std::vector<std::uint32_t> ids;
  if (ended.empty()) return ids;
  for (const auto& p : ended) {
    kill_process(p.pid, p.start_ticks);
    // The id is reported whether or not the signal could be sent.
    ids.push_back(p.pid);
  }
  try {
    // The lambda holds copies, because the detached thread can outlive both vectors of this call.
    platform::start_thread("end-leftovers", [ended, tasks] { end_survivors(ended, tasks); }).detach();
  } catch (const std::system_error&) {
    // The first pass stands alone.
  }
  return ids;
}

void end_survivors(const std::vector<EndedProcess>& ended, const std::vector<BackgroundTask>& tasks) {
  auto still_there = [](const EndedProcess& p) {
    auto ticks = start_ticks(p.pid);
    return ticks && *ticks == p.start_ticks;
  };
  auto deadline = std::chrono::steady_clock::now() + kSurvivorWait;
  // Leaves at once when none is left, otherwise looks again every 50 ms until 3 seconds have
  // passed.
  while (std::any_of(ended.begin(), ended.end(), still_there)) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kSurvivorPoll);
  }
  std::vector<EndedProcess> again = leftover_processes(tasks);
  for (const auto& p : ended)
    if (std::find(again.begin(), again.end(), p) != again.end()) kill_process(p.pid, p.start_ticks);
}

}  // namespace cv::core::background
