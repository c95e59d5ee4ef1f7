/*
 * Moves streams out of the merge queue and brings them back in. `leave_with_reason` ends a queue
 * step by telling the team server why the stream leaves, then lets `stream_left` turn a departure
 * over a conflict into two records in the local store: a wait and a mark to requeue. `stream_pass`
 * later reads both, voids waits that can no longer end by a landing, and enqueues the marked
 * streams that are ready. The engine lock is taken for short reads and writes and is free while
 * the server is asked.
 */
#include "cv/core/queue/departures.h"

#include "cv/core/agent/agent_engine.h"
#include "cv/core/queue/actions.h"
#include "cv/core/queue/waiting.h"
#include "cv/core/review/status.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::queue {

// The caller holds the engine lock. Returns the ids whose latest departure was newly taken over
// here. The value stored under "adopted:" plus the id names the departure already handled, so a
// wait that was cleared since does not come back from the same departure, while a later one is
// taken up.
std::vector<std::string> stream_left(Engine& engine) {
  std::vector<std::string> adopted;
  for (const auto& summary : engine.list_streams()) {
    if (summary.landed) continue;
    auto found = engine.stream(summary.id);
    if (!found || !lib::authored_by(**found, engine.store, engine.account)) continue;
    auto last = review::left_queue(**found);
    if (!last || last->first.action != "left" || !last->first.conflict) continue;
    const std::string key = "adopted:" + summary.id;
    auto seen = engine.store.meta_get(key);
    if (seen && *seen == last->second) continue;
    if (!resolve::keep_waiting(engine.store, summary.id, *last->first.conflict)) continue;
    if (!resolve::set_requeue(engine.store, summary.id, true)) continue;
    // Written last: if storing the wait or the mark fails, the departure stays unadopted and the
    // next call tries it again.
    if (!engine.store.meta_set(key, last->second)) continue;
    adopted.push_back(summary.id);
  }
  return adopted;
}

Result<QueueStep, sync::SyncError> leave_with_reason(const QueueContext& context, std::string reason,
                                                     const std::optional<resolve::Waiting>& conflict) {
  // The server hears of it first. When that fails the step returns here, with the candidate still
  // in place.
  CV_TRY(send(context.server, context.stream, {QueueAction::Leave{reason, conflict}}));
  drop_candidate(context.facts);
  CV_TRY(context.services.share_stream(context.stream));
  if (!context.facts.foreign) {
    auto guard = platform::lock_named(context.access.lock);
    (void)stream_left(context.access.engine);
  }
  return QueueStep{QueueStep::Left{std::move(reason)}};
}

namespace {

// The streams authored here, with the lock held.
template <class Fn>
void each_own(Engine& engine, Fn&& fn) {
  for (const auto& summary : engine.list_streams()) {
    auto found = engine.stream(summary.id);
    if (!found || !lib::authored_by(**found, engine.store, engine.account)) continue;
    fn(summary, **found);
  }
}

// Phase 1: a wait on a stream ahead that left without landing is void.
void drop_orphaned_waits(EngineAccess access) {
  // The pairs are copied out under the lock because `listing` takes that lock itself and waits on
  // the server.
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    auto guard = platform::lock_named(access.lock);
    each_own(access.engine, [&](const StreamSummary& summary, const log::Stream&) {
      if (!resolve::requeue(access.engine.store, summary.id)) return;
      auto wait = resolve::waiting(access.engine.store, summary.id);
      if (wait && wait->with_stream) pairs.emplace_back(summary.id, *wait->with_stream);
    });
  }
  for (const auto& [stream, other] : pairs) {
    auto listed = listing(access, stream);
    // Without a listing nothing is known about the other stream, so the wait stands.
    if (!listed) continue;
    bool still_queued = false;
    for (const auto& entry : listed->entries) still_queued = still_queued || entry.stream == other;
    if (still_queued) continue;
    auto guard = platform::lock_named(access.lock);
    auto found = access.engine.stream(other);
    // Landed: whether the branch still conflicts with the moved target is
    // the resolution's to find out.
    if (found && track::landed(**found)) continue;
    (void)resolve::clear_waiting(access.engine.store, stream);
  }
}

}  // namespace

std::vector<std::string> stream_pass(EngineAccess access, const QueueServices& services) {
  drop_orphaned_waits(access);

  std::vector<std::string> ready;
  {
    auto guard = platform::lock_named(access.lock);
    Engine& engine = access.engine;
    const std::uint64_t now = agent::now_ms();
    // Read once for the whole list: each status needs it.
    auto read = review::handle_history(engine.store);
    const review::HandleHistory* handles = read ? &*read : nullptr;
    each_own(engine, [&](const StreamSummary& summary, const log::Stream& stream) {
      if (!resolve::requeue(engine.store, summary.id)) return;
      if (summary.landed) {
        (void)resolve::set_requeue(engine.store, summary.id, false);
        return;
      }
      const bool queued = review::queue_view(stream).first.has_value();
      auto status = review::review_status(engine, summary.id, now, handles);
      if (!status || !status->ready || queued || resolve::waiting(engine.store, summary.id)) return;
      ready.push_back(summary.id);
    });
  }
  std::vector<std::string> joined;
  for (const auto& stream : ready) {
    // A stream that could not be enqueued keeps its mark, so a later pass tries it again.
    if (!enqueue(access, services, stream)) continue;
    auto guard = platform::lock_named(access.lock);
    (void)resolve::set_requeue(access.engine.store, stream, false);
    joined.push_back(stream);
  }
  return joined;
}

}  // namespace cv::core::queue
