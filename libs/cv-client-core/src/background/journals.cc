/*
 * Follows a launched workflow through the files it leaves on the local disk. read_journals is the
 * step to call repeatedly: it finds the run's folder, reads the lines added to the journal and to
 * each agent's transcript, and then looks for a state file with the final status. Folders, agents,
 * byte offsets and the last seen state file are kept in the WorkflowRun, so each call goes on
 * where the one before stopped. Once a status is set, further calls do nothing. The folder
 * override is shared by the whole process and guarded by a mutex.
 */
#include "cv/core/background/journals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cv/git/runner.h"
#include "cv/platform/outside_json.h"

namespace cv::core::workflows {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::uint64_t kLocateEveryMs = 2000;
constexpr std::uint64_t kNearestWithinMs = 300000;
// A state file changed less than this long ago is read again even if time and size look the same,
// as two quick writes may not differ in either.
constexpr std::uint64_t kStateFreshMs = 2000;
constexpr std::uint64_t kStateBeforeStartMs = 30000;

std::mutex claude_dir_lock;  // "claude dir lock"
std::optional<fs::path> claude_dir_override;

// The override wins, then CLAUDE_CONFIG_DIR, then .claude under HOME. The lock covers only the
// override, which is returned as a copy.
std::optional<fs::path> claude_dir() {
  {
    std::lock_guard<std::mutex> guard(claude_dir_lock);
    if (claude_dir_override) return claude_dir_override;
  }
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir);
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".claude";
  return std::nullopt;
}

