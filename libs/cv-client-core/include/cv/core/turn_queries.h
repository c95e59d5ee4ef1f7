// Records and folds of the turn queries (Engine::last_undoable_turn and the
// rest): which turns ended or were undone, the stream's turns with their
// marks and its live detours, the turn an undo takes back and the context
// meter of the last turn. The one reading of these for the engine, its
// features and the program. Pure over a Stream; engine lock held.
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
  std::optional<std::string> snapshot_after;  // the end's snapshot
  std::optional<std::string> head;            // the checkout's commit at the start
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

// One turn of a stream, in the order of the TurnStart events.
struct TurnRecord {
  std::string turn_id;
  std::string prompt;               // its earliest Prompt that is not a nudge
  std::optional<std::string> stop;  // its latest TurnEnd's error, or "cancelled"
  bool via = false;                 // its Prompt came through another tool
  bool check = false;               // run by a check
  bool finished = false;            // has a TurnEnd
  bool reverted = false;            // has a TurnReverted
};

// A live detour: the last fold of its id, unless a later record of that id
// removed it.
struct DetourRecord {
  std::string detour_id;
  std::vector<std::string> turns;
  std::string lesson;
  std::string by;
  std::optional<std::string> redone_by;  // the turn that did it again
  std::uint64_t at_ms = 0;
  bool from_check = false;
};

namespace lib {

// The stream's turns, one per turn id, in the order of their first
// TurnStart.
std::vector<TurnRecord> stream_turns(const log::Stream& stream);
// The live detours in the order of their earliest turn. The Detour records
// apply in stream order: each drops any earlier detour of its id, and only a
// "fold" naming at least one turn adds it again.
std::vector<DetourRecord> stream_detours(const log::Stream& stream);

// Adds the turn_id of every held, decodable TurnReverted among the events.
void reverted_turns(const log::Stream& stream, const log::Stream::KindRange& events,
                    std::unordered_set<std::string>& out);
// The same for TurnEnd.
void ended_turns(const log::Stream& stream, const log::Stream::KindRange& events,
                 std::unordered_set<std::string>& out);

}  // namespace lib
}  // namespace cv::core
