// Land when ready: the author's wish that a stream lands once its review is
// ready, recorded as LandIntent events, and the "land" thread's steps that
// carry it out (into the merge queue, onto the target, a rebase first, or the
// landing skill's turn), recording "stuck" with the reason when a person must
// act and "resumed" when the stream moves again. An unreachable server is
// retried with a growing wait and a note that says when.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/core_error.h"
#include "cv/core/queue/services.h"
#include "cv/core/review/check_job.h"
#include "cv/core/review/status.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::land {

// Seals a LandIntent of `state` that keeps the current intent's target,
// queue and switch-after; a failed seal is dropped. Engine lock held.
void record_intent(Engine& engine, std::string_view stream, const review::LandIntentView& current,
                   std::string_view state, std::optional<std::string> reason);

}  // namespace cv::core::land

namespace cv::core::autoland {

// Turns the wish on or off; with the engine lock held by the caller.
Result<void, CoreError> land_when_ready(Engine& engine, std::string_view stream, bool on, bool switch_after);

// What the land thread needs of the agent engine.
class LandAgents {
 public:
  virtual ~LandAgents() = default;
  virtual bool is_busy(const std::string& stream) = 0;
  // False when the agent refused the job (it was busy).
  virtual bool start_check(const std::string& stream, review::CheckJob job) = 0;
};

struct LandAttempt {
  std::string fingerprint;
  std::chrono::steady_clock::time_point since;
  std::chrono::milliseconds wait{0};
  // The attempt started the agent's landing turn: the head that turn moves
  // is no change, and the wait runs from when the turn was last seen at work.
  bool landing_turn = false;
};
using Attempts = std::map<std::string, LandAttempt>;

struct LandStep {
  enum class Kind { Acted, InHand, Quiet, Stuck, Unreachable };
  Kind kind = Kind::Quiet;
  std::string text;  // Stuck and Unreachable
};

inline constexpr std::chrono::seconds kBaseWait{60};
inline constexpr std::chrono::seconds kLongestWait{600};
// The longest wait is this many base waits, whatever the base wait is.
inline constexpr int kLongestWaits = static_cast<int>(kLongestWait / kBaseWait);

// The clock the waits are measured on; tests step it by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct LandShared {
  Engine* engine = nullptr;
  agent::NamedMutex* lock = nullptr;
  LandAgents* agents = nullptr;
  Clock now = [] { return std::chrono::steady_clock::now(); };
  // What joining the merge queue needs of the program (fetch, share).
  queue::QueueServices queue;
  // How long a stream is left alone while its fingerprint stays the same;
  // repeated unreachable servers double it up to kLongestWaits times it.
  std::chrono::milliseconds base_wait = kBaseWait;
};

// One pass over the streams whose wish is on; the ids of those that changed.
std::vector<std::string> pass(const LandShared& shared, Attempts& attempts);
// One stream's step; whether it changed. `handles`: the handle history the
// pass read once for all its streams; none: the step reads it.
bool step(const LandShared& shared, const std::string& stream, const review::LandIntentView& intent,
          Attempts& attempts, const review::HandleHistory* handles = nullptr);

// `names`: the stream's branch and target, kept as they are (below).
LandStep outcome_of_error(const CoreError& error, const std::vector<std::string>& names = {});
// "review: " dropped, the first character upper-cased, a final "." added
// unless the text ends with ".", "!" or "?". A text that starts with one of
// `names` (branch names) keeps its first character: "Main" is not main.
std::string sentence(std::string_view text, const std::vector<std::string>& names = {});

}  // namespace cv::core::autoland
