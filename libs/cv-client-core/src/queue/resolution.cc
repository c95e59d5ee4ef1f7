/*
 * Decides when a stream's conflicts are due for its agent, and settles the outcome after the
 * agent's turn. resolve_conflicts builds the job from the last recorded branch head,
 * due_resolution holds it back until the waiting record's conditions are met, and resolve_turn
 * checks the reported result against the repository. The waiting record in the store ties them
 * together: a job is due only while it exists, and resolve_turn clears it.
 */
#include "cv/core/queue/resolution.h"

#include "cv/core/agent/agent_engine.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/queue/waiting.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/status.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/git/in_progress.h"
#include "cv/git/replay.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::resolve {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// No recorded folder and a folder that does not open give the same empty answer, so callers treat
// both as having no repository here.
std::optional<cv::git::Repo> stream_repository(Engine& engine, std::string_view stream) {
  auto meta = engine.stream_meta(stream);
  if (!meta || !meta->repo) return std::nullopt;
  auto repo = cv::git::Repo::open(*meta->repo);
  if (!repo) return std::nullopt;
  return std::move(repo).value();
}

bool authored_here(Engine& engine, std::string_view stream) {
  auto found = engine.stream(stream);
  return found && lib::authored_by(**found, engine.store, engine.account);
}

// What in the repository contradicts a resolution; none when nothing does
// or git cannot tell.
std::optional<std::string> problem(const cv::git::Repo& repo, const review::CheckJob& job) {
  if (auto op = repo.in_progress(); op && *op) {
    return "a " + std::string(cv::git::in_progress_text(**op)) + " is still in progress";
  }
  auto target = repo.rev_parse_verify(job.target);
  if (!target || !*target) return std::nullopt;
  auto fork = repo.merge_base(job.target, "HEAD");
  if (!fork || !*fork) return std::nullopt;
  // The merge base is the target's tip only when HEAD contains that tip. With the target at T and
  // HEAD built on an older F, the base is F and the branch is reported.
  if ((*fork)->str() != (*target)->str()) return "the branch is not on top of " + job.target;
  // Reached only when HEAD contains the target, so the range holds the branch's own changes alone.
  auto markers = repo.whitespace_check(job.target, "HEAD");
  if (markers && !markers->empty()) return diff::conflict_note(*markers);
  return std::nullopt;
}

}  // namespace

Result<review::CheckJob, CoreError> resolve_conflicts(Engine& engine, std::string_view stream,
                                                      const std::vector<std::string>& files) {
  auto found = engine.stream(stream);
  if (!found) return cv::err(found.error());
  auto last = review::last_branch_head(**found);
  if (!last) return cv::err(CoreError::refused("the branch has no commits yet"));
  review::CheckJob job;
  job.rule.name = "conflicts";
  job.rule.run = "resolve";
  job.rule.required = false;
  job.rule.fix = true;
  // The recorded head, not whatever the checkout has now; due_resolution replays this same commit.
  job.head = last->head.head;
  job.branch = last->head.branch;
  job.target = last->head.target;
  if (!files.empty()) job.note = "It conflicts in " + joined(files) + ".";
  return job;
}

std::optional<review::CheckJob> due_resolution(Engine& engine, std::string_view stream) {
  auto wait = waiting(engine.store, stream);
  if (!wait) return std::nullopt;
  auto job = resolve_conflicts(engine, stream, wait->files);
  if (!job) return std::nullopt;
  // Without a target_was there is no move of the target to wait for, so the job is due at once.
  if (!wait->target_was) return std::move(job).value();
  if (!authored_here(engine, stream)) return std::nullopt;
  auto repo = stream_repository(engine, stream);
  if (!repo) return std::nullopt;
  auto target = repo->rev_parse_verify(job->target);
  if (!target || !*target) return std::nullopt;
  // The target still stands at target_was: the record is kept and a later call looks again.
  if ((*target)->str() == *wait->target_was) return std::nullopt;
  // The stream ahead landed: only a branch that still conflicts needs its agent.
  auto fork = repo->merge_base(job->target, job->head);
  if (!fork || !*fork) return std::move(job).value();
  // Tries the commits from the fork to the recorded head on the target's new tip. A replay that
  // fails counts like a conflict, so in doubt the agent gets the job and the record is kept.
  auto replayed = cv::git::queue::replay_with_defaults(*repo, (*fork)->str(), job->head, (*target)->str());
  if (!replayed || std::holds_alternative<cv::git::ReplayOutcome::Conflict>(replayed->value)) {
    return std::move(job).value();
  }
  (void)clear_waiting(engine.store, stream);
  // Nothing is left to resolve. If the clearing failed, the record is still there and the next
  // call replays again.
  return std::nullopt;
}

Result<void, CoreError> resolve_turn(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                     const review::CheckJob& job, const std::optional<std::string>& turn) {
  std::optional<std::string> folder;
  {
    auto guard = platform::lock_named(lock);
    if (auto cleared = clear_waiting(engine.store, stream); !cleared) return cv::err(CoreError(cleared.error()));
    if (!authored_here(engine, stream)) {
      return cv::err(CoreError::refused("this stream is driven from its author's machine; follow along, comment and chat here"));
    }
    const std::uint64_t now = agent::now_ms();
    CV_TRY_ASSIGN(review::ReviewStatus status, review::review_status(engine, stream, now));
    // With a turn given, only a pass from that turn counts, so an older one cannot stand for it.
    const bool resolved = status.resolution && status.resolution->state == "pass" &&
                          (!turn || status.resolution->turn == turn);
    std::optional<std::string> found;
    if (auto repo = stream_repository(engine, stream)) {
      folder = repo->root.string();
      found = problem(*repo, job);
    }
    // No pass drops the requeue mark and seals nothing; a pass the repository contradicts drops
    // the mark and seals a failure; an uncontradicted pass leaves the mark as it is.
    if (!resolved || found) {
      if (auto cleared = set_requeue(engine.store, stream, false); !cleared) return cv::err(CoreError(cleared.error()));
      if (resolved) {
        // resolved within this branch means found holds a text, so it can be dereferenced.
        model::GateResult verdict{"conflicts", job.head, "fail",
                                  "Its agent reported the conflicts resolved, but " + *found + "; it needs you.",
                                  std::nullopt, std::nullopt, turn, false};
        CV_TRY(engine.seal(stream, verdict, id::new_txn(), now));
      }
    }
  }
  // Called after the guard's scope has closed, since the call is given the lock itself. With no
  // repository here there is no folder to look at.
  if (folder) CV_TRY(track::watch_checkout(engine, lock, *folder, agent::now_ms()));
  return {};
}

}  // namespace cv::core::resolve
