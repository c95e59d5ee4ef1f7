/*
 * Works the queue for this computer on a thread of its own: spawn starts queue_loop, which repeats
 * pass until its wait says to end. A pass reports changed streams to the sink, lists the queued
 * ones and gives each to queue_pass, which goes through policy, server listing and lease before it
 * calls candidate. Here the named lock is held only for short steps on the engine and is released
 * before the server or the sink is called.
 */
#include "cv/core/queue/loop.h"

#include <system_error>

#include "cv/core/diffs/change_query.h"
#include "cv/core/account/account.h"
#include "cv/core/queue/candidate.h"
#include "cv/core/queue/departures.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/status.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/thread.h"

namespace cv::core::queue {

namespace {

constexpr const char* kHelpOff = "queue_help_off";
constexpr const char* kPolicyFile = ".corvane/policy.toml";

// The queued streams this computer works on, in the stream list's order:
// its own, then (when it helps and a server is set up) colleagues' with a
// checkout of their project here and not under their personal policy.
std::vector<std::string> queued_streams(Engine& engine) {
  std::vector<std::string> own, theirs;
  const bool helping = helps(engine.store);
  auto settings = account::team_server(engine);
  const bool colleagues = helping && settings && *settings;
  for (const auto& summary : engine.list_streams()) {
    if (summary.landed) continue;
    auto found = engine.stream(summary.id);
    // A stream that cannot be read is left out of this pass without a report.
    if (!found || !review::queue_view(**found).first) continue;
    if (lib::authored_by(**found, engine.store, engine.account)) {
      own.push_back(summary.id);
      continue;
    }
    if (!colleagues) continue;
    auto head = review::last_branch_head(**found);
    if (head && head->head.personal_policy) continue;
    if (!diff::project_checkout(engine, summary.id)) continue;
    theirs.push_back(summary.id);
  }
  own.insert(own.end(), theirs.begin(), theirs.end());
  return own;
}

}  // namespace

// The store keeps the refusal, not the consent: no value means this computer helps, and a failed
// read counts the same. So set_helps stores "1" for off and no value for on.
bool helps(store::Store& store) {
  auto value = store.meta_get(kHelpOff);
  return !(value && value->has_value());
}

Result<void, store::StoreError> set_helps(store::Store& store, bool on) {
  return store.meta_set(kHelpOff, on ? std::nullopt : std::optional<std::string_view>("1"));
}

Result<QueueStep, sync::SyncError> queue_pass(EngineAccess access, const QueueServices& services,
                                              std::string_view stream) {
  CV_TRY_ASSIGN(QueueFacts facts, stream_facts(access, stream, services.fetch));
  // queued_streams looked at the personal policy too, but its lock has been released since, so the
  // head is read afresh here.
  if (facts.foreign) {
    std::optional<model::BranchHead> head;
    {
      auto guard = platform::lock_named(access.lock);
      if (auto found = access.engine.stream(stream)) {
        if (auto last = review::last_branch_head(**found)) head = last->head;
      }
    }
    if (head && head->personal_policy) {
      return QueueStep{QueueStep::Note{"it goes by its author's own policy, whose checks only the author's computer runs"}};
    }
    // A helper runs the policy's commands: only the one the target holds,
    // never a text a colleague's event carries.
    auto on_target = facts.checkout.read_file_at(facts.target_ref, kPolicyFile);
    const std::optional<std::string> recorded = head ? head->policy : std::nullopt;
    // Absent on both sides counts as equal, so a project without a policy file can be helped. A
    // policy on one side only, a differing text or a failed read ends in the note.
    if (!on_target || *on_target != recorded) {
      return QueueStep{QueueStep::Note{"its recorded policy is not the one on " + facts.target_ref +
                                       ", so only its author's computer works on it"}};
    }
  }
  CV_TRY_ASSIGN(sync::TeamClient client, server(access));
  CV_TRY_ASSIGN(sync::QueueListing listed, sync::get_json<sync::QueueListing>(client, listing_path(facts)));
  std::vector<sync::QueueEntry> earlier;
  const sync::QueueEntry* entry = nullptr;
  // Walks the listing in its order up to this stream: for C in A, B, C, earlier is A, B and ahead
  // becomes B; for A both stay empty.
  for (const auto& e : listed.entries) {
    if (e.stream == stream) {
      entry = &e;
      break;
    }
    earlier.push_back(e);
  }
  if (!entry) return QueueStep{QueueStep::Idle{}};
  std::optional<sync::QueueEntry> ahead;
  if (!earlier.empty()) ahead = earlier.back();
  // Asked for only once the stream is known to be listed, so one that has left the queue takes no
  // lease.
  CV_TRY_ASSIGN(sync::QueueLease held, lease(access, stream));
  if (!held.mine) {
    const std::string who = held.holder ? *held.holder + "'s computer" : std::string("another computer");
    return QueueStep{QueueStep::Note{who + " works on it in the queue"}};
  }
  // entry points into listed, so the context gets a copy; ahead was copied out of earlier before
  // earlier is moved.
  QueueContext context{access, services, std::move(client), std::move(facts), std::string(stream), *entry,
                       std::move(ahead), std::move(earlier)};
  return candidate(context);
}

void pass(const QueueShared& shared) {
  EngineAccess access{*shared.engine, *shared.lock};
  std::vector<std::string> changed;
  {
    auto guard = platform::lock_named(access.lock);
    changed = stream_left(access.engine);
  }
  for (const auto& s : changed) shared.sink->stream_changed(s);
  for (const auto& s : stream_pass(access, shared.services)) shared.sink->stream_changed(s);
  std::vector<std::string> queued;
  {
    auto guard = platform::lock_named(access.lock);
    queued = queued_streams(access.engine);
  }
  for (const auto& s : queued) {
    // A failed step is dropped here and does not stop the streams after it; the next pass tries
    // again whatever is still queued.
    auto step = queue_pass(access, shared.services, s);
    if (step && step->changed()) shared.sink->stream_changed(s);
  }
}

void queue_loop(QueueShared shared, WakeReceiver wake, WaitClock& clock) {
  for (;;) {
    // Read before the pass, so wait_until is given the time the pass began, not the time it ended.
    const auto started = clock.now();
    pass(shared);
    if (!lib::wait_until(wake, kQueueWait, started, kQueueGap, clock)) return;
  }
}

Result<WakeSender, std::string> spawn(QueueShared shared) {
  auto [sender, receiver] = wake_channel();
  try {
    // Nothing joins the thread, as it is detached. The lambda is mutable because it moves its
    // captures on into queue_loop.
    platform::start_thread("queue", [shared = std::move(shared), receiver = std::move(receiver)]() mutable {
      queue_loop(std::move(shared), std::move(receiver));
    }).detach();
  } catch (const std::system_error&) {
    return err(std::string("spawn queue thread"));
  }
  // A plain return does not move from a structured binding, so the move is spelled out.
  return std::move(sender);
}

}  // namespace cv::core::queue
