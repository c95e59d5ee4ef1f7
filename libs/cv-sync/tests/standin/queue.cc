/*
 * Keeps all merge queues in one vector, in order of arrival, and filters it by project and target
 * when a listing is asked for. A posted action passes the session and visibility checks, changes
 * its entry under the lock, is sealed into the stream as an event, is logged and shown to the
 * observer, and is answered with the new listing. Leases sit in a map of their own by stream and
 * show up in listings as the worker. One mutex covers the entries, leases, log and test switches,
 * and the private helpers that read them expect it to be held.
 */
#include "queue.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>

#include "cv/model/cbor.h"

namespace cv::sync::standin {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Wall-clock time, since the values go out to clients as enqueuedMs and untilMs.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

ordered_json or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

// A member of another type counts as absent, so a number or null under `key` gives none instead of
// an exception.
std::optional<std::string> text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "/v1/streams/{id}/queue..." -> id
std::string stream_of(const std::string& path) {
  // "/v1/streams/a%2Fb/queue" is cut from 12 up to the next slash, giving "a%2Fb". Decoding comes
  // after the cut, so an encoded slash cannot end the id early.
  const std::string head = "/v1/streams/";
  auto end = path.find('/', head.size());
  return url_decode(path.substr(head.size(), end - head.size()));
}

// Text members in order, an absent one as null.
using Member = std::pair<const char*, std::optional<std::string_view>>;
// Writes the pairs only. The caller has already written the map's size and must count these
// members in it.
void write_members(model::cbor::Writer& w, std::initializer_list<Member> members) {
  for (const auto& [key, value] : members) {
    w.text(key);
    if (value) w.text(*value);
    else w.null();
  }
}

// The view points into `v`, so the record has to live until its payload is written.
std::optional<std::string_view> view(const std::optional<std::string>& v) {
  return v ? std::optional<std::string_view>(*v) : std::nullopt;
}

// No conflict object gives none, while an empty one gives a Waiting without files, which is
// written as a map and not as null. Entries of "files" that are not strings are dropped.
std::optional<model::Waiting> conflict_of(const json& body) {
  auto it = body.find("conflict");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  model::Waiting w;
  if (auto files = it->find("files"); files != it->end() && files->is_array())
    for (const auto& f : *files)
      if (f.is_string()) w.files.push_back(f.get<std::string>());
  w.target_was = text(*it, "target_was");
  w.with = text(*it, "with");
  w.with_stream = text(*it, "with_stream");
  return w;
}

}  // namespace

// CBOR states a map's size before its pairs: the nine text members and "conflict" make 10, and
// inside the conflict "files" and three members make 4. Whoever adds or removes a member must
// change the number too, or the bytes no longer decode.
model::Bytes queue_payload(const model::Queue& q) {
  model::Bytes out;
  model::cbor::Writer w(out);
  w.map(10);
  write_members(w, {{"action", q.action}, {"target", q.target}, {"head", q.head}, {"candidate", view(q.candidate)},
                    {"base", view(q.base)}, {"after", view(q.after)}, {"branch", view(q.branch)},
                    {"reason", view(q.reason)}, {"by", view(q.by)}});
  w.text("conflict");
  if (!q.conflict) {
    w.null();
    return out;
  }
  w.map(4);
  w.text("files");
  w.array(q.conflict->files.size());
  for (const auto& f : q.conflict->files) w.text(f);
  write_members(w, {{"target_was", view(q.conflict->target_was)}, {"with", view(q.conflict->with)},
                    {"with_stream", view(q.conflict->with_stream)}});
  return out;
}

model::Bytes landed_payload(const model::Landed& l) {
  model::Bytes out;
  model::cbor::Writer w(out);
  w.map(2);
  write_members(w, {{"target", l.target}, {"sha", l.sha}});
  return out;
}

// The other constructor puts up the routes. They read `streams_` at each request through `this`,
// so the pointer set here reaches them.
Queue::Queue(StandIn& server, Team& team, Streams& streams, std::uint64_t lease_ms) : Queue(server, team, lease_ms) {
  std::lock_guard lock(mutex_);
  streams_ = &streams;
}

