// Payload records of review and landing: BranchHead, GateResult and
// LandIntent (written here), Queue with its Waiting conflict and Landed
// (written by the team server; read only).
// Plain values; the codecs are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/model/payload.h"

namespace cv::model {

struct BranchHead {
  std::string branch;
  std::string target;
  std::string head;
  std::string base;
  std::string head_tree;
  std::string base_tree;
  std::string fingerprint;  // 64 lower-case hex digits
  std::optional<std::string> policy;
  bool personal_policy = false;  // left out of the map when false
  bool operator==(const BranchHead&) const = default;
};

struct GateResult {
  std::string gate;
  std::string head;
  std::string verdict;  // "pass", "fail", "pending"
  std::string summary;
  std::optional<std::string> url;
  std::optional<std::uint64_t> recheck_ms;
  std::optional<std::string> turn_id;
  bool needs_author = false;  // left out of the map when false
  bool operator==(const GateResult&) const = default;
};

struct LandIntent {
  std::string state;  // "on", "off", "landed", "stuck", "resumed"
  std::string target;
  bool queue = false;
  bool switch_after = false;
  std::optional<std::string> reason;
  std::optional<std::string> sha;
  bool operator==(const LandIntent&) const = default;
};

struct Landed {
  std::string target;
  std::string sha;
  bool operator==(const Landed&) const = default;
};

struct Waiting {
  std::vector<std::string> files;
  std::optional<std::string> target_was;
  std::optional<std::string> with;
  std::optional<std::string> with_stream;
  bool operator==(const Waiting&) const = default;
};

struct Queue {
  std::string action;  // "enqueued", "candidate", "green", "left"
  std::string target;
  std::string head;
  std::optional<std::string> candidate;
  std::optional<std::string> base;
  std::optional<std::string> after;
  std::optional<std::string> branch;
  std::optional<std::string> reason;
  std::optional<std::string> by;
  std::optional<Waiting> conflict;
  bool operator==(const Queue&) const = default;
};

namespace event {
Bytes encode_payload(const BranchHead& record);
Bytes encode_payload(const GateResult& record);
Bytes encode_payload(const LandIntent& record);
extern template Result<BranchHead, HeaderError> decode_payload<BranchHead>(ByteView);
extern template Result<GateResult, HeaderError> decode_payload<GateResult>(ByteView);
extern template Result<LandIntent, HeaderError> decode_payload<LandIntent>(ByteView);
extern template Result<Queue, HeaderError> decode_payload<Queue>(ByteView);
extern template Result<Landed, HeaderError> decode_payload<Landed>(ByteView);
}  // namespace event

}  // namespace cv::model
