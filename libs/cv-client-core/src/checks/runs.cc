#include "cv/core/checks/runs.h"

#include <filesystem>

#include <fmt/format.h>

#include "committed_policy.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/checks/hand_runs.h"
#include "cv/core/checks/poll.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/engine.h"
#include "cv/core/queue/facts.h"
#include "cv/core/queue/resolution.h"
#include "cv/core/readings/architecture_check.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/status.h"
#include "cv/git/repo.h"

namespace cv::core::checks {
namespace {

// The policy a stream of another computer brought matches the one committed
// on its target in this computer's own copy: its poll commands and
// instructions are then the project's, not the other computer's word.
bool policy_matches_target(const std::string& folder, const model::BranchHead& head) {
  auto repo = cv::git::Repo::open(folder);
  if (!repo) return false;
  auto committed = committed_policy(*repo, head.target);
  if (!committed) return false;
  return (*committed ? std::optional<std::string>((*committed)->text) : std::nullopt) == head.policy;
}

void record(const ChecksShared& shared, const std::string& stream, const std::string& name,
            const review::VerdictReport& report, bool& recorded) {
  {
    auto held = agent::lock_named(*shared.lock);
    recorded = review::record_verdict(*shared.engine, stream, name, report, agent::now_ms()).ok();
  }
  if (recorded) shared.sink->stream_changed(stream);
}

std::size_t turns_started(Engine& engine, const std::string& stream) {
  auto s = engine.stream(stream);
  return s ? (*s)->count_of_kind(model::KnownKind::TurnStart) : 0;
}

// What a run with the leave wrote in the checkout (a log, a build) is the
// allowed command's doing, so the leave covers it too; unless the agent, or
// something it left running, could have written there meanwhile.
void keep_what_the_run_left(const ChecksShared& shared, const std::string& stream, const std::string& folder,
                            const review::CheckJob& job, std::size_t turns) {
  if (shared.agents->is_busy(stream) || !shared.agents->background_tasks(stream).empty())
    return;
  auto after = read_content(folder);
  if (!after) return;
  auto held = agent::lock_named(*shared.lock);
  if (turns_started(*shared.engine, stream) != turns) return;
  (void)keep_leave(*shared.engine, stream, job, *after);
}

// A run the program makes itself, marked running until it ends: the mark
// goes with the run's body, when the run ends or when its thread could not
// start and the body is dropped unrun. Every page hears of both.
struct RunMark {
  RunMark(ChecksShared s, std::string st, std::string n) : shared(std::move(s)), stream(std::move(st)), name(std::move(n)) {}
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;
  ChecksShared shared;
  std::string stream, name;
  ~RunMark() {
    {
      auto held = agent::lock_named(*shared.lock);
      end_hand_run(*shared.engine, stream, name);
    }
    shared.sink->stream_changed(stream);
  }
};

}  // namespace

CheckRunKey run_key(std::string_view stream, const review::CheckJob& job) {
  return {std::string(stream), job.rule.name, job.head, job.due_ms};
}

bool StartedRuns::contains(const CheckRunKey& key) {
  auto held = agent::lock_named(lock_);
  return keys_.contains(key);
}

bool StartedRuns::insert(const CheckRunKey& key) {
  auto held = agent::lock_named(lock_);
  return keys_.insert(key).second;
}

void StartedRuns::erase(const CheckRunKey& key) {
  auto held = agent::lock_named(lock_);
  keys_.erase(key);
}

std::vector<WorkItem> due_work(Engine& engine, agent::NamedMutex& lock, std::uint64_t now_ms) {
  std::vector<StreamSummary> summaries;
  model::DeviceId device;
  // Read once for the whole list: each status needs it.
  std::optional<review::HandleHistory> handles;
  {
    auto held = agent::lock_named(lock);
    device = engine.store.device();
    summaries = engine.list_streams();
    if (auto read = review::handle_history(engine.store)) handles = std::move(read).value();
  }
  const review::HandleHistory* read_once = handles ? &*handles : nullptr;
  std::vector<WorkItem> items;
  for (const auto& s : summaries) {
    if (s.landed || s.earlier) continue;
    const bool leased = queue::holds_lease(device, s.id);
    if (!s.own && !leased) continue;
    std::optional<WorkItem> item;
    std::optional<model::BranchHead> foreign_head;
    {
      auto held = agent::lock_named(lock);
      if (!s.own) {
        auto folder = diff::project_checkout(engine, s.id);
        auto jobs = review::queue_due_jobs(engine, s.id, now_ms, read_once);
        auto stream = engine.stream(s.id);
        auto head = stream ? review::last_branch_head(**stream) : std::nullopt;
        if (folder && jobs && !jobs->empty() && head) {
          item = WorkItem{s.id, *folder, std::move(jobs->front())};
          foreign_head = std::move(head->head);
        }
      } else if (s.repo) {
        auto jobs = review::author_due_jobs(engine, s.id, now_ms, read_once);
        if (jobs)
          for (auto& j : *jobs)
            if ((leased || j.rule.run != "queue") && !hand_running(engine, s.id, j.rule.name)) {
              item = WorkItem{s.id, *s.repo, std::move(j)};
              break;
            }
        // A conflict resolution that is due wins over any check.
        if (auto resolution = resolve::due_resolution(engine, s.id)) item = WorkItem{s.id, *s.repo, *resolution};
      }
    }
    if (item && foreign_head && !policy_matches_target(item->folder, *foreign_head)) item.reset();
    if (item) items.push_back(std::move(*item));
  }
  return items;
}

bool folder_ready(const WorkItem& item) {
  if (item.job.own_branch) return true;
  auto repo = cv::git::Repo::open(item.folder);
  if (!repo) return false;
  auto branch = repo->current_branch();
  return branch && *branch && **branch == item.job.branch;
}

Result<void, agent::AgentRunError> run_job(const ChecksShared& shared, const std::string& stream,
                                           const std::string& folder, review::CheckJob job,
                                           const std::function<void()>& polled) {
  if (job.rule.architecture) {
    // Judged here; the engine lock is held only to locate the changes.
    auto judged = judge_architecture(
        [&] {
          auto held = agent::lock_named(*shared.lock);
          return branch_changes(*shared.engine, stream);
        },
        job.rule);
    if (!judged.agent_note) {
      review::VerdictReport report;
      report.verdict = judged.verdict;
      report.summary = judged.summary;
      bool recorded = false;
      record(shared, stream, job.rule.name, report, recorded);
      return Ok{};
    }
    job.note = *judged.agent_note;
  } else if ((job.pending_before || job.by_hand) && job.rule.poll) {
    auto outcome = poll(*shared.engine, *shared.lock, stream, folder, job, shared.poll_limit);
    if (polled) polled();
    if (const auto* report = std::get_if<review::VerdictReport>(&outcome)) {
      bool recorded = false;
      record(shared, stream, job.rule.name, *report, recorded);
      if (recorded) return Ok{};
    } else {
      job.note = std::get<std::string>(outcome);
    }
  }
  auto turn = shared.agents->check_turn(stream, job);
  if (turn) return Ok{};
  if (turn.error().kind() == agent::AgentRunError::Kind::Busy) return err(turn.error());
  agent::TurnOutcome failed;
  failed.stream = stream;
  failed.error = fmt::format("check {} could not run: {}", job.rule.name, turn.error().text());
  shared.sink->turn_finished(failed);
  return err(turn.error());
}

Result<void, agent::AgentRunError> run_by_hand(const ChecksShared& shared, const std::string& stream,
                                               review::CheckJob job, const std::optional<Allow>& allow,
                                               const std::function<void(std::function<void()>)>& start) {
  job.by_hand = true;
  if (!job.rule.architecture && !job.rule.poll) return shared.agents->start_check(stream, std::move(job));
  if (shared.agents->is_busy(stream)) return err(agent::AgentRunError::plain(agent::AgentRunError::Kind::Busy));
  std::string folder;
  {
    auto held = agent::lock_named(*shared.lock);
    if (hand_running(*shared.engine, stream, job.rule.name))
      return err(agent::AgentRunError::core(running_text(job.rule.name)));
    auto repo = shared.engine->stream_repo(stream);
    if (!repo) return err(agent::AgentRunError::core(repo.error().text()));
    if (*repo) folder = **repo;
  }
  // The leave covers what the checkout holds, read without the lock.
  CheckoutContent content;
  if (needs_leave(job)) {
    auto read = read_content(folder);
    if (!read) return err(agent::AgentRunError::core(read.error().text()));
    content = std::move(read).value();
  }
  std::size_t turns = 0;
  {
    auto held = agent::lock_named(*shared.lock);
    // A command the policy brought runs by a click only with the user's
    // leave for exactly that text from that place, on this content.
    auto allowed = command_allowed(*shared.engine, stream, job, allow, content);
    if (!allowed) return err(agent::AgentRunError::core(allowed.error().text()));
    if (!*allowed) return err(agent::AgentRunError::core(not_allowed_text(job.rule.name, *job.rule.poll)));
    if (!mark_hand_run(*shared.engine, stream, job.rule.name))
      return err(agent::AgentRunError::core(running_text(job.rule.name)));
    turns = turns_started(*shared.engine, stream);
  }
  // Every page reads the check as running from now, not once it ends.
  shared.sink->stream_changed(stream);
  auto mark = std::make_shared<RunMark>(shared, stream, job.rule.name);
  start([shared, stream, folder = std::move(folder), job = std::move(job), mark, turns]() mutable {
    (void)run_job(shared, stream, folder, job, [&] {
      if (needs_leave(job)) keep_what_the_run_left(shared, stream, folder, job, turns);
    });
    mark.reset();
  });
  return Ok{};
}

void started(const ChecksShared& shared, const WorkItem& item, const CheckRunKey& key) {
  auto r = run_job(shared, item.stream, item.folder, item.job);
  if (!r && r.error().kind() == agent::AgentRunError::Kind::Busy) shared.started->erase(key);
}

std::vector<CheckRunKey> pass(const ChecksShared& shared, std::uint64_t now_ms,
                              const std::function<void(std::function<void()>)>& start) {
  std::vector<CheckRunKey> out;
  for (auto& item : due_work(*shared.engine, *shared.lock, now_ms)) {
    if (shared.agents->is_busy(item.stream)) continue;
    const CheckRunKey key = run_key(item.stream, item.job);
    if (shared.started->contains(key)) continue;
    if (!folder_ready(item)) continue;
    shared.started->insert(key);
    out.push_back(key);
    // What the program judges or polls itself reads running from now, as a
    // run by hand does, not as a check still to start.
    std::shared_ptr<RunMark> mark;
    if (item.job.rule.architecture || item.job.rule.poll) {
      bool marked = false;
      {
        auto held = agent::lock_named(*shared.lock);
        marked = mark_hand_run(*shared.engine, item.stream, item.job.rule.name);
      }
      if (marked) {
        mark = std::make_shared<RunMark>(shared, item.stream, item.job.rule.name);
        shared.sink->stream_changed(item.stream);
      }
    }
    start([shared, item = std::move(item), key, mark]() mutable {
      started(shared, item, key);
      mark.reset();
    });
  }
  return out;
}

}  // namespace cv::core::checks
