// The records of one stream's event exchange with the team server: the
// state reply (the server's count per device), the push body and reply,
// and the pull reply whose events carry their wire form flattened beside
// the server's sequence number. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cv/model/wire.h"
#include "cv/sync/wire/read.h"

namespace cv::sync {

enum class RejectCode {
  Gap, Fork, BadPrev, PayloadMismatch, WrongStream, WrongDevice, WrongAuthor, ServerOnly, Malformed
};
// "gap", "fork", ...: the wire texts.
std::string_view reject_wire_text(RejectCode code);
// "Gap", "BadPrev", ...: the names a refused push reports.
std::string_view reject_name(RejectCode code);

struct StreamState {
  std::uint64_t head = 0;
  std::map<std::string, std::uint64_t> devices;  // device id text -> events held
  friend bool operator==(const StreamState&, const StreamState&) = default;
};

struct Accepted {
  std::string id;
  std::uint64_t server_seq = 0;
  friend bool operator==(const Accepted&, const Accepted&) = default;
};

struct Rejected {
  std::string id;
  RejectCode code = RejectCode::Gap;
  std::string message;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

struct PushResponse {
  std::vector<Accepted> accepted;
  std::vector<std::string> duplicates;
  std::vector<Rejected> rejected;
  friend bool operator==(const PushResponse&, const PushResponse&) = default;
};

// One pulled event.
struct ServerEvent {
  std::uint64_t server_seq = 0;
  model::WireEvent event;
  friend bool operator==(const ServerEvent&, const ServerEvent&) = default;
};

struct PullResponse {
  std::vector<ServerEvent> events;
  std::uint64_t head = 0;
  friend bool operator==(const PullResponse&, const PullResponse&) = default;
};

// The push body: {"events": [{"header": ..., "payload": ... or null}, ...]},
// indented by two spaces.
std::string push_request_body(const std::vector<model::WireEvent>& events);

// The text of a refused push: "BadPrev: " and the server's message.
std::string rejected_text(const Rejected& rejected);

bool read(Reader& r, RejectCode& out);
bool read(Reader& r, StreamState& out);
bool read(Reader& r, Accepted& out);
bool read(Reader& r, Rejected& out);
bool read(Reader& r, PushResponse& out);
bool read(Reader& r, ServerEvent& out);
bool read(Reader& r, PullResponse& out);

}  // namespace cv::sync
