/*
 * Reads processes from /proc and offers the operations built on that: one entry or a whole table,
 * the command line, the descendants of a pid, and a kill bound to a start time. process_entry is
 * the base; process_table, start_ticks and is_running go through it, so they agree on what counts
 * as running, and a zombie does not. A pid can be reused, so callers keep the start ticks beside
 * it and kill_process compares them again before it sends anything.
 */
#include "cv/core/background/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "cv/platform/process.h"

namespace cv::core::background {

// Gives the errno of a failed open as the error; a process that has gone shows up this way, so
// callers treat an error as absence.
Result<std::string, int> read_proc_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno);
  auto read = platform::read_all(fd);
  ::close(fd);
  return read;
}

namespace {

std::string lower_name(std::string_view comm) {
  std::string name(comm);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "CMD.EXE" becomes "cmd", the form in which is_shell_name lists its names.
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text has to be used up: "12a" is refused, and so is a number too large for T.
  return ec == std::errc() && p == text.data() + text.size();
}

// /proc/PID/stat: "pid (comm) state ppid pgrp session ... starttime ...".
// The name may hold blanks and parentheses, so the fields are counted from
// the last ')'.
std::optional<ProcessEntry> parse_stat(std::string_view stat) {
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3 (state)
  std::string_view rest = stat.substr(close + 1);
  std::size_t i = 0;
  // Stops after 20 fields, as the last one needed is starttime, field 22, which lands at index 19
  // because index 0 holds field 3.
  while (i < rest.size() && fields.size() < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  if (fields.size() < 20) return std::nullopt;
  // Zombie and dead states count as no process at all, so waiting for a killed process ends even
  // if its parent has not reaped it yet.
  if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return std::nullopt;
  ProcessEntry e;
  e.name = lower_name(stat.substr(open + 1, close - open - 1));
  std::int64_t parent = 0, group = 0;
  if (!parse_number(fields[1], parent) || !parse_number(fields[2], group) ||
      !parse_number(fields[19], e.start_ticks))
    return std::nullopt;
  // Parsed as signed and then clamped, so a negative id becomes 0 rather than a huge unsigned
  // number.
  e.parent = static_cast<std::uint32_t>(std::max<std::int64_t>(parent, 0));
  e.group = static_cast<std::uint32_t>(std::max<std::int64_t>(group, 0));
  return e;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<ProcessEntry> process_entry(std::uint32_t pid) {
  // A process that ends between the open and the read fails the read.
  auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return parse_stat(*stat);
}

ProcessTable process_table() {
  ProcessTable table;
  DIR* dir = ::opendir("/proc");
  // Without /proc the table is empty, which callers see as no process running.
  if (!dir) return table;
  while (dirent* d = ::readdir(dir)) {
    std::uint32_t pid = 0;
    std::string_view name = d->d_name;
    if (name.empty() || name[0] < '0' || name[0] > '9' || !parse_number(name, pid)) continue;
    // A process that ended after its name was listed gives no entry and is left out.
    if (auto e = process_entry(pid)) table[pid] = std::move(*e);
  }
  ::closedir(dir);
  return table;
}

// Arguments in cmdline each end in a NUL, so "sh\0-c\0ls\0" gives three strings with no empty one
// after them, while an empty argument in the middle is kept. An empty file gives an empty list,
// not nullopt.
std::optional<std::vector<std::string>> command_line(std::uint32_t pid) {
  auto raw = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!raw) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw->size()) {
    std::size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.emplace_back(*raw, start, end - start);
    start = end + 1;
  }
  return args;
}

// Turns the parent links round into child lists and walks them from root with a stack. The result
// maps each descendant to its parent: with 11 below 10 and 12 below 11, root 10 gives 11 to 10 and
// 12 to 11. Root itself is never in the result, and every key comes from the table, so callers may
// look it up there with at().
DescendantMap descendants(const ProcessTable& table, std::uint32_t root) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& [pid, e] : table)
    if (e.parent != pid) children[e.parent].push_back(pid);
  DescendantMap out;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    std::uint32_t id = stack.back();
    stack.pop_back();
    auto it = children.find(id);
    if (it == children.end()) continue;
    for (std::uint32_t child : it->second) {
      // The result doubles as the visited set, so the walk ends even if the links form a loop.
      if (child == root || out.count(child)) continue;
      out.emplace(child, id);
      stack.push_back(child);
    }
  }
  return out;
}

// Recovers the command a shell was asked to run, so that it can be compared with a task's stored
// command. It takes what follows the first command flag, or all arguments if there is none, and
// unwraps an eval '...' if present. For example, bash -c with the text eval 'ls -l' < /dev/null
// gives ls -l.
std::string shell_command(const std::vector<std::string>& args) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string lower = ascii_lower(args[i]);
    if (lower == "-c" || lower == "/c" || lower == "-command") {
      from = i + 1;
      break;
    }
  }
  std::string joined;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) joined.push_back(' ');
    joined += args[i];
  }
  static constexpr std::string_view kEval = "eval '";
  auto at = joined.find(kEval);
  if (at == std::string::npos) return joined;
  std::string_view rest = std::string_view(joined).substr(at + kEval.size());
  // Searched from the end, since the command may hold quotes of its own. The quote before a
  // trailing input redirect is preferred; failing that the last quote ends the command, and
  // without one the rest is taken whole.
  auto end = rest.rfind("' <");
  if (end == std::string_view::npos) end = rest.rfind('\'');
  std::string_view part = end == std::string_view::npos ? rest : rest.substr(0, end);
  // This is how a single quote is written inside a single-quoted shell string: close, a quoted
  // quote, reopen. Each such run of five characters turns back into one quote.
  static constexpr std::string_view kEscaped = "'\"'\"'";
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size();) {
    if (part.substr(i, kEscaped.size()) == kEscaped) {
      out.push_back('\'');
      i += kEscaped.size();
    } else {
      out.push_back(part[i++]);
    }
  }
  return out;
}

bool is_running(std::uint32_t pid) { return pid != 0 && process_entry(pid).has_value(); }

std::optional<std::uint64_t> start_ticks(std::uint32_t pid) {
  auto e = process_entry(pid);
  if (!e) return std::nullopt;
  return e->start_ticks;
}

const std::string& boot_id() {
  // Read once and kept, as the id stays the same until the machine restarts.
  static const std::string id = [] {
    // Unread, it stays empty rather than a part of the id.
    std::string s = read_proc_file("/proc/sys/kernel/random/boot_id").value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }();
  return id;
}

bool kill_process(std::uint32_t pid, std::uint64_t expected_start) {
  // Refuses pid 0 and this program. The result is true only when the signal was really sent, so a
  // process already gone or a reused pid gives false.
  if (pid == 0 || pid == own_pid()) return false;
  // The pidfd pins the process: once it is open, the id cannot move on to
  // another program, so the start-time check below cannot go stale.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return false;
  bool sent = false;
  auto now = start_ticks(pid);
  if (now && *now == expected_start) sent = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool is_shell_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kShells = {"sh",  "zsh",  "cmd",  "bash",
                                                              "dash", "fish", "pwsh", "powershell"};
  return std::find(kShells.begin(), kShells.end(), name) != kShells.end();
}

}  // namespace cv::core::background
