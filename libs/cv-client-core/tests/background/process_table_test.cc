#include "cv/core/background/process_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "background_fixture.h"

namespace cv::core::background {
namespace {

using testing::eventually;
using testing::start_group;
using testing::TempDir;
using Args = std::vector<std::string>;

TEST(ShellCommand, UnwrapsTheShellToolsForms) {
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      {{"bash", "-c", "eval 'npm run dev' < /dev/null"}, "npm run dev"},
      {{"bash", "-c", "eval 'echo '\"'\"'hi'\"'\"'' < /dev/null && pwd"}, "echo 'hi'"},
      {{"cmd", "/C", "dir"}, "dir"},
      {{"pwsh", "-Command", "Get-Date"}, "Get-Date"},
      {{"node", "server.js"}, "node server.js"},
      {{"sh", "-c", "eval 'no end"}, "no end"},
      {{"sh", "-c", "sleep 600; true"}, "sleep 600; true"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_command(c.args), c.want) << c.args.back();
}

TEST(Descendants, FollowsParentsOnceAndNeverHoldsTheRoot) {
  ProcessTable table{{10, {"agent", 1, 10, 0}}, {11, {"sh", 10, 10, 0}}, {12, {"node", 11, 10, 0}},
                     {13, {"other", 1, 13, 0}}, {20, {"self", 20, 20, 0}}, {21, {"a", 22, 0, 0}},
                     {22, {"b", 21, 0, 0}}};
  EXPECT_EQ(descendants(table, 10), (DescendantMap{{11, 10}, {12, 11}}));
  EXPECT_TRUE(descendants(table, 13).empty());
  EXPECT_TRUE(descendants(table, 20).empty());              // names itself as its parent
  EXPECT_EQ(descendants(table, 21), (DescendantMap{{22, 21}}));  // a cycle ends
}

TEST(ProcessTable, ReadsParentsGroupsAndCommandLinesFromProc) {
  auto table = process_table();
  ASSERT_TRUE(table.count(own_pid()));
  EXPECT_EQ(table.at(own_pid()).parent, static_cast<std::uint32_t>(::getppid()));

  auto child = start_group({"sh", "-c", "sleep 30; true", "arg with blank"});
  auto pid = static_cast<std::uint32_t>(child.pid());
  // The entry appears before exec has finished: wait for the shell's own
  // command line, not just for the pid.
  const Args want{"sh", "-c", "sleep 30; true", "arg with blank"};
  ASSERT_TRUE(eventually([&] { return command_line(pid) == want; })) << "command line never read";
  auto entry = process_entry(pid);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->group, pid);
  // A group child's parent is its watchdog, started by this process.
  auto watchdog = process_entry(entry->parent);
  ASSERT_TRUE(watchdog.has_value());
  EXPECT_EQ(watchdog->parent, own_pid());
  EXPECT_TRUE(is_shell_name(entry->name)) << entry->name;
  EXPECT_EQ(start_ticks(pid), entry->start_ticks);
  EXPECT_FALSE(command_line(0x7ffffff0));
}

TEST(ProcessTable, ANameWithParenthesesAndBlanksStillParses) {
  TempDir dir;
  std::string odd = dir.file("Odd) (X.EXE");
  std::filesystem::copy_file("/bin/sleep", odd);
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
  auto child = start_group({odd, "30"});
  auto pid = static_cast<std::uint32_t>(child.pid());
  // Until exec has finished the entry still carries our own name.
  ASSERT_TRUE(eventually([&] {
    auto e = process_entry(pid);
    return e && e->name == "odd) (x";
  })) << "the program's name never showed";
  auto entry = process_entry(pid);
  ASSERT_TRUE(entry.has_value());
  // A group child's parent is its watchdog, started by this process.
  auto watchdog = process_entry(entry->parent);
  ASSERT_TRUE(watchdog.has_value());
  EXPECT_EQ(watchdog->parent, own_pid());
}

// A read that fails is an error, never an empty file: a folder opens and
// fails its first read, as the files of a process that ends between the
// open and the read do. An ended process has no files, entry or arguments.
TEST(ProcessTable, AProcFileThatFailsItsReadIsAnErrorNotAnEmptyFile) {
  const std::string own = "/proc/" + std::to_string(own_pid());
  auto stat = read_proc_file(own + "/stat");
  ASSERT_TRUE(stat.ok()) << std::strerror(stat.error());
  EXPECT_EQ(stat->rfind(std::to_string(own_pid()) + " (", 0), 0u) << *stat;
  auto folder = read_proc_file(own);
  EXPECT_EQ(folder.ok() ? 0 : folder.error(), EISDIR);

  platform::SpawnOptions o;
  o.argv = {"true"};
  auto ended = platform::spawn(o);
  ASSERT_TRUE(ended.ok()) << ended.error();
  const auto pid = static_cast<std::uint32_t>(ended->pid());
  ASSERT_TRUE(ended->wait().success());
  for (const char* file : {"/stat", "/cmdline"}) {
    auto read = read_proc_file("/proc/" + std::to_string(pid) + file);
    EXPECT_EQ(read.ok() ? 0 : read.error(), ENOENT) << file;
  }
  EXPECT_FALSE(process_entry(pid));
  EXPECT_FALSE(command_line(pid));
}

TEST(ProcessTable, AZombieCountsAsEnded) {
  auto child = start_group({"true"});
  auto pid = static_cast<std::uint32_t>(child.pid());
  // Not reaped yet: the kernel keeps it as a zombie.
  EXPECT_TRUE(eventually([&] { return !is_running(pid); }));
  EXPECT_FALSE(process_table().count(pid));
  EXPECT_TRUE(child.wait().success());
}

TEST(KillProcess, LeavesAProcessWhoseStartTimeDiffers) {
  auto child = start_group({"sleep", "30"});
  auto pid = static_cast<std::uint32_t>(child.pid());
  auto ticks = start_ticks(pid);
  ASSERT_TRUE(ticks);
  EXPECT_FALSE(kill_process(pid, *ticks + 1));
  EXPECT_TRUE(is_running(pid));
  EXPECT_TRUE(kill_process(pid, *ticks));
  EXPECT_EQ(child.wait().signal, SIGKILL);
  EXPECT_FALSE(kill_process(own_pid(), *start_ticks(own_pid())));
}

}  // namespace
}  // namespace cv::core::background
