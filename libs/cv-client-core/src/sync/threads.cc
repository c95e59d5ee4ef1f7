#include "cv/core/sync/threads.h"

#include "cv/core/sync/live.h"

#include <set>
#include <string>
#include <system_error>

#include "cv/core/review/status.h"
#include "cv/platform/thread.h"

namespace cv::core::sync_pass {

namespace {

class ClockPacer final : public Pacer {
 public:
  explicit ClockPacer(WaitClock& clock) : clock_(clock) {}
  Instant now() override { return clock_.now(); }
  bool wait(const WakeReceiver& receiver, Duration timeout, Instant last_pass, Duration min_gap) override {
    return lib::wait_until(receiver, timeout, last_pass, min_gap, clock_);
  }

 private:
  WaitClock& clock_;
};

Status status_after(Shared shared, const std::optional<std::string>& server,
                    const Result<SyncReport, sync::SyncError>& outcome, const SyncReport& partial, SyncSink& sink,
                    const std::set<std::string>& told) {
  if (!server) return Status{};
  auto online = [&](std::string error) {
    std::uint64_t count = 0;
    {
      auto guard = platform::lock_named(shared.lock);
      auto rows = shared.engine.store.shared_streams();
      if (rows) count = rows->size();
    }
    return Status{Status::State::Online, *server, count, std::move(error)};
  };
  if (outcome) {
    for (const auto& id : outcome->changed)
      if (!told.contains(id)) sink.stream_changed(id);
    return online({});
  }
  // What changed before the failure is told all the same.
  for (const auto& id : partial.changed)
    if (!told.contains(id)) sink.stream_changed(id);
  const auto& e = outcome.error();
  switch (e.kind) {
    case sync::SyncError::Kind::NotSetUp: return Status{};
    case sync::SyncError::Kind::SignedOut: return Status{Status::State::SignedOut, *server, 0, e.text};
    // The server answered, refusing one stream or one step: it is not away,
    // and the pass went on with the rest.
    case sync::SyncError::Kind::Refused: return online(e.to_string());
    case sync::SyncError::Kind::Held: {
      Status held = online(e.text);
      held.held = true;
      return held;
    }
    default: return Status{Status::State::Offline, *server, 0, e.to_string()};
  }
}

}  // namespace

std::shared_ptr<Pacer> clock_pacer(WaitClock& clock) { return std::make_shared<ClockPacer>(clock); }

std::shared_ptr<Pacer> real_pacer() { return clock_pacer(steady_wait_clock()); }

Duration next_wait(const Status& status, Duration current, bool unreachable) {
  switch (status.state) {
    case Status::State::Local:
    case Status::State::Online: return kQuietWait;
    case Status::State::SignedOut: return kSignedOutWait;
    case Status::State::Offline: break;
  }
  if (current < std::chrono::seconds(1)) return std::chrono::seconds(2);
  return std::min<Duration>(current * 2, unreachable ? kAwayWait : kLongestWait);
}

void run_loop(LoopShared loop, WakeReceiver receiver) {
  Pacer& pacer = *loop.pacer;
  Duration limit = kFirstWait;
  const Instant started = pacer.now();
  // As if a pass had begun 500 ms before, so the first one need not wait for the gap.
  Instant last_pass = started.time_since_epoch() > kMinGap ? started - kMinGap : started;
  while (pacer.wait(receiver, limit, last_pass, kMinGap)) {
    last_pass = pacer.now();
    std::optional<std::string> server;
    {
      auto guard = platform::lock_named(loop.shared.lock);
      auto found = account::team_server(loop.shared.engine);
      if (found && *found) server = (*found)->url;
    }
    SyncReport partial;
    // What the pull changed is told as soon as it is in, not after the mirror step.
    std::set<std::string> told;
    auto tell = [&](const std::string& id) {
      if (told.insert(id).second) loop.sink->stream_changed(id);
    };
    auto outcome = loop.pass ? loop.pass() : sync_all(loop.shared, &partial, tell);
    Status status = status_after(loop.shared, server, outcome, partial, *loop.sink, told);
    bool verdicts_unsure_changed = false;
    {
      auto guard = platform::lock_named(loop.shared.lock);
      // Signed out while the pass ran: what it found of the server is past.
      if (server) {
        auto found = account::team_server(loop.shared.engine);
        if (found && !*found) status = Status{};
      }
      // Only an answer says otherwise: a pass that found no server, or none
      // set up (signed out by hand), leaves it as it was, or signing out
      // would count what the server's sign-out left unknown.
      if (status.state == Status::State::SignedOut || status.state == Status::State::Online)
        verdicts_unsure_changed =
            review::set_signed_out_by_server(loop.shared.engine, status.state == Status::State::SignedOut,
                                             status.server);
    }
    // Whose verdicts count on a shared stream is known here, or no longer.
    if (verdicts_unsure_changed)
      for (const auto& id : shared_held(loop.shared)) loop.sink->stream_changed(id);
    const bool unreachable = !outcome && outcome.error().kind == sync::SyncError::Kind::Unreachable;
    limit = next_wait(status, limit, unreachable);
    loop.sink->sync_status(status);
  }
}

Result<WakeSender, std::string> start(Shared shared, std::shared_ptr<SyncSink> sink,
                                      std::shared_ptr<sync::LiveConnector> live) {
  auto [sender, receiver] = wake_channel();
  LoopShared loop{shared, sink, real_pacer(), {}};
  try {
    platform::start_thread("sync", [loop = std::move(loop), receiver = std::move(receiver)]() mutable {
      run_loop(std::move(loop), std::move(receiver));
    }).detach();
  } catch (const std::system_error&) {
    return cv::err(std::string("spawn sync thread"));
  }
  if (!live) return std::move(sender);
  try {
    platform::start_thread("sync-live", [l = LiveShared{shared, sender, std::move(live), real_live_pacer()},
                                         keep = std::move(sink)]() mutable { live_loop(std::move(l)); })
        .detach();
  } catch (const std::system_error&) {
    return cv::err(std::string("spawn live thread"));
  }
  return std::move(sender);
}

}  // namespace cv::core::sync_pass
