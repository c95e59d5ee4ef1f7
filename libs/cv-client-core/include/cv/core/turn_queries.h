// Records and folds of the turn queries (Engine::last_undoable_turn and the
// rest): which turns ended or were undone, the turn an undo takes back and
// the context meter of the last turn. Pure over a Stream; engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "cv/log/stream.h"
#include "cv/model/commit_records.h"

namespace cv::core {

struct UndoableTurn {
  std::string turn_id;
  std::vector<model::FileChange> changes;  // of this turn, in stream order
  std::optional<std::string> snapshot_before;
  bool operator==(const UndoableTurn&) const = default;
};

// JSON keys contextUsed, contextSize, cost, currency, rateLimit.
struct SessionUsage {
  std::uint64_t context_used = 0;
  std::uint64_t context_size = 0;
  std::optional<double> cost;
  std::optional<std::string> currency;
  // The agent's last rate-limit report; never filled by the engine.
  std::optional<std::string> rate_limit;
  bool operator==(const SessionUsage&) const = default;
};

namespace lib {

// Adds the turn_id of every held, decodable TurnReverted among the events.
void reverted_turns(const log::Stream& stream, const log::Stream::KindRange& events,
                    std::unordered_set<std::string>& out);
// The same for TurnEnd.
void ended_turns(const log::Stream& stream, const log::Stream::KindRange& events,
                 std::unordered_set<std::string>& out);

}  // namespace lib
}  // namespace cv::core
