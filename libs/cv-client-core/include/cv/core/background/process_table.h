// The process table of this computer, read from /proc: every process with
// its name, parent, process group and start time, the command line of one
// process, the descendants of a process and the command text an agent's
// shell tool ran. Used to find what a turn left running and to end it.
// Stateless; every function is safe to call from any thread; failures give
// empty results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"

namespace cv::core::background {

struct ProcessEntry {
  // The program's name as the kernel keeps it (comm, at most 15 bytes),
  // ASCII lower-cased, a final ".exe" removed.
  std::string name;
  std::uint32_t parent = 0;
  // Process group; an agent leads a group of its own, which the processes it
  // starts keep even after their parents end.
  std::uint32_t group = 0;
  // Clock ticks after boot at which the process started: with the pid it
  // names one process, so a reused pid is told apart.
  std::uint64_t start_ticks = 0;
};

// Process id -> entry. Zombies are left out: they have ended.
using ProcessTable = std::map<std::uint32_t, ProcessEntry>;
// Descendant id -> its parent id; the root itself is never in it.
using DescendantMap = std::map<std::uint32_t, std::uint32_t>;

ProcessTable process_table();

// The whole of a file under /proc, or the errno of its open or of a read:
// the files of a process that ends meanwhile fail their read, which never
// passes for an empty file.
Result<std::string, int> read_proc_file(const std::string& path);

// One process's entry, or none when it is gone, a zombie or unreadable.
std::optional<ProcessEntry> process_entry(std::uint32_t pid);

// The process's arguments; none when it is gone or cannot be read.
std::optional<std::vector<std::string>> command_line(std::uint32_t pid);

// Every process below `root` by parent ids.
DescendantMap descendants(const ProcessTable& table, std::uint32_t root);

// The command text a shell was asked to run: the arguments after -c, /c or
// -command, unwrapped from the shell tool's eval '...' form.
std::string shell_command(const std::vector<std::string>& args);

// True while the process exists and is not a zombie.
bool is_running(std::uint32_t pid);

// The start time of a running process (see ProcessEntry::start_ticks).
std::optional<std::uint64_t> start_ticks(std::uint32_t pid);

// The ids of the boot this computer runs; start times of another boot say
// nothing about this one.
const std::string& boot_id();

// SIGKILL to `pid`, only while it is still the process that started at
// `start_ticks` (checked through a pidfd, so a pid reused meanwhile is never
// hit). False when it was not sent.
bool kill_process(std::uint32_t pid, std::uint64_t start_ticks);

// This program's own id.
std::uint32_t own_pid();

// Command shells by process name.
bool is_shell_name(std::string_view name);

}  // namespace cv::core::background