Queue::Queue(StandIn& server, Team& team, std::uint64_t lease_ms) : team_(team), lease_ms_(lease_ms) {
  server.on("GET", "/v1/queue", [this](const Request& r) {
    if (!device_of(r)) return Reply::error(401, "sign in again");
    const auto viewer = team_.who(r);
    std::lock_guard lock(mutex_);
    return Reply::json(200,
                       listing(r.param("project").value_or(""), r.param("target").value_or(""), viewer).dump());
  });
  server.on("POST", "/v1/streams/*/queue", [this](const Request& r) {
    if (!device_of(r)) return Reply::error(401, "sign in again");
    auto body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !text(body, "action")) return Reply::error(400, "not a queue action");
    const std::string stream = stream_of(r.path);
    const std::string action = *text(body, "action");
    const auto by = handle_of(r);
    const auto viewer = team_.who(r);
    if (!may_work(stream, viewer)) return Reply::error(404, "no such stream");
    std::lock_guard lock(mutex_);
    // A stream stands in at most one queue: the search is by stream alone, and enqueue adds an
    // entry only when it finds none.
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const QueuedEntry& e) { return e.stream == stream; });
    std::string project, target;
    if (action == "enqueue") {
      project = text(body, "project").value_or("");
      target = text(body, "target").value_or("");
      if (entry == entries_.end()) {
        // The values follow the struct's member order, with the four empty ones for candidate,
        // base, after and branch. A title given through describe() wins over the one the streams
        // hold.
        QueuedEntry e{stream, "", "", project, target, text(body, "head").value_or(""), "waiting", {}, {}, {}, {}, now_ms()};
        if (auto d = described_.find(stream); d != described_.end())
          std::tie(e.title, e.owner) = d->second;
        else if (auto held = streams_ ? streams_->shown(stream) : std::nullopt)
          std::tie(e.title, e.owner, e.owner_handle) = std::tuple{held->title, held->owner, held->owner_handle};
        // Must come before the push, which moves the entry away.
        record(action, e, body, by);
        entries_.push_back(std::move(e));
      }
      where_[stream] = {project, target};
    } else {
      if (entry == entries_.end()) {
        // Taking out what is out already changes nothing.
        auto was = where_.find(stream);
        // A client may repeat a "leave" whose answer it lost: `where_` still knows the queue the
        // stream was last put in, so the answer is that queue's listing. Other actions, or a
        // stream that was never queued, get 404.
        if ((action != "leave" && action != "landed") || was == where_.end())
          return Reply::error(404, "the stream is not in a queue");
        return Reply::json(200, listing(was->second.first, was->second.second, viewer).dump());
      }
      // Copied now because "leave" and "landed" erase the entry, and the listing at the end still
      // needs both.
      project = entry->project;
      target = entry->target;
      if (action == "candidate") {
        // The refusal is used up by one request. It returns before anything changes, so the
        // refused action is neither sealed nor logged.
        if (refuse_candidate_) {
          std::string said = *refuse_candidate_;
          refuse_candidate_.reset();
          return Reply::error(409, said);
        }
        entry->candidate = text(body, "candidate");
        entry->base = text(body, "base");
        entry->after = text(body, "after");
        entry->branch = text(body, "branch");
        entry->state = "building";
        record(action, *entry, body, by);
      } else if (action == "green") {
        entry->state = "green";
        record(action, *entry, body, by);
      } else if (action == "leave" || action == "landed") {
        // The event is built from the entry, so it is sealed before the erase. The lease goes too,
        // so a stream that is queued again starts without a worker.
        record(action, *entry, body, by);
        entries_.erase(entry);
        leases_.erase(stream);
      } else {
        return Reply::error(400, "unknown queue action " + action);
      }
    }
    // An enqueue of a stream already queued is logged here as well, though it changed no entry and
    // sealed no event. Refused actions and a repeated "leave" have returned earlier.
    actions_.push_back({stream, body});
    if (observer_) observer_(actions_.back());
    return Reply::json(200, listing(project, target, viewer).dump());
  });
  server.on("POST", "/v1/streams/*/queue/lease", [this](const Request& r) {
    auto device = device_of(r);
    if (!device) return Reply::error(401, "sign in again");
    if (r.body != "null") return Reply::error(400, "a lease request has the body null");
    const std::string stream = stream_of(r.path);
    if (!may_work(stream, team_.who(r))) return Reply::error(404, "no such stream");
    std::lock_guard lock(mutex_);
    const std::uint64_t now = now_ms();
    ordered_json out;
    // The stored leases are not touched, so after clear_other() an earlier holder whose time has
    // not run out has its lease again.
    if (other_) {
      out = {{"mine", false}, {"untilMs", now + lease_ms_}, {"holder", or_null(other_holder_)}};
      return Reply::json(200, out.dump());
    }
    // A stream without a lease gets an empty one here, and the empty device marks it as free. With
    // 60000 ms, a lease taken at 1000 runs until 61000: another device is turned down at 60999 and
    // gets it at 61000. The holder itself moves the end forward with each request.
    auto& lease = leases_[stream];
    if (lease.device.empty() || lease.device == *device || lease.until_ms <= now) {
      lease = {*device, *device, now + lease_ms_};
    }
    const bool mine = lease.device == *device;
    // A caller that was turned down learns who holds the lease and until when, while the holder
    // gets null for the name.
    out = {{"mine", mine}, {"untilMs", lease.until_ms}, {"holder", mine ? ordered_json() : ordered_json(lease.holder)}};
    return Reply::json(200, out.dump());
  });
}

// This is the identity leases are compared by. A session without a device counts under its
// account, so two such sessions of one account share a lease.
std::optional<std::string> Queue::device_of(const Request& r) const {
  auto header = r.header("Authorization");
  if (!header || header->rfind("Bearer ", 0) != 0) return std::nullopt;
  const std::string token = header->substr(7);
  for (const auto& s : team_.sessions()) {
    if (s.token == token) return s.device.empty() ? s.account : s.device;
  }
  return std::nullopt;
}

