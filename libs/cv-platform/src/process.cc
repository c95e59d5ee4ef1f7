#include "cv/platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cv/platform/confined.h"

extern char** environ;

namespace cv::platform {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void close_both() {
    close_fd(r);
    close_fd(w);
    r = w = -1;
  }
};

// One 32-bit value from the watchdog; false at its end.
bool read_int(int fd, std::int32_t& v) {
  char* p = reinterpret_cast<char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = ::read(fd, p + got, sizeof v - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<std::string> build_env(const SpawnOptions& o) {
  std::vector<std::string> env;
  if (!o.clear_env)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : o.env) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& kv) { return kv.compare(0, prefix.size(), prefix) == 0; });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

std::string env_path(const std::vector<std::string>& env) {
  for (const auto& kv : env)
    if (kv.compare(0, 5, "PATH=") == 0) return kv.substr(5);
  return "/usr/local/bin:/usr/bin:/bin";
}

// The watchdog of an agent is its parent and a child subreaper: every
// descendant that loses its parent (a grandchild that called setsid or
// setpgid and whose parent ended) is re-parented to it. It is forked from a
// multi-threaded process, so it makes only async-signal-safe calls and
// posix_spawn, with everything it needs prepared before the fork. Over one
// socket it tells us the agent's pid (or why it could not start), then the
// agent's wait status when the agent ends; the agent stays a zombie, its pid
// reserved, until we close our end. When our end closes (we released the
// child, or ended by any cause including SIGKILL) it kills the agent's group,
// then every child it holds, again and again as their own children come to
// it, and reaps them all. Only its direct children are killed: a child not
// yet reaped keeps its pid, so no reused pid is ever hit.
struct Launch {
  const char* path;
  posix_spawn_file_actions_t* actions;
  posix_spawnattr_t* attr;
  char* const* argv;
  char* const* envp;
};

void put_int(int fd, std::int32_t v) { (void)!::write(fd, &v, sizeof v); }

// The pids in /proc/self/task/<pid>/children, into `out`; their count.
std::size_t own_children(pid_t self, pid_t* out, std::size_t max) {
  char path[64] = "/proc/self/task/";
  std::size_t n = std::strlen(path);
  char digits[16];
  std::size_t d = 0;
  for (pid_t v = self; v > 0 && d < sizeof digits; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) path[n++] = digits[--d];
  std::memcpy(path + n, "/children", 10);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[8192];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  std::size_t count = 0;
  pid_t cur = 0;
  for (ssize_t i = 0; i < got; ++i) {
    if (buf[i] >= '0' && buf[i] <= '9') {
      cur = cur * 10 + (buf[i] - '0');
    } else if (cur > 0) {
      if (count < max) out[count++] = cur;
      cur = 0;
    }
  }
  if (cur > 0 && count < max) out[count++] = cur;
  return count;
}

