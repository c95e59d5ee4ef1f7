#include "cv/core/background/watch.h"

#include <chrono>
#include <system_error>

#include "cv/platform/thread.h"

namespace cv::core::background {
namespace {

constexpr auto kScanEveryMs = std::chrono::milliseconds(500);
constexpr int kMaxWalkUp = 64;

// The process still runs and is the one that was seen (not a later program
// with its id).
bool still_running(std::uint32_t pid, std::uint64_t ticks) {
  auto now = start_ticks(pid);
  return now && *now == ticks;
}

// True when `t` descends from a background task of an earlier turn.
bool under_earlier_task(const ProcessTable& table, std::uint32_t t, const std::set<std::uint32_t>& earlier) {
  std::uint32_t current = t;
  for (int step = 0; step < kMaxWalkUp; ++step) {
    auto it = table.find(current);
    if (it == table.end()) return false;
    std::uint32_t parent = it->second.parent;
    if (parent == current || parent == 0 || parent == 1) return false;
    if (earlier.count(parent)) return true;
    current = parent;
  }
  return false;
}

std::string_view table_name(const ProcessTable& table, std::uint32_t pid) {
  auto it = table.find(pid);
  return it == table.end() ? std::string_view() : std::string_view(it->second.name);
}

// Scans every 500 ms until told to stop or the watcher is gone.
void watch_loop(WatchChannel& channel, std::uint32_t agent, const KnownProcesses& known, SeenMap& seen) {
  std::unique_lock<std::mutex> guard(channel.lock);
  for (;;) {
    if (channel.wake.wait_for(guard, kScanEveryMs, [&] { return channel.stop; })) return;
    guard.unlock();
    scan(agent, known, seen);
    guard.lock();
  }
}

}  // namespace

DescendantMap agent_tree(const ProcessTable& table, std::uint32_t agent, std::uint32_t group) {
  DescendantMap tree = descendants(table, agent);
  if (group == 0) return tree;
  for (const auto& [pid, entry] : table) {
    if (entry.group != group || pid == agent || tree.count(pid)) continue;
    tree.emplace(pid, entry.parent);
    for (const auto& [child, parent] : descendants(table, pid))
      if (child != agent) tree.emplace(child, parent);
  }
  return tree;
}

void scan(std::uint32_t agent_pid, const KnownProcesses& known, SeenMap& seen) {
  ProcessTable table = process_table();
  DescendantMap tree = agent_tree(table, agent_pid, known.group);
  std::lock_guard<std::mutex> guard(seen.lock);
  for (const auto& [t, p] : tree) {
    if (auto it = seen.seen.find(t); it != seen.seen.end()) {
      // Empty while the process ends: the last line read stays.
      auto args = command_line(t);
      if (args && !args->empty()) it->second.args = std::move(*args);
      continue;
    }
    if (known.before.count(t)) continue;
    if (under_earlier_task(table, t, known.earlier_tasks)) continue;
    // Gone since the table was read: nothing of it is known.
    auto args = command_line(t);
    if (!args) continue;
    SeenProcess s;
    s.args = std::move(*args);
    s.parent = p;
    // An orphan's parent is not the agent's: its own parent ended, and on
    // Linux only a shell's background job is left behind that way.
    bool orphan = p != agent_pid && !tree.count(p);
    s.from_shell = orphan || is_shell_name(table_name(table, t)) || is_shell_name(table_name(table, p));
    s.start_ticks = table.at(t).start_ticks;
    seen.seen.emplace(t, std::move(s));
  }
}

std::vector<std::pair<std::uint32_t, std::string>> running_tasks(const std::map<std::uint32_t, SeenProcess>& seen) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const auto& [pid, s] : seen) {
    if (!s.from_shell || !still_running(pid, s.start_ticks)) continue;
    auto parent = seen.find(s.parent);
    if (parent != seen.end() && still_running(s.parent, parent->second.start_ticks)) continue;
    out.emplace_back(pid, shell_command(s.args));
  }
  return out;  // the map's order is ascending by id
}

Watcher start_watchers(std::uint32_t agent_pid, const std::vector<std::uint32_t>& recorded_task_pids) {
  Watcher w;
  w.agent_ = agent_pid;
  ProcessTable table = process_table();
  // The in-process test agent has this program's id: its group is not its own.
  if (auto it = table.find(agent_pid); it != table.end() && it->second.group == agent_pid && agent_pid != own_pid())
    w.known_.group = agent_pid;
  for (const auto& [pid, parent] : agent_tree(table, agent_pid, w.known_.group)) w.known_.before.insert(pid);
  for (std::uint32_t pid : recorded_task_pids)
    if (w.known_.before.count(pid)) w.known_.earlier_tasks.insert(pid);
  w.seen_ = std::make_shared<SeenMap>();
  w.channel_ = std::make_shared<WatchChannel>();
  try {
    w.thread_ = platform::start_thread(
        "agent-processes", [channel = w.channel_, known = w.known_, seen = w.seen_, agent_pid] {
          watch_loop(*channel, agent_pid, known, *seen);
        });
  } catch (const std::system_error&) {
    // No periodic scans; any_running and collect_tasks still scan.
  }
  return w;
}

void Watcher::stop() {
  if (channel_) {
    {
      std::lock_guard<std::mutex> guard(channel_->lock);
      channel_->stop = true;
    }
    channel_->wake.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

Watcher::~Watcher() { stop(); }

Watcher& Watcher::operator=(Watcher&& other) noexcept {
  if (this == &other) return *this;
  stop();
  channel_ = std::move(other.channel_);
  known_ = std::move(other.known_);
  seen_ = std::move(other.seen_);
  thread_ = std::move(other.thread_);
  agent_ = other.agent_;
  return *this;
}

bool any_running(Watcher& watcher) {
  if (!watcher.seen_) return false;
  scan(watcher.agent_, watcher.known_, *watcher.seen_);
  std::lock_guard<std::mutex> guard(watcher.seen_->lock);
  return !running_tasks(watcher.seen_->seen).empty();
}

std::vector<BackgroundTask> collect_tasks(Watcher watcher, std::uint64_t since_ms, const std::string& turn) {
  watcher.stop();
  std::vector<BackgroundTask> tasks;
  if (!watcher.seen_) return tasks;
  scan(watcher.agent_, watcher.known_, *watcher.seen_);
  std::lock_guard<std::mutex> guard(watcher.seen_->lock);
  for (auto& [pid, command] : running_tasks(watcher.seen_->seen)) {
    BackgroundTask t;
    t.pid = pid;
    t.command = std::move(command);
    t.since_ms = since_ms;
    t.turn = turn;
    t.started = boot_id() + "/" + std::to_string(watcher.seen_->seen.at(pid).start_ticks);
    tasks.push_back(std::move(t));
  }
  return tasks;
}

}  // namespace cv::core::background
