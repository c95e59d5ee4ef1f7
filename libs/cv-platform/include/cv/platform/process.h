// Child processes: started by argument list (never through a shell), with
// their standard streams piped or sent to the null device, in a session or
// process group of their own when asked. Used by the git runner (short-lived
// children, output drained together) and the agent client (long-lived
// children in a process group that must not outlive the workbench).
// A Child is owned by one thread at a time; spawn() and run() are safe to
// call from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "cv/platform/result.h"

namespace cv::platform {

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  // argv[0] is looked up on the child's PATH unless it contains a slash.
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
  // The child's environment: the parent's (or nothing when clear_env), then
  // these changes in order; a nullopt value removes the variable.
  bool clear_env = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // stderr goes into the stdout pipe (err is then ignored).
  bool merge_err_into_out = false;
  // setsid(): no controlling terminal, so ssh or a credential helper can never
  // prompt on the user's terminal. Implies a process group of its own.
  bool new_session = false;
  // setpgid(0, 0): the child leads a group that kill() ends as a whole.
  bool new_process_group = false;
  // The whole group is killed when this process ends, by any cause including
  // SIGKILL: a small watchdog process holds a pipe from us and kills the group
  // when it closes. Implies a process group of its own.
  bool kill_group_with_parent = false;
  // The whole group is killed by end_children_with_program() when the program
  // quits (a git child and the hooks, ssh and receive-pack it started would
  // otherwise run on). Implies a process group of its own.
  bool end_with_program = false;
};

struct ExitStatus {
  std::optional<int> code;  // none when ended by a signal
  int signal = 0;           // the signal that ended it, or 0
  bool success() const { return code && *code == 0; }
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  bool has_group() const { return group_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Hands the descriptor to the caller, who then closes it.
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }
  void close_stdin();

  // Blocks until the child ends and reaps it.
  ExitStatus wait();
  // Reaps the child if it has ended within the timeout.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // SIGKILL to the child, or to its whole group when it leads one. Safe to
  // call more than once and after the child ended: until it is reaped its
  // pid cannot be reused, and once reaped nothing is sent.
  void kill();
  // kill(), then wait().
  ExitStatus kill_and_wait();
  bool reaped() const { return reaped_; }

 private:
  friend Result<Child, std::string> spawn(const SpawnOptions&);
  void close_all();
  void release_watchdog();
  pid_t pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;
  ExitStatus status_;
  int in_ = -1, out_ = -1, err_ = -1;
  pid_t watchdog_ = -1;
  int watchdog_fd_ = -1;
  bool ends_with_program_ = false;
};

// Starts a child. The error is a sentence naming the program and the cause
// ("cannot start git: No such file or directory").
Result<Child, std::string> spawn(const SpawnOptions& options);

struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;  // empty when merged into out
  bool timed_out = false;
  bool stalled = false;  // killed by the quiet limit (timed_out is set too)
  int write_errno = 0;  // errno of a failed write of `input` (EPIPE ...), or 0
};

// Runs a child to its end: writes `input` to its stdin from a writer thread
// (when options.in is Pipe), drains stdout and stderr together so neither can
// fill up and block the child, and kills it after `timeout` if given, or once
// it wrote nothing on either stream for `quiet` if given.
Result<RunOutput, std::string> run(SpawnOptions options, std::string_view input = {},
                                   std::optional<std::chrono::milliseconds> timeout = {},
                                   std::optional<std::chrono::milliseconds> quiet = {});

// Kills the group of every child started with end_with_program that is not
// yet reaped, and from then on refuses to start one ("the program is
// quitting"). Called once, as the program ends; safe from any thread.
void end_children_with_program();

// Finds a program on a PATH text ("/usr/bin:/bin"); empty when not found.
std::string find_program(std::string_view name, std::string_view path);

// SIGPIPE is ignored process-wide, so a child that exits early gives EPIPE
// to the writer instead of ending the program. spawn() calls it; idempotent.
void ignore_sigpipe();

// Closes a descriptor, retrying on EINTR semantics as Linux wants (once).
void close_fd(int fd);

// Reads everything from fd until end of file; a read that fails gives its
// errno, never what came before it as if that were all.
Result<std::string, int> read_all(int fd);

// Writes all of `data`; false on error (EPIPE included).
bool write_all(int fd, std::string_view data);

}  // namespace cv::platform
