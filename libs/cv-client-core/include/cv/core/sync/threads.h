// The "sync" thread: one pass 100 ms after start, again on every wake-up
// (a burst of them makes one pass, passes at least 500 ms apart), otherwise
// after 10 s, 60 s when signed out, or a back-off doubling from 2 s while
// passes fail: up to 4 s while the server does not answer, 60 s otherwise. After each pass the changed streams and the status go
// to the sink. Time and waiting come through a Pacer, so the schedule can
// be run without real sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cv/core/sync/pass.h"
#include "cv/core/wait_until.h"
#include "cv/sync/live.h"

namespace cv::core::sync_pass {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr Duration kFirstWait = std::chrono::milliseconds(100);
inline constexpr Duration kMinGap = std::chrono::milliseconds(500);
inline constexpr Duration kQuietWait = std::chrono::seconds(10);
inline constexpr Duration kSignedOutWait = std::chrono::seconds(60);
inline constexpr Duration kLongestWait = std::chrono::seconds(60);
// While the server cannot be reached, a failed pass is one refused or timed
// out connection: retried this often, its return (and what it says then,
// such as a sign-out) shows within seconds.
inline constexpr Duration kAwayWait = std::chrono::seconds(4);

struct Status {
  enum class State { Local, Online, Offline, SignedOut };
  State state = State::Local;
  std::string server;
  std::uint64_t streams = 0;  // Online: shared streams after the pass
  // Offline: the whole message; SignedOut: the reason; Online: what the
  // server refused in the pass, if anything
  std::string error;
  // Online: `error` is this computer's own hold on a stream, not the server's
  bool held = false;
  bool operator==(const Status&) const = default;
};

class SyncSink {
 public:
  virtual ~SyncSink() = default;
  virtual void stream_changed(std::string_view stream) = 0;
  virtual void sync_status(const Status& status) = 0;
};

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual Instant now() = 0;
  // As lib::wait_until: false once every sender is gone.
  virtual bool wait(const WakeReceiver& receiver, Duration timeout, Instant last_pass, Duration min_gap) = 0;
};

// The clock's time and lib::wait_until on it; `clock` outlives the pacer.
std::shared_ptr<Pacer> clock_pacer(WaitClock& clock);
// The steady clock and lib::wait_until.
std::shared_ptr<Pacer> real_pacer();

struct LoopShared {
  Shared shared;
  std::shared_ptr<SyncSink> sink;
  std::shared_ptr<Pacer> pacer;
  // The pass; sync_all unless a test gives its own.
  std::function<Result<SyncReport, sync::SyncError>()> pass;
};

// The next wait after a pass that ended as `status`, the current one being
// `current`; `unreachable` when it failed because the server did not answer.
Duration next_wait(const Status& status, Duration current, bool unreachable);

// Runs until every sender of the channel is gone.
void run_loop(LoopShared loop, WakeReceiver receiver);

// Starts "sync" with sync_all and the real pacer, and with a connector
// "sync-live" beside it (holding a share of the sink, as "sync" does); the
// sender that wakes "sync". Fails "spawn sync thread" or "spawn live thread".
Result<WakeSender, std::string> start(Shared shared, std::shared_ptr<SyncSink> sink,
                                      std::shared_ptr<sync::LiveConnector> live = nullptr);

}  // namespace cv::core::sync_pass