// Times before 1970 give nullopt, since the unsigned cast would turn them into huge values. 12 s
// and 345678901 ns become 12345.
std::optional<std::uint64_t> ms_of(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// The session becomes one component of a path, so an empty name, a separator or a leading dot is
// refused; ".." would otherwise lead to another folder.
bool safe_name(const std::string& s) {
  return !s.empty() && s.find('/') == std::string::npos && s.find('\\') == std::string::npos && s[0] != '.';
}

// A folder that cannot be opened gives an empty list, and an error midway keeps the entries read
// so far. The order is the file system's, so callers that need a fixed one sort.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Without a known project, the session folder is looked for under every project. Sorting makes the
// first match in locate the same each time.
std::vector<fs::path> find_candidates(const WorkflowRun& run, const fs::path& c) {
  std::vector<fs::path> out;
  if (!safe_name(run.session)) return out;
  fs::path projects = c / "projects";
  if (run.project) {
    out.push_back(projects / *run.project / run.session);
  } else {
    for (const auto& entry : entries_of(projects)) out.push_back(entry / run.session);
  }
  std::erase_if(out, [](const fs::path& p) { return !is_dir(p); });
  std::sort(out.begin(), out.end());
  return out;
}

// Used when no run id is known: picks the folder created closest to the start, at most five
// minutes away on either side. For a start at 1000000, a folder from 1200000 qualifies and one
// from 1400000 does not. Claimed folders are passed over so that two runs do not share one.
std::optional<fs::path> nearest_workflow_dir(const WorkflowRun& run, const std::vector<fs::path>& claimed) {
  std::optional<fs::path> best;
  std::uint64_t best_distance = 0;
  for (const auto& c : run.candidates) {
    auto entries = entries_of(c / "subagents" / "workflows");
    std::sort(entries.begin(), entries.end());
    for (const auto& d : entries) {
      if (!is_dir(d)) continue;
      if (std::find(claimed.begin(), claimed.end(), d) != claimed.end()) continue;
      auto t = created_ms(d / "journal.jsonl");
      if (!t) t = created_ms(d);
      if (!t) continue;
      std::uint64_t distance = *t > run.started_ms ? *t - run.started_ms : run.started_ms - *t;
      if (distance > kNearestWithinMs) continue;
      // On equal distance the smaller path wins, which keeps the choice independent of listing
      // order.
      if (!best || distance < best_distance || (distance == best_distance && d < *best)) {
        best = d;
        best_distance = distance;
      }
    }
  }
  return best;
}

void locate(WorkflowRun& run, const std::vector<fs::path>& claimed, std::uint64_t now_ms) {
  // Noted before anything can fail, so an unsuccessful attempt also counts for the wait between
  // attempts.
  run.tried = true;
  run.tried_ms = now_ms;
  auto c = claude_dir();
  if (!c) return;
  run.candidates = find_candidates(run, *c);
  std::optional<fs::path> found;
  if (run.run_id) {
    for (const auto& cand : run.candidates)
      if (is_dir(cand / "subagents" / "workflows" / *run.run_id)) {
        found = cand / "subagents" / "workflows" / *run.run_id;
        break;
      }
  } else {
    found = nearest_workflow_dir(run, claimed);
  }
  if (!found) return;
  run.workflow_dir = *found;
  // The folder found is session/subagents/workflows/run, so three levels up is the session folder,
  // where find_state looks for state files.
  fs::path third = found->parent_path().parent_path().parent_path();
  if (found->has_parent_path() && found->parent_path().has_parent_path() &&
      found->parent_path().parent_path().has_parent_path() && !third.empty())
    run.session_dir = third;
}

std::string first_line(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Adds an agent on its first "started" line and ignores repeats. A line of any other type marks
// the agent as ended, if it is known.
void read_journal(WorkflowRun& run) {
  for (const auto& line : read_new_lines(run.journal, *run.workflow_dir / "journal.jsonl")) {
    Json j = platform::parse_outside_json(line).value;
    if (!j.is_object()) continue;
    auto id = j.find("agentId");
    auto type = j.find("type");
    if (id == j.end() || type == j.end() || !id->is_string() || !type->is_string()) continue;
    std::string agent_id = id->get<std::string>();
    if (type->get<std::string>() == "started") {
      if (std::any_of(run.agents.begin(), run.agents.end(), [&](auto& a) { return a.id == agent_id; })) continue;
      WorkflowAgent a;
      a.id = agent_id;
      auto label = j.find("label");
      a.label = label != j.end() && label->is_string() ? label->get<std::string>() : agent_id;
      if (auto phase = j.find("phase"); phase != j.end() && phase->is_string()) a.phase = phase->get<std::string>();
      run.agents.push_back(std::move(a));
    } else {
      for (auto& a : run.agents)
        if (a.id == agent_id) a.ended = true;
    }
  }
}

// Adds to the agent's totals from new lines only; counting relies on read_new_lines handing out
// each line once.
void read_transcript(WorkflowRun& run, WorkflowAgent& agent) {
  for (const auto& line : read_new_lines(agent.transcript, *run.workflow_dir / ("agent-" + agent.id + ".jsonl"))) {
    // A cheap text test that spares parsing lines which cannot be from the assistant.
    if (line.find("\"assistant\"") == std::string::npos) continue;
    Json j = platform::parse_outside_json(line).value;
    if (j.is_discarded() || !j.is_object()) continue;
    Json message = j.contains("message") ? j["message"] : Json();
    if (!message.is_object()) continue;
    if (auto m = message.find("model"); m != message.end() && m->is_string()) run.model = m->get<std::string>();
    auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    for (const auto& item : *content) {
      if (!item.is_object() || item.value("type", Json()) != "tool_use") continue;
      ++agent.tool_calls;
      auto name = item.find("name");
      if (name == item.end() || !name->is_string()) {
        // A tool use without a name still counts, but the earlier activity no longer holds and is
        // cleared.
        agent.doing.reset();
        continue;
      }
      std::string doing = name->get<std::string>();
      if (auto input = item.find("input"); input != item.end() && input->is_object()) {
        // The first of these keys holding a string gives the detail, cut to one line: Bash with
        // the command "ls -la" shows as "Bash ls -la".
        for (const char* key : {"description", "command", "file_path", "pattern"}) {
          auto v = input->find(key);
          if (v != input->end() && v->is_string()) {
            doing += " " + first_line(v->get<std::string>());
            break;
          }
        }
      }
      agent.doing = std::move(doing);
    }
  }
}

std::optional<WorkflowEnd> state_of_file(const fs::path& file, const std::string& task_id, std::uint64_t m) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  Json j = platform::parse_outside_json(*text).value;
  if (j.is_discarded()) return std::nullopt;
  return read_state(j, task_id, m);
}

// Returns an end only for a finished state. With a run id the first regular file of that name
// decides; without one, every JSON file under the workflows folders is a candidate.
std::optional<WorkflowEnd> find_state(WorkflowRun& run, std::uint64_t now_ms) {
  std::vector<fs::path> folders;
  if (run.session_dir) folders.push_back(*run.session_dir);
  folders.insert(folders.end(), run.candidates.begin(), run.candidates.end());
  if (run.run_id) {
    for (const auto& f : folders) {
      fs::path file = f / "workflows" / (*run.run_id + ".json");
      struct stat st{};
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      auto m = ms_of(st.st_mtim);
      if (!m) return std::nullopt;
      auto s = static_cast<std::uint64_t>(st.st_size);
      // Skips a file already read that has settled: modified at 10000 and unchanged in size, it is
      // not read again from 12000 on.
      if (*m == run.state_modified_ms && now_ms >= *m + kStateFreshMs && s == run.state_size) return std::nullopt;
      run.state_modified_ms = *m;
      run.state_size = s;
      return state_of_file(file, run.task_id, *m);
    }
    return std::nullopt;
  }
  for (const auto& f : folders) {
    for (const auto& entry : entries_of(f / "workflows")) {
      if (entry.extension() != ".json") continue;
      auto m = modified_ms(entry);
      // Files last changed more than 30 seconds before the start belong to earlier work and are
      // not opened.
      if (!m || *m + kStateBeforeStartMs < run.started_ms) continue;
      auto text = read_text(entry);
      // The plain search only saves parsing; read_state then checks that taskId matches exactly.
      if (!text || text->find(run.task_id) == std::string::npos) continue;
      Json j = platform::parse_outside_json(*text).value;
      if (j.is_discarded()) continue;
      if (auto end = read_state(j, run.task_id, *m)) return end;
    }
  }
  return std::nullopt;
}

}  // namespace

