// The team server's merge queue behind the stand-in, for tests only: one
// queue per project and target (the next to land first), the actions that
// move an entry ("enqueue" adds it "waiting", "candidate" sets its candidate
// and "building", "green", "leave" and "landed" take it out; each one is
// idempotent and answers the queue after it) and one lease per stream, held
// by the session that asked first until its time runs out (the holder's
// requests renew it). Given the streams, an entry shows its stream's title,
// owner and handle (unless a test described it), the title only to whoever
// may see the stream, and only they act on its queue or ask for its lease
// (404 for the others); every action that changed the
// queue is sealed into its stream as the server's own event: a Queue
// ("enqueued", "candidate", "green", "left", `by` the acting member's
// handle) or, for "landed", a Landed. Switches make it refuse the next
// "candidate", hand every lease to a named other holder, or list an entry
// of its choosing first in every queue; the StandIn's
// faults on the three routes give 401, 500 or a server gone. Routes go
// through the Team's bearer check, so signed-out calls get its 401.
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
#include "cv/model/landing_records.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::sync::standin {

struct QueuedEntry {
  std::string stream, title, owner, project, target, head, state;
  std::optional<std::string> candidate, base, after, branch;
  std::uint64_t enqueued_ms = 0;
  std::optional<std::string> owner_handle;
};

// One action the queue took, as posted (the body parsed).
struct QueueActionLog {
  std::string stream;
  nlohmann::json body;
};

// The payloads as the team server writes them, with the project's codec:
// every key in the record's order, null for what is absent.
model::Bytes queue_payload(const model::Queue& record);
model::Bytes landed_payload(const model::Landed& record);

class Queue {
 public:
  Queue(StandIn& server, Team& team, std::uint64_t lease_ms = 60000);
  // Seals the queue's events into `streams`.
  Queue(StandIn& server, Team& team, Streams& streams, std::uint64_t lease_ms = 60000);

  // The title and owner the entries of the stream show.
  void describe(const std::string& stream, std::string title, std::string owner);
  // The next "candidate" action is refused with 409 and this text.
  void refuse_next_candidate(std::string text);
  // A server that lies: every listing shows `entry` first, whatever its
  // project and target, until cleared with none.
  void list_first(std::optional<QueuedEntry> entry);
  // Every lease is another's (named, or nobody named) until cleared.
  void lease_to_other(std::optional<std::string> holder);
  void clear_other();
  // Called with every action the queue takes, before it answers (with the
  // queue's lock held: it must not call back into the queue).
  void observe(std::function<void(const QueueActionLog&)> observer);

  std::vector<QueuedEntry> entries() const;
  std::vector<QueueActionLog> actions() const;

 private:
  struct Lease {
    std::string device;
    std::string holder;
    std::uint64_t until_ms = 0;
  };
  // The entries as `viewer` sees them: the title of a stream they may not
  // see is left empty.
  nlohmann::ordered_json listing(const std::string& project, const std::string& target,
                                 const std::optional<std::string>& viewer) const;
  // Given the streams, only who may see a stream acts on its queue.
  bool may_work(const std::string& stream, const std::optional<std::string>& account) const;
  std::optional<std::string> device_of(const Request& r) const;
  // The handle of the member whose session made the request.
  std::optional<std::string> handle_of(const Request& r) const;
  // The event that records `action` of `entry` (as it was before a removal).
  void record(const std::string& action, const QueuedEntry& entry, const nlohmann::json& body,
              const std::optional<std::string>& by);

  Team& team_;
  Streams* streams_ = nullptr;
  std::uint64_t lease_ms_;
  mutable std::mutex mutex_;
  std::vector<QueuedEntry> entries_;
  std::map<std::string, std::pair<std::string, std::string>> described_;  // stream -> (title, owner)
  std::map<std::string, Lease> leases_;
  std::map<std::string, std::pair<std::string, std::string>> where_;  // stream -> (project, target) last queued
  std::optional<std::string> refuse_candidate_;
  std::optional<QueuedEntry> listed_first_;
  bool other_ = false;
  std::optional<std::string> other_holder_;
  std::vector<QueueActionLog> actions_;
  std::function<void(const QueueActionLog&)> observer_;
};

}  // namespace cv::sync::standin
