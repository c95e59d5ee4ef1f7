#include "cv/platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cv::platform {
namespace {

// A zombie counts as ended: it waits only for whoever reaps orphans.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool wait_gone(pid_t pid, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (!alive(pid)) return true;
    ::usleep(10000);
  }
  return !alive(pid);
}

SpawnOptions sh(std::string script) {
  SpawnOptions o;
  o.argv = {"sh", "-c", std::move(script)};
  return o;
}

TEST(Run, CapturesOutputErrorAndExitCode) {
  auto r = run(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->status.code, 3);
  EXPECT_FALSE(r->status.success());
}

TEST(Run, LargeInputAndBothOutputsDoNotDeadlock) {
  // 4 MiB through stdin while the child writes as much to both outputs:
  // any pipe drained late would block the child forever.
  std::string input(4 << 20, 'x');
  SpawnOptions o = sh("tee /dev/stderr");
  o.in = Stdio::Pipe;
  auto r = run(o, input, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_EQ(r->err.size(), input.size());
  EXPECT_TRUE(r->status.success());
}

TEST(Run, ChildExitingEarlyGivesNoSigpipeDeath) {
  SpawnOptions o = sh("exit 0");
  o.in = Stdio::Pipe;
  auto r = run(o, std::string(1 << 20, 'y'));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success());
}

TEST(Run, SignalledChildHasNoExitCode) {
  auto r = run(sh("kill -9 $$"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->status.code.has_value());
  EXPECT_EQ(r->status.signal, SIGKILL);
}

TEST(Run, TimeoutKillsTheChild) {
  auto start = std::chrono::steady_clock::now();
  auto r = run(sh("sleep 30"), {}, std::chrono::milliseconds(200));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Run, EnvironmentChangesAndWorkingFolder) {
  SpawnOptions o = sh("printf '%s|%s|' \"$CV_A\" \"${CV_B-unset}\"; pwd");
  o.env = {{"CV_A", "one"}, {"CV_B", std::nullopt}};
  o.cwd = "/tmp";
  ::setenv("CV_B", "inherited", 1);
  auto r = run(o);
  ::unsetenv("CV_B");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "one|unset|/tmp\n");
}

