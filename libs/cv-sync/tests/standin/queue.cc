#include "queue.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace cv::sync::standin {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

ordered_json or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

std::optional<std::string> text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "/v1/streams/{id}/queue..." -> id
std::string stream_of(const std::string& path) {
  const std::string head = "/v1/streams/";
  auto end = path.find('/', head.size());
  return url_decode(path.substr(head.size(), end - head.size()));
}

}  // namespace

Queue::Queue(StandIn& server, Team& team, std::uint64_t lease_ms) : team_(team), lease_ms_(lease_ms) {
  server.on("GET", "/v1/queue", [this](const Request& r) {
    if (!device_of(r)) return Reply::error(401, "sign in again");
    std::lock_guard lock(mutex_);
    return Reply::json(200, listing(r.param("project").value_or(""), r.param("target").value_or("")).dump());
  });
  server.on("POST", "/v1/streams/*/queue", [this](const Request& r) {
    if (!device_of(r)) return Reply::error(401, "sign in again");
    auto body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !text(body, "action")) return Reply::error(400, "not a queue action");
    const std::string stream = stream_of(r.path);
    const std::string action = *text(body, "action");
    std::lock_guard lock(mutex_);
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const QueuedEntry& e) { return e.stream == stream; });
    std::string project, target;
    if (action == "enqueue") {
      project = text(body, "project").value_or("");
      target = text(body, "target").value_or("");
      if (entry == entries_.end()) {
        QueuedEntry e{stream, "", "", project, target, text(body, "head").value_or(""), "waiting", {}, {}, {}, {}, now_ms()};
        if (auto d = described_.find(stream); d != described_.end()) std::tie(e.title, e.owner) = d->second;
        entries_.push_back(std::move(e));
      }
      where_[stream] = {project, target};
    } else {
      if (entry == entries_.end()) {
        // Taking out what is out already changes nothing.
        auto was = where_.find(stream);
        if ((action != "leave" && action != "landed") || was == where_.end())
          return Reply::error(404, "the stream is not in a queue");
        return Reply::json(200, listing(was->second.first, was->second.second).dump());
      }
      project = entry->project;
      target = entry->target;
      if (action == "candidate") {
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
      } else if (action == "green") {
        entry->state = "green";
      } else if (action == "leave" || action == "landed") {
        entries_.erase(entry);
        leases_.erase(stream);
      } else {
        return Reply::error(400, "unknown queue action " + action);
      }
    }
    actions_.push_back({stream, body});
    return Reply::json(200, listing(project, target).dump());
  });
  server.on("POST", "/v1/streams/*/queue/lease", [this](const Request& r) {
    auto device = device_of(r);
    if (!device) return Reply::error(401, "sign in again");
    if (r.body != "null") return Reply::error(400, "a lease request has the body null");
    const std::string stream = stream_of(r.path);
    std::lock_guard lock(mutex_);
    const std::uint64_t now = now_ms();
    ordered_json out;
    if (other_) {
      out = {{"mine", false}, {"untilMs", now + lease_ms_}, {"holder", or_null(other_holder_)}};
      return Reply::json(200, out.dump());
    }
    auto& lease = leases_[stream];
    if (lease.device.empty() || lease.device == *device || lease.until_ms <= now) {
      lease = {*device, *device, now + lease_ms_};
    }
    const bool mine = lease.device == *device;
    out = {{"mine", mine}, {"untilMs", lease.until_ms}, {"holder", mine ? ordered_json() : ordered_json(lease.holder)}};
    return Reply::json(200, out.dump());
  });
}

std::optional<std::string> Queue::device_of(const Request& r) const {
  auto header = r.header("Authorization");
  if (!header || header->rfind("Bearer ", 0) != 0) return std::nullopt;
  const std::string token = header->substr(7);
  for (const auto& s : team_.sessions()) {
    if (s.token == token) return s.device.empty() ? s.account : s.device;
  }
  return std::nullopt;
}

ordered_json Queue::listing(const std::string& project, const std::string& target) const {
  ordered_json entries = ordered_json::array();
  const std::uint64_t now = now_ms();
  for (const auto& e : entries_) {
    if (e.project != project || e.target != target) continue;
    std::optional<std::string> worker;
    if (auto l = leases_.find(e.stream); l != leases_.end() && l->second.until_ms > now) worker = l->second.holder;
    entries.push_back({{"stream", e.stream},       {"title", e.title},         {"owner", e.owner},
                       {"ownerHandle", nullptr},   {"project", e.project},     {"target", e.target},
                       {"head", e.head},           {"state", e.state},         {"candidate", or_null(e.candidate)},
                       {"base", or_null(e.base)},  {"after", or_null(e.after)}, {"branch", or_null(e.branch)},
                       {"enqueuedMs", e.enqueued_ms}, {"worker", or_null(worker)}});
  }
  return {{"entries", entries}};
}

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

void Queue::lease_to_other(std::optional<std::string> holder) {
  std::lock_guard lock(mutex_);
  other_ = true;
  other_holder_ = std::move(holder);
}

void Queue::clear_other() {
  std::lock_guard lock(mutex_);
  other_ = false;
}

std::vector<QueuedEntry> Queue::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<QueueActionLog> Queue::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

}  // namespace cv::sync::standin
