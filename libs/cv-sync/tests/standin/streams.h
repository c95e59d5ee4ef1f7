// The stand-in's shared streams, for tests only: events pushed by devices
// (checked in order: malformed, wrong stream, wrong device, server only,
// duplicate or fork, gap, bad previous event, payload mismatch), numbered
// by the server as they are accepted, pulled in pages, the per-device state,
// the listing built from the held StreamMeta payloads, access changes and
// browse, and the live socket (/v1/live, the token in the query or the
// bearer), told "changed" whenever a push is accepted. Installs its routes
// on a StandIn; `who` names the account of a request's bearer token (none:
// 401).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/model/wire.h"
#include "standin.h"

namespace cv::sync::standin {

class Streams {
 public:
  using Who = std::function<std::optional<std::string>(const Request&)>;
  Streams(StandIn& server, Who who);

  struct Held {
    std::uint64_t server_seq = 0;
    model::WireEvent wire;
    std::string id;      // event id, hex
    std::string device;  // hyphenated
    std::uint64_t device_seq = 0;
  };
  std::vector<Held> events(const std::string& stream) const;
  // The next push is refused whole: every event with `code` and `message`.
  void reject_next(std::string code, std::string message);
  // In the next page of events the `nth` (from 0) has a header that no
  // reader can decode.
  void garble_next_page(std::size_t nth);
  // Listing fields the events do not carry.
  void set_visibility(const std::string& stream, std::string visibility);
  void set_landed(const std::string& stream, bool landed);
  // The bodies of POST .../access, as "<stream> <body>".
  std::vector<std::string> access_changes() const;

 private:
  struct Stream {
    std::vector<Held> events;
    std::string visibility = "private";
    bool landed = false;
  };
  // The reply; `head` the stream's last serverSeq when an event was taken.
  std::string push(const std::string& stream, const std::string& body, std::optional<std::uint64_t>& head);
  nlohmann::json stream_json(const std::string& id) const;  // with the lock held

  StandIn& server_;
  Who who_;
  mutable std::mutex mutex_;
  std::map<std::string, Stream> streams_;
  std::vector<std::string> order_;  // stream ids in order of creation
  std::uint64_t next_seq_ = 1;
  std::optional<std::pair<std::string, std::string>> reject_;
  std::optional<std::size_t> garble_;
  std::vector<std::string> access_;
};

}  // namespace cv::sync::standin
