#include "cv/core/checks/hand_runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "committed_policy.h"
#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/personal_policy.h"
#include "cv/git/log.h"
#include "cv/git/repo.h"
#include "cv/model/bytes.h"

namespace cv::core::checks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAllowedPrefix = "checks.allowed:";
constexpr std::string_view kFilesPrefix = "checks.files:";
// How far back the target's history is searched for the commit that wrote
// the recorded policy text.
constexpr std::uint64_t kPolicyCommitsLooked = 50;

struct HandRuns {
  std::set<std::pair<std::string, std::string>> running;
};

// The command a click would run: an architecture check is judged without it.
const std::optional<std::string>& clicked_command(const review::CheckJob& job) {
  static const std::optional<std::string> none;
  return job.rule.architecture ? none : job.rule.poll;
}

// The place the leave is kept under: the project, else the checkout, else
// the stream.
std::string project_key(const Engine& engine, std::string_view stream) {
  auto meta = engine.stream_meta(stream);
  if (meta && meta->project) return *meta->project;
  if (meta && meta->repo) return "repo:" + *meta->repo;
  return "stream:" + std::string(stream);
}

// A file of the checkout that the command names, and the digest of what it
// holds: the leave covers it, so that a script the agent rewrote after the
// user allowed `sh ci.sh` is asked about again.
struct RunFile {
  std::string path;  // in the checkout, with forward slashes
  std::string digest;
};

// How much of a named file its digest reads; past that, its size and its
// first bytes stand for it. A script is far smaller.
constexpr std::size_t kRunFileBytes = 16u << 20;
// How many of a command's words that name what it runs are looked at.
constexpr std::size_t kRunFileWords = 64;

// Interpreters whose first argument that is no option is the file they run.
bool interpreter(std::string_view program) {
  for (std::string_view known : {"sh", "bash", "dash", "zsh", "ksh", "fish", "python", "python2", "python3", "node",
                                 "nodejs", "deno", "bun", "ruby", "perl", "php", "lua", "Rscript", "pwsh", "tclsh"})
    if (program == known) return true;
  // python3.11 and the like
  return program.starts_with("python3.");
}

// The words of the command that name what it runs, read as the shell would
// read it, roughly: in each simple command (between ; & | ( ) ` and line
// ends, quotes removed) the program when it is a path, the file an
// interpreter runs, and the file `source` or `.` reads. Assignments before
// the program and redirections are not what runs; an inline script (-c) or
// a module (-m) names no file.
std::vector<std::string> run_words(std::string_view command) {
  std::vector<std::string> out;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, redirect = false;
  char quote = 0;
  auto end_command = [&] {
    auto lead = [](const std::string& w) {
      const std::string base = fs::path(w).filename().string();
      return w.find('=') != std::string::npos || base == "env" || base == "exec" || base == "command" ||
             base == "time" || base == "nohup";
    };
    std::size_t i = 0;
    while (i < words.size() && lead(words[i])) ++i;
    if (i < words.size()) {
      const std::string& program = words[i];
      const std::string base = fs::path(program).filename().string();
      if (program.find('/') != std::string::npos) out.push_back(program);
      if (program == "source" || program == ".") {
        if (i + 1 < words.size()) out.push_back(words[i + 1]);
      } else if (interpreter(base)) {
        const bool shell = base.ends_with("sh");
        for (std::size_t j = i + 1; j < words.size(); ++j) {
          if (words[j] == "-c" || (!shell && (words[j] == "-m" || words[j] == "-e"))) break;
          if (words[j].starts_with("-")) continue;
          out.push_back(words[j]);
          break;
        }
      }
    }
    words.clear();
  };
  auto end_word = [&] {
    if (in_word && !redirect) words.push_back(word);
    if (in_word) redirect = false;
    word.clear();
    in_word = false;
  };
  for (char c : command) {
    if (quote) {
      if (c == quote) quote = 0;
      else word.push_back(c);
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '<' || c == '>') {
      // A descriptor number before it (2>) is part of the operator.
      if (in_word && word.find_first_not_of("0123456789&") == std::string::npos) {
        word.clear();
        in_word = false;
      }
      end_word();
      redirect = true;
    } else if (std::string_view(";&|()`\r\n").find(c) != std::string_view::npos) {
      end_word();
      end_command();
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  end_word();
  end_command();
  return out;
}

// The digest of the regular file at `path` (links followed), none for
// anything else. Never blocks on a pipe or a device.
std::optional<std::string> file_digest(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes = std::to_string(st.st_size) + '\0';
    const std::size_t head = bytes.size();
    bytes.resize(head + std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kRunFileBytes));
    std::size_t got = head;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    out = model::blake3(model::as_bytes(bytes)).to_hex();
  }
  ::close(fd);
  return out;
}

