#include "cv/core/checks/poll.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/review/names.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/utf8_text.h"
#include "cv/model/bytes.h"
#include "cv/model/cbor.h"
#include "cv/platform/outside_json.h"
#include "cv/platform/process.h"
#include "cv/platform/thread.h"

namespace cv::core::checks {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kLook{200};
constexpr std::size_t kReasonChars = 300;

// What is kept of each output: the answer ends standard output and the
// reason starts standard error, so a command that prints gigabytes costs
// this much memory and no more.
constexpr std::size_t kKeptOutputBytes = 64 * 1024;

// The two readers' outputs; shared with reader threads that may outlive the
// run when a leftover process keeps a pipe open.
struct Outputs {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::string out, err;
  int done = 0;
};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Where the last character of `text` starts when its bytes are not all
// there yet; text.size() when it is whole (or no UTF-8 at all).
std::size_t whole_chars(std::string_view text) {
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? text.size() - back : text.size();
  }
  return text.size();
}

// Reads a pipe to its end, checking that all of it is UTF-8, and keeps
// standard output's last bytes or standard error's first ones (after its
// leading white space, which the reason trims anyway); the rest is dropped
// as it comes. Empty when the output is not UTF-8.
std::string read_kept(int fd, bool keep_tail) {
  std::string kept, carry;
  bool utf8 = true;
  bool leading = !keep_tail;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view piece(buf, static_cast<std::size_t>(n));
    if (utf8) {
      carry.append(piece);
      const std::size_t cut = whole_chars(carry);
      utf8 = model::cbor::valid_utf8(model::as_bytes(std::string_view(carry).substr(0, cut)));
      carry.erase(0, cut);
    }
    if (leading) {
      while (!piece.empty() && ascii_space(piece.front())) piece.remove_prefix(1);
      leading = piece.empty();
    }
    if (keep_tail) {
      kept.append(piece);
      if (kept.size() > 2 * kKeptOutputBytes) kept.erase(0, kept.size() - kKeptOutputBytes);
    } else if (kept.size() < kKeptOutputBytes) {
      kept.append(piece.substr(0, kKeptOutputBytes - kept.size()));
    }
  }
  if (!utf8 || !carry.empty()) return {};
  if (keep_tail) {
    if (kept.size() > kKeptOutputBytes) kept.erase(0, kept.size() - kKeptOutputBytes);
    std::size_t first = 0;
    while (first < kept.size() && (static_cast<unsigned char>(kept[first]) & 0xC0) == 0x80) ++first;
    kept.erase(0, first);
  } else {
    kept.resize(whole_chars(kept));
  }
  return kept;
}

void read_into(std::shared_ptr<Outputs> o, int fd, bool is_out) {
  std::string text = read_kept(fd, is_out);
  platform::close_fd(fd);
  std::lock_guard g(o->mutex);
  (is_out ? o->out : o->err) = std::move(text);
  ++o->done;
  o->done_cv.notify_all();
}

std::string_view trim_end(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(t.data() - text.data()) + t.size());
}

// Standard error when it says anything, else the last line of standard
// output that is not blank; cut to 300 characters.
std::string failure_reason(const PollRun& run) {
  std::string reason(trim_white_space(run.err));
  if (reason.empty()) {
    std::string_view rest = run.out;
    while (!rest.empty()) {
      const auto nl = rest.rfind('\n', rest.size() - 1);
      std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim_white_space(line).empty()) {
        reason = std::string(trim_white_space(line));
        break;
      }
      if (nl == std::string_view::npos) break;
      rest = rest.substr(0, nl);
    }
  }
  const std::string_view head = first_chars(reason, kReasonChars);
  if (head.size() < reason.size()) return std::string(head) + "\u2026";
  return reason;
}

std::string could_not_answer(const std::string& why) {
  return fmt::format("The check's own script could not answer this time ({}); look yourself.", why);
}

}  // namespace

Result<PollRun, std::string> run_poll(const std::string& poll, const std::string& folder,
                                      const std::vector<std::pair<std::string, std::string>>& env,
                                      std::chrono::milliseconds limit) {
  platform::SpawnOptions opts;
  opts.argv = {"sh", "-c", poll};
  opts.cwd = folder;
  for (const auto& [k, v] : env) opts.env.emplace_back(k, v);
  opts.in = platform::Stdio::Null;
  opts.new_session = true;
  // Nothing the command starts outlives it, nor the program: what is left
  // when it ends, daemons that left its group included, is ended then, and
  // all of it when the program ends by any cause.
  opts.kill_group_with_parent = true;
  auto child = platform::spawn(opts);
  if (!child) return err(fmt::format("could not start `{}`: {}", poll, child.error()));

  auto outputs = std::make_shared<Outputs>();
  try {
    platform::start_thread("poll-out", [outputs, fd = child->take_stdout()] { read_into(outputs, fd, true); }).detach();
    platform::start_thread("poll-err", [outputs, fd = child->take_stderr()] { read_into(outputs, fd, false); }).detach();
  } catch (const std::system_error& e) {
    child->kill_and_wait();
    return err(fmt::format("could not start `{}`: {}", poll, e.code().message()));
  }

  const auto deadline = Clock::now() + limit;
  const std::string too_slow =
      fmt::format("`{}` did not finish in {} minutes", poll, std::chrono::duration_cast<std::chrono::minutes>(limit).count());
  std::optional<platform::ExitStatus> status;
  while (!status) {
    if (Clock::now() > deadline) {
      child->kill_and_wait();
      return err(too_slow);
    }
    status = child->wait_for(kLook);
  }
  PollRun run;
  run.code = status->code;
  run.signal = status->signal;
  std::unique_lock lock(outputs->mutex);
  if (!outputs->done_cv.wait_until(lock, deadline, [&] { return outputs->done == 2; })) {
    // Something still holds a pipe. What the command started ended with it
    // (its watchdog ends the group and every orphan before the reap), and
    // its group's id may be another process's by now: nothing is signalled,
    // the readers finish by themselves.
    return err(too_slow);
  }
  run.out = std::move(outputs->out);
  run.err = std::move(outputs->err);
  return run;
}