std::optional<std::string> Queue::handle_of(const Request& r) const {
  auto account = team_.who(r);
  if (!account) return std::nullopt;
  auto member = team_.member(*account);
  return member ? std::optional<std::string>(member->handle) : std::nullopt;
}

// Runs with the queue's lock held, so events are sealed in the order the actions were taken. The
// last branch stands for "leave": the caller turns unknown actions away before it gets here.
void Queue::record(const std::string& action, const QueuedEntry& entry, const json& body,
                   const std::optional<std::string>& by) {
  if (!streams_) return;
  if (action == "landed") {
    streams_->seal(entry.stream, model::KnownKind::Landed,
                   landed_payload({entry.target, text(body, "sha").value_or("")}));
    return;
  }
  model::Queue q;
  q.target = entry.target;
  q.head = entry.head;
  q.by = by;
  if (action == "enqueue") {
    q.action = "enqueued";
  } else if (action == "candidate") {
    q.action = "candidate";
    q.candidate = entry.candidate;
    q.base = entry.base;
    q.after = entry.after;
    q.branch = entry.branch;
  } else if (action == "green") {
    q.action = "green";
    // Taken from the posted body, unlike the "candidate" event, which reads the entry just
    // updated. A body without it is recorded as null.
    q.candidate = text(body, "candidate");
  } else {
    q.action = "left";
    q.reason = text(body, "reason");
    q.conflict = conflict_of(body);
  }
  streams_->seal(entry.stream, model::KnownKind::Queue, queue_payload(q));
}

// Without streams there is nothing to check against and everyone may act. With them, a request
// without an account is turned down.
bool Queue::may_work(const std::string& stream, const std::optional<std::string>& account) const {
  if (!streams_) return true;
  return account && streams_->may_see(stream, *account);
}

ordered_json Queue::listing(const std::string& project, const std::string& target,
                            const std::optional<std::string>& viewer) const {
  ordered_json entries = ordered_json::array();
  const std::uint64_t now = now_ms();
  // The pointers lead into `entries_` and `listed_first_`, so they hold only while the caller
  // keeps the lock.
  std::vector<const QueuedEntry*> listed;
  if (listed_first_) listed.push_back(&*listed_first_);
  for (const auto& e : entries_)
    if (e.project == project && e.target == target) listed.push_back(&e);
  for (const QueuedEntry* shown_entry : listed) {
    const QueuedEntry& e = *shown_entry;
    std::optional<std::string> worker;
    // A lease that has run out stays in the map but names no worker. At exactly `until_ms` it no
    // longer counts, which matches the moment another device may take it.
    if (auto l = leases_.find(e.stream); l != leases_.end() && l->second.until_ms > now) worker = l->second.holder;
    // Whoever may not see the stream learns only that one stands there.
    const bool shown = !streams_ || (viewer && streams_->may_see(e.stream, *viewer));
    entries.push_back({{"stream", e.stream},
                       {"title", shown ? e.title : ""},
                       {"owner", e.owner},
                       {"ownerHandle", or_null(e.owner_handle)},
                       {"project", e.project},
                       {"target", e.target},
                       {"head", e.head},           {"state", e.state},         {"candidate", or_null(e.candidate)},
                       {"base", or_null(e.base)},  {"after", or_null(e.after)}, {"branch", or_null(e.branch)},
                       {"enqueuedMs", e.enqueued_ms}, {"worker", or_null(worker)}});
  }
  return {{"entries", entries}};
}

// Remembered for entries still to come and applied to those already queued, so a test may call it
// before or after the enqueue.
void Queue::describe(const std::string& stream, std::string title, std::string owner) {
  std::lock_guard lock(mutex_);
  described_[stream] = {title, owner};
  for (auto& e : entries_)
    if (e.stream == stream) std::tie(e.title, e.owner) = std::pair{title, owner};
}

void Queue::refuse_next_candidate(std::string text) {
  std::lock_guard lock(mutex_);
  refuse_candidate_ = std::move(text);
}

void Queue::list_first(std::optional<QueuedEntry> entry) {
  std::lock_guard lock(mutex_);
  listed_first_ = std::move(entry);
}

// The flag is separate from the name because a lease held by nobody named is a case of its own,
// which an empty `holder` alone could not tell from the switch being off.
void Queue::lease_to_other(std::optional<std::string> holder) {
  std::lock_guard lock(mutex_);
  other_ = true;
  other_holder_ = std::move(holder);
}

void Queue::observe(std::function<void(const QueueActionLog&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void Queue::clear_other() {
  std::lock_guard lock(mutex_);
  other_ = false;
}

// Returns a copy made under the lock, so a test can go through it while requests keep changing the
// queue.
std::vector<QueuedEntry> Queue::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<QueueActionLog> Queue::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

}  // namespace cv::sync::standin
