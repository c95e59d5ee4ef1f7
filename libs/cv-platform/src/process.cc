#include "cv/platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The watchdog is forked from a multi-threaded process, so it only makes
// async-signal-safe calls: it waits for the pipe from us to close (we ended or
// released the child) and then kills the child's whole group.
pid_t start_watchdog(pid_t group, int* write_end) {
  Pipe p;
  if (!p.open()) return -1;
  pid_t w = ::fork();
  if (w < 0) {
    p.close_both();
    return -1;
  }
  if (w == 0) {
    ::setsid();  // the terminal's signals must not reach it
    if (p.r != 3) {
      ::dup2(p.r, 3);
    }
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    ::close(0);
    ::close(1);
    ::close(2);
    char buf[64];
    for (;;) {
      ssize_t n = ::read(3, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0 && errno != EINTR) break;
    }
    ::kill(-group, SIGKILL);
    ::_exit(0);
  }
  close_fd(p.r);
  *write_end = p.w;
  return w;
}

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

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
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  status_ = r == pid_ ? decode_status(raw) : ExitStatus{};
  // A group may still hold grandchildren; the watchdog ends them now.
  release_watchdog();
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds step(1);
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = decode_status(raw);
      release_watchdog();
      return status_;
    }
    if (r < 0 && errno != EINTR) {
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
  if (pid_ <= 0) return;
  if (group_) ::kill(-pid_, SIGKILL);
  if (!reaped_) ::kill(pid_, SIGKILL);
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
  bool group = o.new_session || o.new_process_group || o.kill_group_with_parent;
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
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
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
  if (o.kill_group_with_parent) {
    c.watchdog_ = start_watchdog(pid, &c.watchdog_fd_);
    if (c.watchdog_ < 0) {
      int e = errno;
      c.kill_and_wait();
      return fail(e);
    }
  }
  return c;
}

Result<RunOutput, std::string> run(SpawnOptions o, std::string_view input,
                                   std::optional<std::chrono::milliseconds> timeout) {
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
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                          : std::chrono::steady_clock::time_point::max();
  int open = nfds;
  char buf[65536];
  while (open > 0) {
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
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
