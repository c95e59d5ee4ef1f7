// The "queue" thread: every pass settles this computer's departures and
// re-joins, then works one queue step for each queued stream it may work
// on (its own always; colleagues' while the user lets it help and a team
// server is set up), reporting every stream whose queue state changed. A
// pass, then up to 10 seconds waiting for a wake-up, passes at least a
// second apart; the thread ends when every sender is gone.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/engine.h"
#include "cv/core/queue/services.h"
#include "cv/core/queue/step.h"
#include "cv/core/wait_until.h"
#include "cv/platform/result.h"

namespace cv::core::queue {

inline constexpr std::chrono::seconds kQueueWait{10};
inline constexpr std::chrono::seconds kQueueGap{1};

// Where the thread reports; called without the engine lock held.
class QueueSink {
 public:
  virtual ~QueueSink() = default;
  virtual void stream_changed(std::string_view stream) = 0;
};

struct QueueShared {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<agent::NamedMutex> lock;
  std::shared_ptr<QueueSink> sink;
  QueueServices services;
};

// Whether this computer helps with colleagues' queued streams ("queue_help_off"
// absent; a key that cannot be read counts as absent). With the engine lock.
bool helps(store::Store& store);
Result<void, store::StoreError> set_helps(store::Store& store, bool on);

// One step for one stream: the note, the transition, or the error.
Result<QueueStep, sync::SyncError> queue_pass(EngineAccess access, const QueueServices& services,
                                              std::string_view stream);

// One whole pass; failures are dropped, the next pass tries again.
void pass(const QueueShared& shared);

// The thread's body; its waits and floor run on `clock`.
void queue_loop(QueueShared shared, WakeReceiver wake, WaitClock& clock = steady_wait_clock());

// Starts the thread and returns the sender that wakes it; fails "spawn
// queue thread" when the thread cannot start.
Result<WakeSender, std::string> spawn(QueueShared shared);

}  // namespace cv::core::queue