void set_claude_dir_override(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> guard(claude_dir_lock);
  claude_dir_override = std::move(dir);
}

std::optional<std::uint64_t> modified_ms(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ms_of(st.st_mtim);
}

// Uses the birth time where the file system reports one, and the modification time otherwise.
std::optional<std::uint64_t> created_ms(const fs::path& path) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Returns the complete lines added since the last call. After "a\nb" it gives "a" and keeps "b" in
// pending; when "c\n" follows, it gives "bc". Empty lines are dropped.
std::vector<std::string> read_new_lines(JournalTail& tail, const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st{};
  bool have_meta = ::fstat(fd, &st) == 0;
  std::uint64_t length = have_meta ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A file shorter than the offset was cut or replaced, so reading starts over and the old partial
  // line is discarded.
  if (length < tail.offset) tail = JournalTail{};
  if (have_meta)
    if (auto m = ms_of(st.st_mtim)) tail.modified_ms = *m;
  std::vector<std::string> lines;
  if (length == tail.offset) {
    ::close(fd);
    return lines;
  }
  std::string bytes;
  char buf[65536];
  std::uint64_t at = tail.offset;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // The offset has not moved yet, so the next call reads the same bytes again and nothing is
      // lost.
      return {};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // Counts the raw bytes read from the file, not the length of the text that git::lossy returns.
  tail.offset += bytes.size();
  tail.pending += git::lossy(bytes);
  auto last = tail.pending.rfind('\n');
  if (last == std::string::npos) return lines;
  std::string_view front(tail.pending.data(), last);
  std::size_t from = 0;
  while (from <= front.size()) {
    std::size_t nl = front.find('\n', from);
    std::string_view line = front.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // Must come after the lines are copied out, because front is a view into pending.
  tail.pending.erase(0, last + 1);
  return lines;
}

// Gives nullopt while the task is running or pending, or when the file belongs to another task, so
// the caller keeps looking. A final status other than "completed" or "failed" is reported as
// "cancelled".
std::optional<WorkflowEnd> read_state(const Json& value, const std::string& task_id, std::uint64_t modified) {
  if (!value.is_object()) return std::nullopt;
  auto task = value.find("taskId");
  if (task == value.end() || !task->is_string() || task->get<std::string>() != task_id) return std::nullopt;
  auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return std::nullopt;
  std::string s = status->get<std::string>();
  if (s == "running" || s == "pending") return std::nullopt;
  WorkflowEnd end;
  end.status = s == "completed" || s == "failed" ? s : "cancelled";
  if (auto m = value.find("defaultModel"); m != value.end() && m->is_string()) end.model = m->get<std::string>();
  if (auto t = value.find("totalToolCalls"); t != value.end()) {
    if (t->is_number_unsigned()) end.tool_calls = static_cast<std::uint32_t>(t->get<std::uint64_t>());
    else if (t->is_number_integer() && t->get<std::int64_t>() >= 0)
      end.tool_calls = static_cast<std::uint32_t>(t->get<std::int64_t>());
  }
  end.modified_ms = modified;
  return end;
}

void read_journals(WorkflowRun& run, const std::vector<fs::path>& claimed, std::uint64_t now_ms) {
  if (run.status) return;
  // With project and run id both known the lookup is a direct path and is tried on every call;
  // otherwise a failed search waits two seconds, as it may list many folders.
  if (!run.workflow_dir &&
      ((run.project && run.run_id) || !run.tried || now_ms >= run.tried_ms + kLocateEveryMs))
    locate(run, claimed, now_ms);
  if (run.workflow_dir) {
    read_journal(run);
    for (auto& agent : run.agents) {
      // The agent id becomes part of a file name, so an id with a separator is not read.
      if (agent.read_done || agent.id.find('/') != std::string::npos || agent.id.find('\\') != std::string::npos)
        continue;
      read_transcript(run, agent);
      // Set after the read, so an agent whose end was just seen in the journal still has its last
      // transcript lines read once.
      agent.read_done = agent.ended;
    }
  }
  // Runs even if no workflow folder was found, since a state file alone is enough to end the run.
  if (auto end = find_state(run, now_ms)) {
    run.status = end->status;
    run.ended_ms = std::max(end->modified_ms, run.started_ms);
    if (end->model) run.model = end->model;
    run.tool_calls = end->tool_calls;
    // No more journal lines will be read after this, so agents still open are closed here.
    for (auto& a : run.agents) a.ended = true;
  }
}

}  // namespace cv::core::workflows
