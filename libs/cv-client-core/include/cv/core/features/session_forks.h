// Stopped turns and session forks. A prompt sent again right after its turn
// stopped folds that turn away as a detour of the system's. When the turns
// at the end of the agent's session were undone or folded, the agent's
// conversation goes on from the last good turn in a fork of that session:
// the turn driver asks for the fork point before a turn and records the
// fork it made; session start resumes a pending fork. Engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::detour {

// The session to fork, the last good turn of it and that turn's last
// message, and the events the forked conversation covers.
struct ForkPoint {
  std::string session;
  std::string after_turn;
  std::string message_id;
  model::Frontier through;
  bool operator==(const ForkPoint&) const = default;
};

// The newest SessionForked when no TurnStart came after it (that fork has
// not been used yet); none also when it does not decode.
Result<std::optional<model::SessionForked>, CoreError> pending_fork(const Engine& engine,
                                                                   std::string_view stream);

// None when a fork is pending, when the newest TurnStart has no session,
// when a context summary came after that session's first turn, or when the
// session's last turns are all good or all undone or folded.
Result<std::optional<ForkPoint>, CoreError> fork_point(const Engine& engine, std::string_view stream);

// When `prompt` (trimmed) repeats the prompt of the stream's last turn, that
// turn stopped (cancelled or failed) and it is in no detour yet, folds it
// into a detour by "corvane" whose lesson says so, growing the system's
// detour of the turn before when there is one. Refused for a stream of
// another author ("only the stream's author folds its turns").
Result<void, CoreError> resend_stopped(Engine& engine, std::string_view stream, std::string_view prompt,
                                       std::uint64_t now_ms);

}  // namespace cv::core::detour
