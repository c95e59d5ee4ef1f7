#include "cv/core/background/leftovers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "background_fixture.h"
#include "cv/core/background/process_table.h"

namespace cv::core::background {
namespace {

using testing::eventually;
using testing::start_group;

// A task as a turn records it: the process's command text and start mark.
BackgroundTask task_of(std::uint32_t pid) {
  BackgroundTask t;
  t.pid = pid;
  t.command = shell_command(command_line(pid).value_or(std::vector<std::string>{}));
  t.since_ms = 1;
  t.turn = "turn-1";
  t.started = start_mark(pid);
  return t;
}

// Waits until the shell has started its children and each runs its own
// program: a child just forked still shows the shell's command line.
std::vector<std::uint32_t> children_of(std::uint32_t pid, std::size_t want) {
  const auto shell = command_line(pid);
  std::vector<std::uint32_t> out;
  eventually([&] {
    out.clear();
    for (const auto& [child, parent] : descendants(process_table(), pid)) out.push_back(child);
    return out.size() >= want && std::all_of(out.begin(), out.end(), [&](std::uint32_t child) {
             const auto line = command_line(child);
             return line && !line->empty() && line != shell;
           });
  });
  return out;
}

TEST(EndLeftovers, EndsALiveTaskWithEverythingBelowIt) {
  auto shell = start_group({"sh", "-c", "sleep 600 & sleep 601 & wait"});
  auto pid = static_cast<std::uint32_t>(shell.pid());
  auto kids = children_of(pid, 2);
  ASSERT_EQ(kids.size(), 2u);
  auto task = task_of(pid);
  EXPECT_EQ(task.command, "sleep 600 & sleep 601 & wait");
  EXPECT_TRUE(task_alive(task));

  std::vector<std::uint32_t> want{pid, kids[0], kids[1]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(end_leftovers({task}), want);
  EXPECT_EQ(shell.wait().signal, SIGKILL);
  for (auto k : kids) EXPECT_TRUE(eventually([&] { return !is_running(k); })) << k;
  EXPECT_FALSE(task_alive(task));
}

TEST(EndLeftovers, LeavesAPidThatNowBelongsToAnotherProgram) {
  auto other = start_group({"sh", "-c", "sleep 602; true"});
  auto pid = static_cast<std::uint32_t>(other.pid());
  ASSERT_TRUE(eventually([&] { return !children_of(pid, 1).empty(); }));
  auto same = task_of(pid);

  // The record was made for an earlier process that had this id.
  BackgroundTask reused = same;
  reused.started = boot_id() + "/1";
  BackgroundTask another_command = same;
  another_command.command = "sleep 602; truE";
  BackgroundTask gone{0x7ffffff0, "x", 1, std::nullopt, std::nullopt};

  for (const auto& t : {reused, another_command, gone}) {
    EXPECT_FALSE(task_alive(t)) << t.command;
    EXPECT_TRUE(end_leftovers({t}).empty()) << t.command;
  }
  EXPECT_TRUE(end_leftovers({}).empty());
  EXPECT_TRUE(is_running(pid));
  EXPECT_FALSE(other.wait_for(std::chrono::milliseconds(100)));

  // A record without a start mark (older stores) is judged by its command.
  BackgroundTask unmarked = same;
  unmarked.started.reset();
  EXPECT_TRUE(task_alive(unmarked));
}

TEST(EndLeftovers, NeverEndsThisProgram) {
  auto self = task_of(own_pid());
  ASSERT_TRUE(task_alive(self));
  for (const auto& p : leftover_processes({self})) EXPECT_NE(p.pid, own_pid());
}

TEST(EndSurvivors, SecondPassSparesProcessesOutsideTheFirstList) {
  auto shell = start_group({"sh", "-c", "sleep 603 & sleep 604; true"});
  auto pid = static_cast<std::uint32_t>(shell.pid());
  auto kids = children_of(pid, 2);
  ASSERT_EQ(kids.size(), 2u);
  if (command_line(kids[0]) != std::vector<std::string>{"sleep", "603"}) std::swap(kids[0], kids[1]);
  auto task = task_of(pid);
  // Only one child was ended in the first pass (it went); the shell and its
  // other child, not in the first list, stay.
  auto ticks = start_ticks(kids[0]);
  ASSERT_TRUE(ticks);
  ASSERT_TRUE(kill_process(kids[0], *ticks));
  ASSERT_TRUE(eventually([&] { return !is_running(kids[0]); }));
  end_survivors({{kids[0], *ticks}}, {task});
  EXPECT_TRUE(task_alive(task));
  EXPECT_TRUE(is_running(kids[1]));
}

}  // namespace
}  // namespace cv::core::background
