#include "cv/core/background/watch.h"

#include <signal.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "background_fixture.h"
#include "cv/core/background/leftovers.h"

namespace cv::core::background {
namespace {

using testing::eventually;
using testing::start_group;

// A stand-in agent: a process group of its own that runs each line it reads
// the way an agent's shell tool does, one after another. A line that writes
// a marker with the shell's own ": >" (no process of its own to be caught)
// tells when the lines before it have ended, as they have at a turn's end.
class ShellAgent {
 public:
  ShellAgent() : child_(start_group({"bash", "-c", "while IFS= read -r line; do eval \"$line\"; done"}, true)) {}
  ~ShellAgent() {
    for (auto pid : escaped_) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid()); }
  void run(const std::string& line) { ASSERT_TRUE(platform::write_all(child_.stdin_fd(), line + "\n")); }
  // Processes that left the agent's group are killed by hand at the end.
  void escaped(std::uint32_t pid) { escaped_.push_back(pid); }

 private:
  platform::Child child_;
  std::vector<std::uint32_t> escaped_;
};

std::set<std::string> commands(const std::vector<BackgroundTask>& tasks) {
  std::set<std::string> out;
  for (const auto& t : tasks) out.insert(t.command);
  return out;
}

// The orphan of a shell that ended at once keeps the agent's process group;
// a shell that stays is the task itself; setsid is caught while its shell
// lives; what ran before the turn, or ended, is no task.
TEST(Watch, FindsWhatATurnLeftRunningWithRealShells) {
  ShellAgent agent;
  agent.run("sleep 700 >/dev/null &");  // before the turn
  ASSERT_TRUE(eventually([&] { return descendants(process_table(), agent.pid()).size() == 1; }));

  Watcher w = start_watchers(agent.pid(), {});
  agent.run("sh -c 'sleep 701 >/dev/null &'");
  agent.run("bash -c '(sleep 702 >/dev/null &)'");
  agent.run("sh -c 'nohup sleep 703 >/dev/null 2>&1 &'");
  agent.run("sh -c 'sleep 704; true' &");
  agent.run("sh -c 'setsid sleep 705 >/dev/null & sleep 1'");
  agent.run("sh -c true");
  testing::TempDir dir;
  std::string marker = dir.file("done");
  agent.run(": > " + marker);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(10)));
  auto tasks = collect_tasks(std::move(w), 1234, "turn-a");

  EXPECT_EQ(commands(tasks), (std::set<std::string>{"sleep 701", "sleep 702", "sleep 703", "sleep 704; true",
                                                    "sleep 705"}));
  EXPECT_TRUE(std::is_sorted(tasks.begin(), tasks.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
  for (const auto& t : tasks) {
    EXPECT_EQ(t.since_ms, 1234u);
    EXPECT_EQ(t.turn, "turn-a");
    EXPECT_TRUE(task_alive(t)) << t.command;
    if (t.command == "sleep 705") agent.escaped(t.pid);
  }

  // Stopping the stream ends them all, the setsid one included.
  auto ended = end_leftovers(tasks);
  // The tasks and what runs below them (the sleep under the shell that stays).
  EXPECT_EQ(ended.size(), tasks.size() + 1);
  for (const auto& t : tasks) EXPECT_NE(std::find(ended.begin(), ended.end(), t.pid), ended.end()) << t.command;
  for (const auto& t : tasks) EXPECT_TRUE(eventually([&] { return !is_running(t.pid); })) << t.command;
}

TEST(Watch, AShortTurnIsScannedAtItsEndAndEarlierTasksChildrenAreNotTasks) {
  ShellAgent agent;
  agent.run("sh -c 'sleep 710; true' &");
  ASSERT_TRUE(eventually([&] { return descendants(process_table(), agent.pid()).size() == 2; }));
  Watcher first = start_watchers(agent.pid(), {});
  EXPECT_FALSE(any_running(first));
  auto none = collect_tasks(std::move(first), 1, "t0");
  EXPECT_TRUE(none.empty());

  // A task of an earlier turn and what it starts now are not this turn's.
  std::uint32_t earlier = 0;
  for (const auto& [pid, parent] : descendants(process_table(), agent.pid()))
    if (parent == agent.pid()) earlier = pid;
  ASSERT_NE(earlier, 0u);
  // Replacing a running watch stops its thread first.
  Watcher w = start_watchers(agent.pid(), {});
  w = start_watchers(agent.pid(), {earlier});
  testing::TempDir dir;
  const std::string marker = dir.file("launched");
  agent.run("sh -c 'sleep 711 >/dev/null &'");
  agent.run(": > " + marker);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(10)));
  EXPECT_TRUE(any_running(w));
  auto tasks = collect_tasks(std::move(w), 2, "t1");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].command, "sleep 711");
}

}  // namespace
}  // namespace cv::core::background