// The files of `checkout` that the command runs: the run words that, as
// paths, lie in the checkout (outside it the user allowed what they named),
// sorted by path.
std::vector<RunFile> run_files(const std::string& checkout, std::string_view command) {
  std::vector<RunFile> out;
  const fs::path root = fs::path(checkout).lexically_normal();
  auto words = run_words(command);
  if (words.size() > kRunFileWords) words.resize(kRunFileWords);
  for (const std::string& word : words) {
    fs::path p(word);
    fs::path rel = (p.is_absolute() ? p : root / p).lexically_normal().lexically_relative(root);
    if (rel.empty() || rel == "." || *rel.begin() == "..") continue;
    const std::string path = rel.generic_string();
    if (std::any_of(out.begin(), out.end(), [&](const RunFile& f) { return f.path == path; })) continue;
    if (auto digest = file_digest(root / rel)) out.push_back({path, std::move(*digest)});
  }
  std::sort(out.begin(), out.end(), [](const RunFile& a, const RunFile& b) { return a.path < b.path; });
  return out;
}

struct Leave {
  std::string prefix;  // every leave of the project
  std::string key;     // this text from this source, with these files
  std::string files_key;  // what the files held when this text was last allowed
  std::vector<RunFile> files;
};

Result<Leave, CoreError> leave_of(const Engine& engine, std::string_view stream, const review::CheckJob& job,
                                  const model::BranchHead& head) {
  const std::string source = head.personal_policy ? std::string("personal") : "target " + head.target;
  const std::string text = source + '\0' + *clicked_command(job);
  Leave l;
  CV_TRY_ASSIGN(auto checkout, engine.stream_repo(stream));
  if (checkout) l.files = run_files(*checkout, *clicked_command(job));
  // Without files the key is what it always was, so that leaves given
  // before stay.
  std::string hashed = text;
  for (const RunFile& f : l.files) hashed += '\0' + f.path + '\0' + f.digest;
  const std::string project = project_key(engine, stream);
  l.prefix = std::string(kAllowedPrefix) + project + ":";
  l.key = l.prefix + model::blake3(model::as_bytes(hashed)).to_hex();
  l.files_key = std::string(kFilesPrefix) + project + ":" + model::blake3(model::as_bytes(text)).to_hex();
  return l;
}

// The files' digests by path, as the files key keeps them.
std::string files_value(const std::vector<RunFile>& files) {
  nlohmann::json j = nlohmann::json::object();
  for (const RunFile& f : files) j[f.path] = f.digest;
  return j.dump();
}

// The paths whose digest differs between what the files key kept and now.
std::vector<std::string> changed_paths(const std::string& kept, const std::vector<RunFile>& now) {
  auto j = nlohmann::json::parse(kept, nullptr, false);
  if (!j.is_object()) return {};
  std::set<std::string> out;
  for (const RunFile& f : now)
    if (!j.contains(f.path) || j[f.path] != f.digest) out.insert(f.path);
  for (const auto& [path, digest] : j.items())
    if (std::none_of(now.begin(), now.end(), [&](const RunFile& f) { return f.path == path; })) out.insert(path);
  return {out.begin(), out.end()};
}

// The check's name, a line end, the command: what a leave records.
std::string leave_value(const review::CheckJob& job) { return job.rule.name + "\n" + *clicked_command(job); }

HandRuns& runs(const Engine& engine) { return engine.memo<HandRuns>(); }

// The committed file and the target's newest commit that wrote the recorded
// text into it; the file alone when the commit is not found.
void find_commit(const std::string& folder, const std::string& policy, CommandSource& source) {
  auto repo = cv::git::Repo::open(folder);
  if (!repo) return;
  auto committed = committed_policy(*repo, *source.target);
  if (!committed || !*committed) return;
  const std::string& path = (*committed)->path;
  source.file = path;
  cv::git::LogFilter filter;
  filter.path = path;
  filter.max_count = kPolicyCommitsLooked;
  (void)repo->log_each(*source.target, filter, [&](cv::git::LogEntry&& e) {
    auto at = repo->read_file_at(e.sha, path);
    if (!at || !*at || **at != policy) return true;
    source.commit = e.sha;
    source.subject = e.subject;
    source.author = e.author_name;
    return false;
  });
}

}  // namespace

