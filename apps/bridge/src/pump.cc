/*
 * Starts the agent as a child process and keeps two streams of lines moving at once. client_pump,
 * on a detached thread, carries the editor's lines to the agent and may swap one for the
 * observer's replacement, while run carries the agent's lines back and then waits for the child.
 * Both directions cut their input with LineReader and finish their output with write_all. They
 * share the observer and the editor_left flag, which each side sets when its own end of the editor
 * is gone.
 */
#include "pump.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cv/platform/outside_json.h"
#include "cv/platform/thread.h"

extern char** environ;

namespace cv::bridge {
namespace {

using json = nlohmann::json;

// Reads lines of any length through an 8192-byte buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line with its "\n" (or the rest at the end); false at the end
  // of input or on a read error.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ < len_) {
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
        line.append(start, take);
        pos_ += take;
        if (nl) return true;
      }
      // The buffer is used up here, so refilling it loses nothing, and line keeps the pieces: a
      // 20,000-byte line takes at least three reads.
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      // An unfinished last line still counts as a line; the call after it finds nothing and
      // returns false.
      if (n <= 0) return !line.empty();
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
  }

  // Whether a whole line is already read, so next() will not wait.
  bool line_ready() const { return pos_ < len_ && std::memchr(buf_ + pos_, '\n', len_ - pos_) != nullptr; }

 private:
  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
};

bool write_all(int fd, const char* data, std::size_t size) {
  // One write may take only part of the data, so the loop goes on from where the last one stopped.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One JSON value, valid UTF-8, nested at most 128 deep; else none.
std::optional<json> read_message(const std::string& line) {
  auto read = platform::parse_outside_json(line);
  if (read.too_deep || read.value.is_discarded()) return std::nullopt;
  return std::move(read.value);
}

void client_pump(int in, int agent_in, core::relay::RelayObserver& observer, std::atomic<bool>& editor_left) {
  LineReader reader(in);
  std::string line;
  for (;;) {
    if (!reader.next(line)) {
      // Set before agent_in closes below, so when the agent ends because its input ended, run
      // already finds the flag true.
      editor_left = true;
      break;
    }
    bool ok;
    std::optional<json> replacement;
    if (auto message = read_message(line)) replacement = observer.from_client(*message);
    if (replacement) {
      // With the replace handler, invalid UTF-8 in a replacement becomes U+FFFD instead of making
      // dump throw.
      std::string out = replacement->dump(-1, ' ', false, json::error_handler_t::replace);
      out += '\n';
      ok = write_all(agent_in, out.data(), out.size());
    } else {
      ok = write_all(agent_in, line.data(), line.size());
    }
    if (!ok) break;
  }
  ::close(agent_in);
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& added) {
  std::map<std::string, std::string> over;
  // A name added twice keeps its last value, and an inherited entry of the same name is skipped
  // below.
  for (const auto& [k, v] : added) over[k] = v;
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos && over.count(entry.substr(0, eq))) continue;
    out.push_back(std::move(entry));
  }
  for (const auto& [k, v] : over) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Result<int, std::string> run(const cv::agent::AgentCommand& command, core::relay::RelayObserver& observer,
                             int editor_in, int editor_out, bool* editor_gone) {
  int to_agent[2], from_agent[2];
  if (::pipe2(to_agent, O_CLOEXEC) != 0) return err(std::string(std::strerror(errno)));
  if (::pipe2(from_agent, O_CLOEXEC) != 0) {
    // close may overwrite errno, so the reason is kept first.
    int e = errno;
    ::close(to_agent[0]);
    ::close(to_agent[1]);
    return err(std::string(std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's own pipe ends cross: dup2 clears their close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, to_agent[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_agent[1], 1);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // argv and envp point into args and env, which must stay unchanged until the spawn call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = environment_with(command.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's copies of the child's ends close next: with from_agent[1] still open here,
  // reading from_agent[0] would never come to an end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_agent[0]);
  ::close(from_agent[1]);
  // posix_spawnp returns the error number itself, so errno is not read here.
  if (rc != 0) {
    ::close(to_agent[1]);
    ::close(from_agent[0]);
    return err(std::string(std::strerror(rc)));
  }
  const int agent_in = to_agent[1];
  // Shared with the editor's pump, which is never waited for.
  auto editor_left = std::make_shared<std::atomic<bool>>(false);
  try {
    // This thread may outlive the call, so observer and editor_in must stay valid after run
    // returns. From here on agent_in belongs to the thread, which closes it.
    platform::start_thread("relay-client", [editor_in, agent_in, &observer, editor_left] {
      client_pump(editor_in, agent_in, observer, *editor_left);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "corvane-acp: spawn relay thread: %s\n", e.code().message().c_str());
    std::_Exit(1);
  }
  {
    // Lines already read go out together; whatever is held is written
    // before the pump could wait for the agent, so no line is held back.
    auto reader = std::make_unique<LineReader>(from_agent[0]);
    std::string line, out;
    bool open = true;
    while (open && reader->next(line)) {
      if (auto message = read_message(line)) observer.from_agent(*message);
      out += line;
      // When no whole line is buffered, next() may block, so the batch goes out now; the 65536
      // limit keeps a steady stream from growing it without end.
      if (!reader->line_ready() || out.size() >= 65536) {
        open = write_all(editor_out, out.data(), out.size());
        out.clear();
      }
    }
    if (open && !out.empty()) open = write_all(editor_out, out.data(), out.size());
    // A failed write to the editor ends the loop early, and closing the agent's output pipe then
    // makes the agent's next write fail.
    if (!open) *editor_left = true;
  }
  ::close(from_agent[0]);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return err(std::string(std::strerror(errno)));
  if (editor_gone) *editor_gone = editor_left->load();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // An agent killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace cv::bridge
