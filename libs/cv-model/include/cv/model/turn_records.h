// Payload records that bracket a turn: TurnStart and TurnEnd, with their
// nested ConfigChoice, TurnUsage and the frontier (a list of CursorEntry).
// Written by the turn driver, read by the timeline, context and engine.
// Plain values; the codecs are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/model/ids.h"
#include "cv/model/payload.h"

namespace cv::model {

// The error a turn left open at the program's stop is closed with.
inline constexpr std::string_view kInterruptedTurnError =
    "interrupted: Corvane stopped during this turn";
// How many left-out paths a TurnEnd's `skipped` lists before "… and N more".
inline constexpr std::size_t kMaxSkippedPaths = 20;

struct ConfigChoice {
  std::string id;
  std::string name;
  std::string value;
  std::string label;
  bool operator==(const ConfigChoice&) const = default;
};

// One device's prefix of a stream's events: device_seq 1..seq.
struct CursorEntry {
  std::string device;  // DeviceId as UUID text; compared as text
  std::uint64_t seq = 0;
  bool operator==(const CursorEntry&) const = default;
};
using Frontier = std::vector<CursorEntry>;

// The frontier of per-device event counts: one entry per device with at
// least one event, in ascending order of the device ids.
Frontier make_frontier(std::vector<std::pair<DeviceId, std::uint64_t>> counts);

struct TurnStart {
  std::string turn_id;
  std::string agent;
  std::optional<std::string> agent_version;
  std::optional<std::string> snapshot_before;
  std::vector<ConfigChoice> config;
  std::optional<std::string> session;
  bool resumed = false;
  Frontier context_through;
  std::optional<std::string> head;
  std::optional<std::string> branch;
  bool operator==(const TurnStart&) const = default;
};

struct TurnUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_read_tokens;
  std::optional<std::uint64_t> context_used;
  std::optional<std::uint64_t> context_size;
  std::optional<double> cost;
  std::optional<std::string> currency;
  bool operator==(const TurnUsage&) const = default;
};

struct TurnEnd {
  std::string turn_id;
  std::optional<std::string> snapshot_after;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::vector<std::string> skipped;
  std::optional<TurnUsage> usage;
  std::optional<std::string> last_message_id;
  bool operator==(const TurnEnd&) const = default;
};

// A path the end-of-turn snapshot left out, with git's message when git
// failed on it.
struct SkippedPath {
  std::string path;
  std::optional<std::string> git_error;
};
// The `skipped` texts: the whole-snapshot git failure first, then at most
// 20 paths, then "… and N more".
std::vector<std::string> skipped_texts(const std::optional<std::string>& snapshot_git_error,
                                       const std::vector<SkippedPath>& paths);

namespace event {
Bytes encode_payload(const TurnStart& record);
Bytes encode_payload(const TurnEnd& record);
extern template Result<TurnStart, HeaderError> decode_payload<TurnStart>(ByteView);
extern template Result<TurnEnd, HeaderError> decode_payload<TurnEnd>(ByteView);
}  // namespace event

}  // namespace cv::model
