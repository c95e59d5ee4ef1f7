/*
 * Each report is emitted to the pages and, where other work depends on it, passed on to workers
 * and to the agent engine's reactions. Workers are reached through cells that may still be empty,
 * so every use checks the cell first. The last sync status is the one report kept here, behind its
 * own lock.
 */
#include "frame/app_events.h"

namespace cv::desktop {

AppEvents::AppEvents(std::shared_ptr<AppHandle> app)
    : app_(std::move(app)), status_("status lock", sync_state::Local{}) {}

void AppEvents::wake(const OnceCell<Wake>& cell) {
  if (const Wake* w = cell.get()) w->send(std::monostate{});
}

#if CV_DESKTOP_WITH_ENGINE
void AppEvents::wake(const OnceCell<core::WakeSender>& cell) {
  if (const auto* w = cell.get()) w->wake();
}
#endif

// The agents' reaction is called directly on the reporting thread, after the wake-ups, whereas the
// workers are merely signalled.
void AppEvents::stream_changed(std::string_view stream) {
  app_->emit("stream-changed", Json{{"stream", stream}});
  if (const auto* n = notices.get()) n->send(std::string(stream));
  wake(sync);
  wake(checks);
  wake(queue);
  wake(land);
  if (const auto* a = agents.get()) (*a)->pick_up_requests(stream);
}

void AppEvents::agent_delta(const AgentDelta& delta) { app_->emit("agent-delta", to_json(delta)); }

void AppEvents::permission_request(const PermissionView& view) {
  app_->emit("permission-request", to_json(view));
}

void AppEvents::permission_closed(std::string_view id) {
  app_->emit("permission-closed", Json{{"id", id}});
}

// Wakes the watch worker but neither queue nor land: the stream's next prompt is started through
// run_queued instead. Teammates' requests are picked up before that call.
void AppEvents::turn_finished(const TurnOutcome& outcome) {
  app_->emit("turn-finished", to_json(outcome));
  wake(sync);
  wake(watch);
  wake(checks);
  if (const auto* a = agents.get()) {
    (*a)->pick_up_requests(outcome.stream);
    (*a)->run_queued(outcome.stream);
  }
}

void AppEvents::session_changed(const Json& session) { app_->emit("session-changed", session); }

// The lock covers just the copy and is released before emitting, so a slow send never blocks
// status(). A reader may therefore see the new status before the pages do.
void AppEvents::sync_status(const SyncStatus& status) {
  {
    auto kept = status_.lock();
    *kept = status;
  }
  app_->emit("sync-status", to_json(status));
}

void AppEvents::workspace_changed(const WorkspaceState& state) {
  app_->emit("workspace-changed", to_json(state));
  // A land that waits for the branch to be checked out goes on at once, and
  // so does a question that waited for it.
  wake(land);
  // A state without a stream still wakes the land worker but has no question to take up.
  if (state.stream)
    if (const auto* a = agents.get()) (*a)->checkout_on_branch(*state.stream);
}

void AppEvents::account_changed(const Json& account) { app_->emit("account-changed", account); }

void AppEvents::agents_changed(const Json& choices) { app_->emit("agents-changed", choices); }

void AppEvents::lists_changed() { app_->emit("lists-changed", Json(nullptr)); }

void AppEvents::checkout_progress(std::string_view stream, std::string_view line) {
  app_->emit("checkout-progress", Json{{"stream", stream}, {"line", line}});
}

// The event's "work" is null when `what` is empty, which is how a page tells the end of the work
// from its start.
void AppEvents::checkout_work(std::string_view workspace, std::string_view stream, std::string_view what) {
  app_->emit("checkout-work",
             Json{{"workspace", workspace}, {"stream", stream}, {"work", what.empty() ? Json(nullptr) : Json(what)}});
}

// The copy is made while the temporary guard still holds the lock, so the caller gets a whole
// status.
SyncStatus AppEvents::status() { return *status_.lock(); }

}  // namespace cv::desktop