std::string not_allowed_text(std::string_view check, std::string_view command) {
  return fmt::format(
      "the check {} runs a command of the policy, which you have not allowed on this computer yet: `{}`", check,
      command);
}

std::string running_text(std::string_view check) { return fmt::format("the check {} is running already", check); }

Result<bool, CoreError> command_allowed(Engine& engine, std::string_view stream, const review::CheckJob& job,
                                        const std::optional<std::string>& allow) {
  if (!clicked_command(job)) return true;
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  if (!last) return err(CoreError::refused("the branch has no commits yet"));
  CV_TRY_ASSIGN(const Leave leave, leave_of(engine, stream, job, last->head));
  if (allow && *allow == *clicked_command(job)) {
    CV_TRY(engine.store.meta_set(leave.key, leave_value(job)));
    if (!leave.files.empty()) CV_TRY(engine.store.meta_set(leave.files_key, files_value(leave.files)));
    return true;
  }
  CV_TRY_ASSIGN(auto kept, engine.store.meta_get(leave.key));
  return kept.has_value();
}

Result<std::optional<CommandQuestion>, CoreError> command_question(Engine& engine, agent::NamedMutex& lock,
                                                                   std::string_view stream, std::string_view check) {
  CommandQuestion q;
  std::string policy, folder;
  {
    auto held = agent::lock_named(lock);
    CV_TRY_ASSIGN(review::CheckJob job, review::run_check(engine, stream, check));
    if (!clicked_command(job)) return std::optional<CommandQuestion>{};
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    auto last = review::last_branch_head(*s);
    if (!last) return err(CoreError::refused("the branch has no commits yet"));
    const model::BranchHead& head = last->head;
    q.check = job.rule.name;
    q.command = *clicked_command(job);
    q.source.personal = head.personal_policy;
    if (head.personal_policy) {
      auto meta = engine.stream_meta(stream);
      auto dir = meta && meta->project ? personal::folder(engine, *meta->project) : std::nullopt;
      q.source.file = dir ? (*dir / "policy.toml").string() : std::string("policy.toml");
    } else {
      q.source.file = std::string(kPolicyFile);
      q.source.target = head.target;
      policy = head.policy.value_or("");
      CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
      if (repo) folder = *repo;
    }
    CV_TRY_ASSIGN(q.allowed, command_allowed(engine, stream, job, std::nullopt));
    CV_TRY_ASSIGN(const Leave leave, leave_of(engine, stream, job, head));
    for (const RunFile& f : leave.files) q.files.push_back(f.path);
    CV_TRY_ASSIGN(auto kept, engine.store.meta_range(leave.prefix));
    const std::string name_line = job.rule.name + "\n";
    q.changed = !q.allowed && std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
      return k.second.starts_with(name_line) && k.second != leave_value(job);
    });
    if (!q.allowed) {
      CV_TRY_ASSIGN(auto files, engine.store.meta_get(leave.files_key));
      if (files) q.changed_files = changed_paths(*files, leave.files);
    }
  }
  if (!folder.empty()) find_commit(folder, policy, q.source);
  return std::optional<CommandQuestion>(std::move(q));
}

bool hand_running(const Engine& engine, std::string_view stream, std::string_view check) {
  return runs(engine).running.contains({std::string(stream), std::string(check)});
}

bool mark_hand_run(const Engine& engine, std::string_view stream, std::string_view check) {
  return runs(engine).running.emplace(std::string(stream), std::string(check)).second;
}

void end_hand_run(const Engine& engine, std::string_view stream, std::string_view check) {
  runs(engine).running.erase({std::string(stream), std::string(check)});
}

void show_hand_runs(const Engine& engine, std::string_view stream, review::ReviewStatus& status) {
  bool changed = false;
  for (auto& c : status.checks) {
    if (!hand_running(engine, stream, c.name) || c.state == "running") continue;
    // No turn: the program runs it, not the agent (the agent's turn, once
    // the command hands the check over, reads running by itself).
    c.state = "running";
    c.turn.reset();
    changed = true;
    for (auto& g : status.gates)
      if (g.id == "check:" + c.name) {
        g.state = "waiting";
        g.detail = "Running.";
      }
  }
  if (changed)
    status.ready = status.ready && std::all_of(status.gates.begin(), status.gates.end(),
                                               [](const auto& g) { return g.state == "pass"; });
}

}  // namespace cv::core::checks
