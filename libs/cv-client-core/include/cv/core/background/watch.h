// Finding what an agent's turn leaves running. For each turn of an agent that
// runs as its own process, the turn driver starts a watch when the turn
// begins; the "agent-processes" thread looks at the agent's process tree
// every 500 ms and remembers every new process it sees, and at the turn's
// end collect_tasks turns what still runs into BackgroundTask records.
//
// Which processes belong to the agent on Linux: those below it by parent ids,
// and, when the agent leads a process group of its own (it is started so),
// every process of that group with what is below it. Linux hands an orphan to
// init, so a command put in the background by a shell that ended at once
// (sh -c 'sleep 600 &', a subshell, nohup) keeps only its process group; such
// an orphan, when first seen, counts as started from a shell. A process
// that leaves the group (setsid) is found only while its parent chain back to
// the agent is intact. The watcher is owned by one thread; any_running may
// run beside the thread's scans ("seen lock" serialises them).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cv/core/background/process_table.h"
#include "cv/core/background/task.h"

namespace cv::core::background {

struct KnownProcesses {
  std::set<std::uint32_t> before;         // the agent's tree when the watch began
  std::set<std::uint32_t> earlier_tasks;  // members of `before` recorded as tasks of earlier turns
  // The agent's process group, when the agent leads one (0: none).
  std::uint32_t group = 0;
};

struct SeenProcess {
  std::vector<std::string> args;  // as last read successfully
  std::uint32_t parent = 0;       // when first seen
  bool from_shell = false;        // it, or its parent then, is a command shell (or it was orphaned)
  std::uint64_t start_ticks = 0;
};

struct SeenMap {
  std::mutex lock;  // "seen lock"
  std::map<std::uint32_t, SeenProcess> seen;
};

// The agent's tree in `table`: process id -> parent id, without the agent.
// With `group` set, members of that group outside the parent links are in
// it too (their parent being their adoptive one).
DescendantMap agent_tree(const ProcessTable& table, std::uint32_t agent, std::uint32_t group);

// The stop message of a watch's thread.
struct WatchChannel {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
};

class Watcher {
 public:
  Watcher() = default;
  Watcher(Watcher&&) noexcept = default;
  // Stops this watch's own thread before taking the other's.
  Watcher& operator=(Watcher&& other) noexcept;
  ~Watcher();  // stops the thread, as collect_tasks does

 private:
  friend Watcher start_watchers(std::uint32_t, const std::vector<std::uint32_t>&);
  friend bool any_running(Watcher&);
  friend std::vector<BackgroundTask> collect_tasks(Watcher, std::uint64_t, const std::string&);
  void stop();
  std::shared_ptr<WatchChannel> channel_;
  KnownProcesses known_;
  std::shared_ptr<SeenMap> seen_;
  std::thread thread_;
  std::uint32_t agent_ = 0;
};

Watcher start_watchers(std::uint32_t agent_pid, const std::vector<std::uint32_t>& recorded_task_pids);
// Scans once more; true when a background process of this turn still runs.
bool any_running(Watcher& watcher);
// Stops the watch, scans a last time and gives the tasks by ascending id.
std::vector<BackgroundTask> collect_tasks(Watcher watcher, std::uint64_t since_ms, const std::string& turn);

// One look at the agent's tree; adds new processes to the seen map.
void scan(std::uint32_t agent_pid, const KnownProcesses& known, SeenMap& seen);
// (id, command text) of the turn's background processes; call with "seen
// lock" held.
std::vector<std::pair<std::uint32_t, std::string>> running_tasks(const std::map<std::uint32_t, SeenProcess>& seen);

}  // namespace cv::core::background
