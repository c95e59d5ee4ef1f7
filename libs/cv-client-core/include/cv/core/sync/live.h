// The "sync-live" thread: while a team server is configured it keeps the
// live WebSocket open, subscribes this computer's shared streams (each once
// per connection, new ones as they appear) and wakes the "sync" thread on
// every "changed", and when a connection is lost (the server may be gone,
// which the pass then tells at once). A failed attempt waits 2, 4, 8, 16, 32, then 60 s; a
// connection that broke before it lived 10 s or brought a message counts
// as failed, so a server that drops every upgrade is not hammered. A new
// sign-in or server makes it reconnect at once. Time and sleeping come
// through a LivePacer, the socket through a sync::LiveConnector.
#pragma once

#include <memory>

#include "cv/core/sync/threads.h"
#include "cv/sync/live.h"

namespace cv::core::sync_pass {

inline constexpr Duration kLiveFirstBackOff = std::chrono::seconds(2);
inline constexpr Duration kLiveNoServerWait = std::chrono::seconds(10);
inline constexpr Duration kLiveSteadyLife = std::chrono::seconds(10);

class LivePacer {
 public:
  virtual ~LivePacer() = default;
  virtual Instant now() = 0;
  // False ends the loop (tests only; the real one sleeps and goes on).
  virtual bool sleep(Duration d) = 0;
};

std::shared_ptr<LivePacer> real_live_pacer();

struct LiveShared {
  Shared shared;
  WakeSender wake;
  std::shared_ptr<sync::LiveConnector> connector;
  std::shared_ptr<LivePacer> pacer;
};

// The back-off after `current`: doubled while under 31 s, else 60 s.
Duration next_back_off(Duration current);

// Runs until the pacer says stop (the real one never does).
void live_loop(LiveShared live);

}  // namespace cv::core::sync_pass
