#include "cv/core/checks/hand_runs.h"

#include <algorithm>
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
#include "cv/git/runner.h"
#include "cv/model/bytes.h"

namespace cv::core::checks {
namespace {

constexpr std::string_view kAllowedPrefix = "checks.allowed:";
// Leaves given before they covered the checkout's content are kept under
// the same prefix and match no content, so each is asked for once more.
constexpr std::string_view kContentPrefix = "checks.content:";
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

struct Leave {
  std::string prefix;       // every leave of the project
  std::string key;          // this text from this source, on this content
  std::string content_key;  // the content this text was last allowed on
};

Leave leave_of(const Engine& engine, std::string_view stream, const review::CheckJob& job,
               const model::BranchHead& head, const CheckoutContent& content) {
  const std::string source = head.personal_policy ? std::string("personal") : "target " + head.target;
  const std::string text = source + '\0' + *clicked_command(job);
  const std::string project = project_key(engine, stream);
  Leave l;
  l.prefix = std::string(kAllowedPrefix) + project + ":";
  l.key = l.prefix + model::blake3(model::as_bytes(text + '\0' + content_digest(content))).to_hex();
  l.content_key = std::string(kContentPrefix) + project + ":" + model::blake3(model::as_bytes(text)).to_hex();
  return l;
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

bool needs_leave(const review::CheckJob& job) { return clicked_command(job).has_value(); }

Result<CheckoutContent, CoreError> read_content(const std::string& checkout) {
  auto content = checkout_content(checkout);
  if (!content) return err(CoreError::refused("the checkout's files could not be read: " + content.error().message()));
  return std::move(content).value();
}

Result<bool, CoreError> command_allowed(Engine& engine, std::string_view stream, const review::CheckJob& job,
                                        const std::optional<Allow>& allow, const CheckoutContent& content) {
  if (!clicked_command(job)) return true;
  if (allow && allow->text == *clicked_command(job) &&
      (!allow->content || *allow->content == content_digest(content))) {
    CV_TRY(keep_leave(engine, stream, job, content));
    return true;
  }
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  if (!last) return err(CoreError::refused("the branch has no commits yet"));
  const Leave leave = leave_of(engine, stream, job, last->head, content);
  CV_TRY_ASSIGN(auto kept, engine.store.meta_get(leave.key));
  return kept.has_value();
}

Result<void, CoreError> keep_leave(Engine& engine, std::string_view stream, const review::CheckJob& job,
                                   const CheckoutContent& content) {
  if (!clicked_command(job)) return Ok{};
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  if (!last) return err(CoreError::refused("the branch has no commits yet"));
  const Leave leave = leave_of(engine, stream, job, last->head, content);
  CV_TRY(engine.store.meta_set(leave.key, leave_value(job)));
  // A name that is not UTF-8 is kept replaced, and so reads as changed.
  CV_TRY(engine.store.meta_set(leave.content_key,
                               to_json(content).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return Ok{};
}

Result<std::optional<CommandQuestion>, CoreError> command_question(Engine& engine, agent::NamedMutex& lock,
                                                                   std::string_view stream, std::string_view check) {
  CommandQuestion q;
  std::string policy, folder, checkout;
  review::CheckJob job;
  {
    auto held = agent::lock_named(lock);
    CV_TRY_ASSIGN(job, review::run_check(engine, stream, check));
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
    }
    CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
    if (repo) checkout = *repo;
    if (!head.personal_policy) folder = checkout;
  }
  // The checkout is read without the lock: a large one takes a while.
  CV_TRY_ASSIGN(const CheckoutContent content, read_content(checkout));
  q.head = content.head;
  q.content = content_digest(content);
  // A file's name need not be UTF-8; the question's text is.
  for (const auto& [path, digest] : content.files)
    if (!git_file(path)) q.files.push_back(cv::git::lossy(path));
  std::optional<CheckoutContent> before;
  {
    auto held = agent::lock_named(lock);
    CV_TRY_ASSIGN(q.allowed, command_allowed(engine, stream, job, std::nullopt, content));
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    auto last = review::last_branch_head(*s);
    if (!last) return err(CoreError::refused("the branch has no commits yet"));
    const Leave leave = leave_of(engine, stream, job, last->head, content);
    CV_TRY_ASSIGN(auto kept, engine.store.meta_range(leave.prefix));
    const std::string name_line = job.rule.name + "\n";
    q.changed = !q.allowed && std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
      return k.second.starts_with(name_line) && k.second != leave_value(job);
    });
    if (!q.allowed) {
      CV_TRY_ASSIGN(auto was, engine.store.meta_get(leave.content_key));
      if (was) before = content_from_json(nlohmann::json::parse(*was, nullptr, false));
    }
  }
  if (before)
    for (const std::string& path : changed_paths(checkout, *before, content))
      q.changed_files.push_back(cv::git::lossy(path));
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
