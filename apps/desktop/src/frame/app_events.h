// AppEvents: the desktop program's event sink. It turns the reports of the
// engine, the agent engine and the workers into events pushed to the
// interface, and then wakes the worker threads that must react. Its cells are
// filled once during start-up while reports may already arrive; a report that
// finds a cell empty does without that worker. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "frame/app_handle.h"
#include "frame/channel.h"
#include "records/event_payloads.h"
#include "frame/named_mutex.h"
#include "frame/once_cell.h"
#if CV_DESKTOP_WITH_ENGINE
#include "cv/core/wait_until.h"
#endif

namespace cv::desktop {

// What the event sink asks of the agent engine after a report: it picks up
// teammates' requests for a stream, runs the stream's next queued prompt,
// and takes up a question that waited while the checkout was off the
// stream's branch.
class AgentReactions {
 public:
  virtual ~AgentReactions() = default;
  virtual void pick_up_requests(std::string_view stream) = 0;
  virtual void run_queued(std::string_view stream) = 0;
  virtual void checkout_on_branch(std::string_view stream) = 0;
};

class AppEvents {
 public:
  explicit AppEvents(std::shared_ptr<AppHandle> app);

  // The reports, each emitting its event first.
  void stream_changed(std::string_view stream);
  void agent_delta(const AgentDelta& delta);
  void permission_request(const PermissionView& view);
  void permission_closed(std::string_view id);
  void turn_finished(const TurnOutcome& outcome);
  // The session record is built by the session view of the agent engine.
  void session_changed(const Json& session);
  void sync_status(const SyncStatus& status);
  void workspace_changed(const WorkspaceState& state);
  // "account-changed" with the account now signed in, null when none: every
  // open page reads the account from it, not only the one that changed it.
  void account_changed(const Json& account);
  // "agents-changed" with the agents one can choose after an agent was
  // added, changed or removed.
  void agents_changed(const Json& choices);
  // "lists-changed" after a project, a checkout or a stream was made,
  // forgotten, removed, moved or renamed: every open page reads its lists
  // again, not only the one that made the change.
  void lists_changed();

  // "checkout-progress" for one line of a checkout being made.
  void checkout_progress(std::string_view stream, std::string_view line);
  // "checkout-work" as the program's own git work for `stream` in a
  // checkout starts (what runs) and ends (`what` empty).
  void checkout_work(std::string_view workspace, std::string_view stream, std::string_view what);

  // The last reported sync status (Local until a report), under "status lock".
  SyncStatus status();

  const std::shared_ptr<AppHandle>& app() const { return app_; }

#if CV_DESKTOP_WITH_ENGINE
  // The sync and watch threads' own wake-up channels (the engine library's).
  OnceCell<core::WakeSender> sync;
  OnceCell<core::WakeSender> watch;
#else
  OnceCell<Wake> sync;
  OnceCell<Wake> watch;
#endif
  OnceCell<Wake> checks;
#if CV_DESKTOP_WITH_ENGINE
  // The queue thread's wake-up channel (the engine library's).
  OnceCell<core::WakeSender> queue;
#else
  OnceCell<Wake> queue;
#endif
  OnceCell<Wake> land;
  OnceCell<std::shared_ptr<AgentReactions>> agents;
  OnceCell<Sender<std::string>> notices;

  // Wakes the worker of the cell, if it has one.
  static void wake(const OnceCell<Wake>& cell);
#if CV_DESKTOP_WITH_ENGINE
  static void wake(const OnceCell<core::WakeSender>& cell);
#endif

 private:
  std::shared_ptr<AppHandle> app_;
  NamedMutex<SyncStatus> status_;
};

}  // namespace cv::desktop