std::optional<Polled> read_polled(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  bool twice = false;
  nlohmann::json::parser_callback_t seen = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) keys.emplace_back();
    else if (event == E::object_end && !keys.empty()) keys.pop_back();
    else if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) twice = true;
    return true;
  };
  auto read = platform::parse_outside_json(text, platform::kMaxJsonDepth, seen);
  const nlohmann::json& j = read.value;
  if (twice || read.too_deep || j.is_discarded() || !j.is_object()) return std::nullopt;
  Polled p;
  auto verdict = j.find("verdict");
  if (verdict == j.end() || !verdict->is_string()) return std::nullopt;
  p.verdict = verdict->get<std::string>();
  auto summary = j.find("summary");
  auto reason = j.find("reason");
  if (summary != j.end() && reason != j.end()) return std::nullopt;
  if (summary == j.end()) summary = reason;
  if (summary != j.end()) {
    if (!summary->is_string()) return std::nullopt;
    p.summary = summary->get<std::string>();
  }
  if (auto url = j.find("url"); url != j.end() && !url->is_null()) {
    if (!url->is_string()) return std::nullopt;
    p.url = url->get<std::string>();
  }
  if (auto m = j.find("recheck_after_minutes"); m != j.end() && !m->is_null()) {
    if (!m->is_number_unsigned()) return std::nullopt;
    p.recheck_after_minutes = m->get<std::uint64_t>();
  }
  return p;
}

std::string no_json(std::string_view poll) { return fmt::format("`{}` did not end with a verdict in JSON", poll); }

PollOutcome judge(const std::string& poll, const review::CheckRule& rule, const Result<PollRun, std::string>& ran) {
  if (!ran) return could_not_answer(ran.error());
  const PollRun& run = *ran;
  if (!run.code || *run.code != 0) {
    const std::string how = run.code ? fmt::format("exit code: {}", *run.code) : fmt::format("signal: {}", run.signal);
    return could_not_answer(fmt::format("`{}` failed ({}): {}", poll, how, failure_reason(run)));
  }
  const std::string_view text = trim_end(run.out);
  std::optional<Polled> answer;
  for (std::size_t at = text.find('{'); at != std::string_view::npos && !answer; at = text.find('{', at + 1))
    answer = read_polled(text.substr(at));
  if (!answer) return could_not_answer(no_json(poll));
  if (answer->verdict != "pass" && answer->verdict != "fail" && answer->verdict != "pending")
    return could_not_answer(
        fmt::format("`{}` reported a verdict that is not pass, fail or pending: {}", poll, answer->verdict));
  if (answer->verdict == "fail" && rule.fix)
    return fmt::format(
        "The check's own script looked first and found it failing: {}{} Judge that, and fix what the change caused "
        "where the instructions allow; otherwise report the failure.",
        trim_white_space(answer->summary), answer->url ? " (" + *answer->url + ")" : std::string());
  review::VerdictReport report;
  report.verdict = answer->verdict;
  report.summary = answer->summary;
  report.url = answer->url;
  report.recheck_after_minutes = answer->recheck_after_minutes;
  return report;
}

std::optional<std::string> skill_folder(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                        const std::string& folder, const review::CheckRule& rule) {
  if (!rule.skill) return std::nullopt;
  {
    auto held = agent::lock_named(lock);
    if (auto file = personal::skill_file(engine, stream, *rule.skill)) return file->parent_path().string();
  }
  // The repository's own skills folder, under a name that stays inside it.
  if (!skill_name_ok(*rule.skill)) return std::nullopt;
  const std::filesystem::path own = std::filesystem::path(folder) / ".claude" / "skills" / *rule.skill;
  std::error_code ec;
  if (std::filesystem::is_directory(own, ec)) return own.string();
  return std::nullopt;
}

PollOutcome poll(Engine& engine, agent::NamedMutex& lock, std::string_view stream, const std::string& folder,
                 const review::CheckJob& job, std::chrono::milliseconds limit) {
  const std::string& command = *job.rule.poll;
  const auto skill = skill_folder(engine, lock, stream, folder, job.rule);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"CORVANE_CHECK", job.rule.name},  {"CORVANE_HEAD", job.head},   {"CORVANE_BRANCH", job.branch},
      {"CORVANE_TARGET", job.target},    {"CORVANE_SKILL_DIR", skill.value_or("")}};
  return judge(command, job.rule, run_poll(command, folder, env, limit));
}

}  // namespace cv::core::checks
