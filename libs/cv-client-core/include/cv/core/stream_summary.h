// StreamSummary and Wait: one stream as every list shows it, and one thing it
// waits for. Built by Engine::summarize_stream; plain value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv::core {

struct Wait {
  std::string kind;
  std::uint64_t count = 0;
  std::optional<std::string> detail;
  bool operator==(const Wait&) const = default;
};

// Fields in the order of their JSON keys (id, title, project, repo,
// eventCount, updatedMs, own, branch, target, landed, landWhenReady,
// branchGone, hidden, review, checkout, lastResultMs, lastPeerMs, createdMs,
// continues, steps, earlier, unlinked, waits, landedMs).
struct StreamSummary {
  std::string id;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> repo;
  std::uint64_t event_count = 0;
  std::uint64_t updated_ms = 0;
  bool own = false;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  bool landed = false;
  bool land_when_ready = false;
  bool branch_gone = false;
  bool hidden = false;
  std::optional<std::string> review;
  std::optional<std::string> checkout;
  std::optional<std::uint64_t> last_result_ms;
  std::optional<std::uint64_t> last_peer_ms;
  std::uint64_t created_ms = 0;
  std::optional<std::string> continues;
  std::vector<std::string> steps;
  bool earlier = false;
  std::vector<std::string> unlinked;
  std::vector<Wait> waits;
  // When it landed (the landing's own time, not a later event's); none
  // while it has not.
  std::optional<std::uint64_t> landed_ms;
  // An own stream made on another computer of the account: that device's
  // id, whose checkout the stream's work goes to. Serialized as
  // "elsewhere" only when set.
  std::optional<std::string> elsewhere;
  // Never serialized: orders the members of a chain of steps.
  std::optional<std::uint64_t> took_branch_ms;

  bool operator==(const StreamSummary&) const = default;
};

}  // namespace cv::core