[[noreturn]] void watchdog_main(int link, const Launch& l) {
  ::setsid();  // the terminal's signals must not reach it
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t agent = -1;
  int rc = ::posix_spawn(&agent, l.path, l.actions, l.attr, l.argv, l.envp);
  put_int(link, rc);
  put_int(link, rc == 0 ? agent : -1);
  if (rc != 0) ::_exit(0);
  // Nothing of ours stays open here: our ends of the agent's pipes must close
  // when we close them.
  if (link != 3) ::dup2(link, 3);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  ::close(0);
  ::close(1);
  ::close(2);
  const pid_t self = ::getpid();
  bool told = false;
  pid_t kids[512];
  for (;;) {
    pollfd p{3, POLLIN, 0};
    int ready = ::poll(&p, 1, 20);
    if (ready > 0) {
      char buf[64];
      ssize_t n = ::read(3, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    if (!told) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(agent), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == agent) {
        int raw = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : (info.si_status & 0x7f);
        put_int(3, raw);
        told = true;
      }
    }
    // Orphans that ended are reaped as they come; the agent waits for us.
    std::size_t n = own_children(self, kids, 512);
    for (std::size_t i = 0; i < n; ++i)
      if (kids[i] != agent) ::waitpid(kids[i], nullptr, WNOHANG);
  }
  ::kill(-agent, SIGKILL);
  for (int rounds = 0; rounds < 10000; ++rounds) {
    std::size_t n = own_children(self, kids, 512);
    for (std::size_t i = 0; i < n; ++i) ::kill(kids[i], SIGKILL);
    pid_t r = ::waitpid(-1, nullptr, WNOHANG);
    if (r < 0 && errno == ECHILD) break;
    if (r == 0) {
      timespec pause{0, 2000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ::_exit(0);
}

// Forks the watchdog, which starts the child; gives the watchdog's pid and
// our end of its socket, with the child's pid in `child`, or the error.
Result<std::pair<pid_t, int>, int> start_watchdog(const Launch& l, pid_t* child) {
  int link[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return err(errno);
  pid_t w = ::fork();
  if (w < 0) {
    int e = errno;
    close_fd(link[0]);
    close_fd(link[1]);
    return err(e);
  }
  if (w == 0) {
    ::close(link[0]);
    watchdog_main(link[1], l);
  }
  close_fd(link[1]);
  std::int32_t rc = -1, pid = -1;
  if (!read_int(link[0], rc) || !read_int(link[0], pid) || rc != 0) {
    close_fd(link[0]);
    while (::waitpid(w, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err(rc > 0 ? static_cast<int>(rc) : ECHILD);
  }
  *child = pid;
  return std::pair{w, link[0]};
}

// The groups of the children that end with the program. A child's group is
// forgotten after it ended and before it is reaped: until then its pid, and
// so its group's id, cannot be reused, so the quit never hits another
// process. Never destroyed: a thread may still start or reap one while the
// program ends.
struct ProgramChildren {
  std::mutex lock;
  std::condition_variable started;
  std::set<pid_t> groups;
  int starting = 0;
  bool ending = false;
};

ProgramChildren& program_children() {
  static auto* children = new ProgramChildren;
  return *children;
}

void forget_group(pid_t pid) {
  ProgramChildren& c = program_children();
  std::lock_guard<std::mutex> hold(c.lock);
  c.groups.erase(pid);
}

// Reaps `pid`, waiting for it when `block`: its pid, 0 while it runs, or -1.
pid_t reap(pid_t pid, bool ends_with_program, int& raw, bool block) {
  if (ends_with_program) {
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid != pid) return 0;
    forget_group(pid);
    if (r < 0) return -1;
  }
  pid_t r;
  do {
    r = ::waitpid(pid, &raw, block || ends_with_program ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

void end_children_with_program() {
  ProgramChildren& c = program_children();
  std::unique_lock<std::mutex> hold(c.lock);
  c.ending = true;
  // A child being started now is in a group of its own only once its start
  // returns.
  c.started.wait(hold, [&] { return c.starting == 0; });
  for (pid_t group : c.groups) ::kill(-group, SIGKILL);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

Result<std::string, int> read_all(int fd) { return confined::read_all(fd, std::numeric_limits<std::size_t>::max()); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string find_program(std::string_view name, std::string_view path) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !reaped_) kill_and_wait();
    close_all();
    release_watchdog();
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    reaped_ = o.reaped_;
    status_ = o.status_;
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    watchdog_ = std::exchange(o.watchdog_, -1);
    watchdog_fd_ = std::exchange(o.watchdog_fd_, -1);
    ends_with_program_ = std::exchange(o.ends_with_program_, false);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) kill_and_wait();
  close_all();
  release_watchdog();
}

void Child::close_all() {
  close_fd(std::exchange(in_, -1));
  close_fd(std::exchange(out_, -1));
  close_fd(std::exchange(err_, -1));
}

void Child::release_watchdog() {
  close_fd(std::exchange(watchdog_fd_, -1));
  if (watchdog_ > 0) {
    int raw;
    while (::waitpid(watchdog_, &raw, 0) < 0 && errno == EINTR) {
    }
    watchdog_ = -1;
  }
}

void Child::close_stdin() { close_fd(std::exchange(in_, -1)); }

ExitStatus Child::wait() {
  if (pid_ <= 0 || reaped_) return status_;
  if (watchdog_ > 0) {
    // The watchdog is the child's parent: it sends the wait status.
    std::int32_t raw = 0;
    bool told = read_int(watchdog_fd_, raw);
    reaped_ = true;
    status_ = told ? decode_status(raw) : ExitStatus{};
    release_watchdog();
    return status_;
  }
  int raw = 0;
  pid_t r = reap(pid_, ends_with_program_, raw, true);
  reaped_ = true;
  status_ = r == pid_ ? decode_status(raw) : ExitStatus{};
  // A group may still hold grandchildren; the watchdog ends them now.
  release_watchdog();
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return status_;
  if (watchdog_ > 0) {
    pollfd p{watchdog_fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return std::nullopt;
    return wait();
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds step(1);
  for (;;) {
    int raw = 0;
    pid_t r = reap(pid_, ends_with_program_, raw, false);
    if (r == pid_) {
      reaped_ = true;
      status_ = decode_status(raw);
      release_watchdog();
      return status_;
    }
    if (r < 0) {
      reaped_ = true;
      return status_;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(step, left));
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

void Child::kill() {
  // Once reaped, the pid (and so the group's id) may belong to another
  // process: a signal then would end a stranger's whole group.
  if (pid_ <= 0 || reaped_) return;
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

ExitStatus Child::kill_and_wait() {
  kill();
  return wait();
}

Result<Child, std::string> spawn(const SpawnOptions& o) {
  ignore_sigpipe();
  std::string program = o.argv.empty() ? std::string() : o.argv[0];
  auto fail = [&](int e) { return err("cannot start " + program + ": " + errno_text(e)); };
  if (o.argv.empty()) return err(std::string("cannot start a program: no program was named"));
  // The child would see each argument cut at its first NUL byte.
  for (const auto& a : o.argv)
    if (a.find('\0') != std::string::npos) return err("cannot start " + program + ": an argument holds a NUL byte");

  std::vector<std::string> env = build_env(o);
  std::string path = find_program(program, env_path(env));
  if (path.empty()) return fail(ENOENT);

  Pipe in, out, er;
  auto cleanup = [&] {
    in.close_both();
    out.close_both();
    er.close_both();
  };
  if ((o.in == Stdio::Pipe && !in.open()) || (o.out == Stdio::Pipe && !out.open()) ||
      (!o.merge_err_into_out && o.err == Stdio::Pipe && !er.open())) {
    int e = errno;
    cleanup();
    return fail(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  auto std_action = [&](Stdio mode, int pipe_end, int target, int oflag) {
    if (mode == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
    } else if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", oflag, 0);
    }
  };
  std_action(o.in, in.r, 0, O_RDONLY);
  std_action(o.out, out.w, 1, O_WRONLY);
  if (o.merge_err_into_out) {
    if (o.out == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&fa, out.w, 2);
    } else {
      std_action(o.out, -1, 2, O_WRONLY);
    }
  } else {
    std_action(o.err, er.w, 2, O_WRONLY);
  }
  // Nothing but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  bool group = o.new_session || o.new_process_group || o.kill_group_with_parent || o.end_with_program;
  if (o.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  pid_t watchdog = -1;
  int watchdog_fd = -1;
  int rc = 0;
  // The watchdog ends its child's group with the program by itself.
  const bool registered = o.end_with_program && !o.kill_group_with_parent;
  ProgramChildren& children = program_children();
  if (registered) {
    std::lock_guard<std::mutex> hold(children.lock);
    if (children.ending) {
      posix_spawn_file_actions_destroy(&fa);
      posix_spawnattr_destroy(&attr);
      cleanup();
      return err("cannot start " + program + ": the program is quitting");
    }
    ++children.starting;
  }
  if (o.kill_group_with_parent) {
    auto started = start_watchdog(Launch{path.c_str(), &fa, &attr, argv.data(), envp.data()}, &pid);
    if (started) {
      std::tie(watchdog, watchdog_fd) = *started;
    } else {
      rc = started.error();
    }
  } else {
    rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (registered) {
    std::lock_guard<std::mutex> hold(children.lock);
    if (rc == 0) children.groups.insert(pid);
    --children.starting;
    children.started.notify_all();
  }
  if (rc != 0) {
    cleanup();
    return fail(rc);
  }

  Child c;
  c.pid_ = pid;
  c.group_ = group;
  close_fd(in.r);
  close_fd(out.w);
  close_fd(er.w);
  c.in_ = in.w;
  c.out_ = out.r;
  c.err_ = er.r;
  c.watchdog_ = watchdog;
  c.watchdog_fd_ = watchdog_fd;
  c.ends_with_program_ = registered;
  return c;
}

Result<RunOutput, std::string> run(SpawnOptions o, std::string_view input,
                                   std::optional<std::chrono::milliseconds> timeout,
                                   std::optional<std::chrono::milliseconds> quiet) {
  if (o.out == Stdio::Inherit) o.out = Stdio::Pipe;
  CV_TRY_ASSIGN(Child child, spawn(o));
  RunOutput result;

  std::thread writer;
  if (child.stdin_fd() >= 0) {
    int fd = child.take_stdin();
    writer = std::thread([fd, input, &result] {
      if (!write_all(fd, input)) result.write_errno = errno ? errno : EIO;
      close_fd(fd);
    });
  }

  pollfd fds[2];
  std::string* sinks[2];
  int nfds = 0;
  if (child.stdout_fd() >= 0) {
    fds[nfds] = {child.stdout_fd(), POLLIN, 0};
    sinks[nfds++] = &result.out;
  }
  if (child.stderr_fd() >= 0) {
    fds[nfds] = {child.stderr_fd(), POLLIN, 0};
    sinks[nfds++] = &result.err;
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  auto heard = Clock::now();
  int open = nfds;
  char buf[65536];
  while (open > 0) {
    int wait_ms = -1;
    if (timeout || quiet) {
      const auto now = Clock::now();
      auto until = deadline;
      if (quiet && heard + *quiet < until) until = heard + *quiet;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (left.count() <= 0) {
        result.timed_out = true;
        result.stalled = until < deadline;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int r = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < nfds; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        heard = Clock::now();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // the Child still owns and closes it
        --open;
      }
    }
  }
  if (result.timed_out) child.kill();
  result.status = child.wait();
  if (writer.joinable()) writer.join();
  return result;
}

}  // namespace cv::platform
