// The stand-in's shared streams, for tests only: events pushed by devices
// (checked in order: malformed, wrong stream, server only, duplicate or
// fork, gap, bad previous event, payload mismatch) and the server's own
// (sealed under its device), numbered by the server as they are taken in,
// pulled in pages, the per-device state,
// the listing built from the held StreamMeta payloads, access changes (the
// invited accounts become the stream's members), browse, the search of the
// streams a viewer may see (owner, member, or open to the team) with the
// commits each made, the streams of given commits, and the live
// socket (/v1/live, the token in the query or the bearer), told "changed"
// whenever a push is accepted. Installs its routes on a StandIn; `who` names
// the account of a request's bearer token (none: 401).
// As the team server does, a stream that is not open to the team is the
// business of its owner (the newest StreamMeta naming one, else the account
// that first pushed it) and its members only: the listing, browse, search
// and commit links leave it out for anyone else, and its events, state and
// pushes answer them 404. `landed` is what the events say (the server's own
// Landed, or commits all merged) or what a test set; `review` is the
// viewer's own: their verdict on the newest branch head, else "needs_you"
// for a member while the stream has not landed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/model/bytes.h"
#include "cv/model/ids.h"
#include "cv/model/kind.h"
#include "cv/model/stream_records.h"
#include "cv/model/wire.h"
#include "standin.h"

namespace cv::sync::standin {

class Streams {
 public:
  using Who = std::function<std::optional<std::string>(const Request&)>;
  using Handle = std::function<std::optional<std::string>(const std::string& account)>;
  Streams(StandIn& server, Who who);
  // Names the owners' handles in the listing (none without it).
  void set_handles(Handle handle);

  struct Held {
    std::uint64_t server_seq = 0;
    model::WireEvent wire;
    std::string id;      // event id, hex
    std::string device;  // hyphenated
    std::uint64_t device_seq = 0;
  };
  std::vector<Held> events(const std::string& stream) const;
  // The device the server writes its own events under.
  static model::DeviceId server_device();
  // Seals an event of the server's own into the stream (made when new):
  // next in the server device's chain, ordered after every event held, and
  // told to the live sockets as a pushed one is.
  void seal(const std::string& stream, const model::Kind& kind, model::Bytes payload);
  // A server that lies: the same for an event it makes up under another
  // device and author, held as if that device had pushed it.
  void seal_as(const std::string& stream, const model::Kind& kind, model::Bytes payload,
               const model::DeviceId& device, const std::string& author);
  // The next push is refused whole: every event with `code` and `message`.
  void reject_next(std::string code, std::string message);
  // In the next page of events the `nth` (from 0) has a header that no
  // reader can decode.
  void garble_next_page(std::size_t nth);
  // Listing fields the events do not carry.
  void set_visibility(const std::string& stream, std::string visibility);
  void set_landed(const std::string& stream, bool landed);
  // The accounts invited to a stream the server holds, as an access change
  // of its owner would set them.
  void set_members(const std::string& stream, std::vector<std::string> members);
  // Whether `account` may see the stream (one not held yet: anyone may
  // start it).
  bool may_see(const std::string& stream, const std::string& account) const;
  // The title and owner (account id, handle) of a held stream, as listed.
  struct Shown {
    std::string title;
    std::string owner;
    std::optional<std::string> owner_handle;
  };
  std::optional<Shown> shown(const std::string& stream) const;
  // The bodies of POST .../access, as "<stream> <body>".
  std::vector<std::string> access_changes() const;
  // As a server started again empty: every stream, event and access change
  // is gone, and the events taken in from now on are numbered from 1 again.
  void forget_all();

 private:
  struct Stream {
    std::vector<Held> events;
    std::string visibility = "private";
    bool landed = false;
    std::vector<std::string> members;  // account ids, in order of invitation
    std::optional<std::string> creator;  // the account that first pushed
  };
  // What the held events tell of a stream.
  struct Read {
    std::optional<model::StreamMeta> meta;  // the newest
    std::optional<std::string> owner;       // of the newest StreamMeta naming one, else the creator
    std::uint64_t updated_ms = 0;
    std::optional<std::string> fingerprint;                               // of the newest BranchHead
    std::map<std::string, std::pair<std::string, std::string>> verdicts;  // author -> (verdict, fingerprint)
    bool landed = false;
  };
  Read read(const Stream& s) const;
  // The stream, listed from now on. With the lock held.
  Stream& held_stream(const std::string& stream);
  // The reply; `head` the stream's last serverSeq when an event was taken.
  std::string push(const std::string& stream, const std::string& account, const std::string& body,
                   std::optional<std::uint64_t>& head);
  // One listed stream as `viewer` sees it, with the lock held: its review
  // asks for the viewer when they are among the members.
  nlohmann::json stream_json(const std::string& id, const std::optional<std::string>& viewer) const;
  void apply_access(Stream& s, const nlohmann::json& body);
  // With the lock held: whether the account owns, is invited to or may see
  // the stream as one of the team (a stream not held: yes); the shas and
  // identity keys of the commits it made (created, inherited, rewritten to).
  bool visible(const std::string& id, const std::string& viewer) const;
  std::vector<std::string> commit_keys(const std::string& id) const;

  StandIn& server_;
  Who who_;
  Handle handle_;
  mutable std::mutex mutex_;
  std::map<std::string, Stream> streams_;
  std::vector<std::string> order_;  // stream ids in order of creation
  std::uint64_t next_seq_ = 1;
  std::optional<std::pair<std::string, std::string>> reject_;
  std::optional<std::size_t> garble_;
  std::vector<std::string> access_;
};

}  // namespace cv::sync::standin