TEST(Spawn, MissingProgramIsAnError) {
  SpawnOptions o;
  o.argv = {"corvane-no-such-program"};
  auto r = spawn(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot start corvane-no-such-program: No such file or directory");
  // An argument the child could only see cut short is refused.
  o.argv = {"true", std::string("a\0b", 3)};
  r = spawn(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot start true: an argument holds a NUL byte");
}

TEST(Spawn, ProgramIsLookedUpOnTheChildsPath) {
  char dir[] = "/tmp/cv-path-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string prog = std::string(dir) + "/cv-hello";
  std::ofstream(prog) << "#!/bin/sh\necho from-child-path\n";
  ::chmod(prog.c_str(), 0755);
  SpawnOptions o;
  o.argv = {"cv-hello"};
  o.env = {{"PATH", std::string(dir) + ":/usr/bin:/bin"}};
  auto r = run(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "from-child-path\n");
  ::unlink(prog.c_str());
  ::rmdir(dir);
}

TEST(Spawn, NoInheritedDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  auto r = run(sh("ls /proc/self/fd | wc -l"));
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r.ok());
  // 0, 1, 2 and the descriptor ls itself opens on /proc/self/fd.
  EXPECT_EQ(std::stoi(r->out), 4);
}

TEST(Spawn, NewSessionHasNoControllingTerminal) {
  SpawnOptions o = sh("ps -o sid= -p $$; echo $$");
  o.new_session = true;
  auto r = run(o);
  ASSERT_TRUE(r.ok());
  std::istringstream in(r->out);
  long sid = 0, pid = 0;
  in >> sid >> pid;
  EXPECT_EQ(sid, pid);
}

TEST(Spawn, KillEndsTheWholeGroup) {
  SpawnOptions o = sh("sleep 600 & echo $!; wait");
  o.new_process_group = true;
  auto c = spawn(o);
  ASSERT_TRUE(c.ok());
  char buf[32] = {};
  ASSERT_GT(::read(c->stdout_fd(), buf, sizeof buf - 1), 0);
  pid_t grandchild = std::stoi(buf);
  ASSERT_TRUE(alive(grandchild));
  c->kill_and_wait();
  EXPECT_TRUE(wait_gone(grandchild, 5000));
}

TEST(Spawn, GroupDiesWithItsParentEvenOnSigkill) {
  // A middle process starts the child group and is then SIGKILLed: the
  // watchdog must end the group it left behind.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(report[0]);
    SpawnOptions o = sh("sleep 600 & echo $!; wait");
    o.kill_group_with_parent = true;
    auto c = spawn(o);
    if (!c.ok()) ::_exit(1);
    char buf[32] = {};
    ssize_t n = ::read(c->stdout_fd(), buf, sizeof buf - 1);
    if (n > 0) (void)!::write(report[1], buf, static_cast<size_t>(n));
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  char buf[32] = {};
  ASSERT_GT(::read(report[0], buf, sizeof buf - 1), 0);
  ::close(report[0]);
  pid_t grandchild = std::stoi(buf);
  ASSERT_TRUE(alive(grandchild));
  ::kill(middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  EXPECT_TRUE(wait_gone(grandchild, 5000));
}

// Three children that a process-group kill alone would miss or that outlive
// their parent: one in the group that ignores SIGTERM, one in a session of
// its own, one in a group of its own. The script prints their pids.
constexpr const char* kEscapers =
    "(trap '' TERM; exec sleep 600) & a=$!; setsid sleep 600 & b=$!; "
    "perl -e 'setpgrp(0,0); exec \"sleep\", \"600\"' & c=$!; sleep 0.2; echo $a $b $c; ";

std::vector<pid_t> pids_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

std::string read_some(int fd) {
  char buf[128] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(Spawn, EveryDescendantEndsWhenAGroupChildEndsOrIsReleased) {
  for (const char* ending : {"exit 0", "wait"}) {
    SpawnOptions o = sh(std::string(kEscapers) + ending);
    o.kill_group_with_parent = true;
    auto c = spawn(o);
    ASSERT_TRUE(c.ok()) << c.error();
    auto pids = pids_of(read_some(c->stdout_fd()));
    ASSERT_EQ(pids.size(), 3u) << ending;
    for (pid_t p : pids) ASSERT_TRUE(alive(p)) << ending;
    if (std::string(ending) == "exit 0") {
      EXPECT_EQ(c->wait().code, 0);
    } else {
      c->kill_and_wait();
    }
    for (pid_t p : pids) EXPECT_TRUE(wait_gone(p, 5000)) << ending << " " << p;
  }
}

TEST(Spawn, EveryDescendantEndsWhenTheParentIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(report[0]);
    SpawnOptions o = sh(std::string(kEscapers) + "wait");
    o.kill_group_with_parent = true;
    auto c = spawn(o);
    if (!c.ok()) ::_exit(1);
    std::string line = read_some(c->stdout_fd());
    (void)!::write(report[1], line.data(), line.size());
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  auto pids = pids_of(read_some(report[0]));
  ::close(report[0]);
  ASSERT_EQ(pids.size(), 3u);
  ::kill(middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  for (pid_t p : pids) EXPECT_TRUE(wait_gone(p, 5000)) << p;
}

// Starts a process with the pid `want`, leading a group of that id, as any
// new process may once pids wrap (clone3's set_tid, for those who may set
// pids); -errno where it cannot be had.
pid_t start_with_pid(pid_t want) {
  struct {
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size,
        cgroup;
  } args{};
  pid_t tids[1] = {want};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(tids);
  args.set_tid_size = 1;
  const pid_t parent = ::getpid();
  long r = ::syscall(SYS_clone3, &args, sizeof args);
  if (r < 0) return -errno;
  if (r == 0) {
    // Ends with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::setpgid(0, 0);
    for (;;) ::pause();
  }
  const pid_t pid = static_cast<pid_t>(r);
  for (int i = 0; i < 500 && ::getpgid(pid) != pid; ++i) ::usleep(10000);
  return pid;
}

// Once a child is reaped its pid is free, and killing it must reach no one:
// another process holding that pid (a browser, an editor) would lose its
// whole group.
TEST(Spawn, KillAfterTheReapReachesNoOtherProcess) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "ended with its watchdog" : "a group of its own");
    SpawnOptions o = sh("exit 0");
    (watched ? o.kill_group_with_parent : o.new_process_group) = true;
    auto c = spawn(o);
    ASSERT_TRUE(c.ok());
    const pid_t was = c->pid();
    c->wait();
    const pid_t other = start_with_pid(was);
    // E2BIG: a kernel whose clone3 cannot choose pids yet.
    if (other == -EPERM || other == -ENOSYS || other == -E2BIG) GTEST_SKIP() << "this user may not choose a new process's pid";
    if (other == -EEXIST) GTEST_SKIP() << "another process took the pid first";
    ASSERT_EQ(other, was) << std::strerror(-other);
    c->kill();
    c->kill_and_wait();
    EXPECT_FALSE(wait_gone(other, 500)) << "the reaped child's kill ended the process that has its pid now";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
  }
}

TEST(Spawn, DestructorKillsAndReaps) {
  pid_t pid;
  {
    auto c = spawn(sh("sleep 600"));
    ASSERT_TRUE(c.ok());
    pid = c->pid();
  }
  EXPECT_FALSE(alive(pid));
}

// A child's whole output, however many reads it takes, and nothing at all;
// a descriptor that cannot be read fails with its errno rather than reading
// as an empty whole.
TEST(ReadAll, GivesTheWholeOutputOrTheErrnoOfTheReadThatFailed) {
  auto child = spawn(sh("head -c 200000 /dev/zero | tr '\\0' x; printf end"));
  ASSERT_TRUE(child.ok()) << child.error();
  auto whole = read_all(child->stdout_fd());
  ASSERT_TRUE(whole.ok()) << std::strerror(whole.error());
  EXPECT_EQ(*whole, std::string(200000, 'x') + "end");
  EXPECT_TRUE(child->wait().success());

  auto quiet = spawn(sh("exit 0"));
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_EQ(read_all(quiet->stdout_fd()).value_or("(failed)"), "");
  quiet->wait();

  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  close_fd(fds[1]);
  close_fd(fds[0]);  // fds[0] now names nothing
  for (auto [fd, error] : {std::pair{folder, EISDIR}, std::pair{fds[0], EBADF}}) {
    auto read = read_all(fd);
    EXPECT_EQ(read.ok() ? 0 : read.error(), error) << fd;
  }
  close_fd(folder);
}

TEST(FindProgram, SearchesInOrderAndKeepsSlashNames) {
  EXPECT_EQ(find_program("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(find_program("./x", "/bin"), "./x");
  EXPECT_EQ(find_program("corvane-none", "/bin:/usr/bin"), "");
}

}  // namespace
}  // namespace cv::platform
