/*
 * Plays the team server's stream routes on top of a StandIn: it takes in pushed events, serves
 * them back in pages, and lists, searches and shares streams. Nearly everything it tells about a
 * stream is worked out anew from the held events by read() and commit_keys(); visibility, members,
 * creator and a landed flag are stored beside them. Events enter through push(), which checks each
 * one against its device's chain, or through seal() and seal_as(), which build the next event
 * themselves. Both ways end in a "changed" notice to the live sockets, sent after mutex_ is
 * released. The private helpers expect their caller to hold that mutex.
 */
#include "streams.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include <chrono>

#include "cv/log/id.h"
#include "cv/log/stream.h"
#include "cv/model/commit_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/payload.h"
#include "cv/model/stream_records.h"
#include "cv/sync/search.h"

namespace cv::sync::standin {

namespace {

using nlohmann::json;

// The stream id and the rest of a path "/v1/streams/<id>/<rest>".
std::pair<std::string, std::string> split_stream_path(const std::string& path) {
  // Cuts by length without comparing, so the path must begin with that prefix, as the route
  // patterns see to. "/v1/streams/ab/events" gives "ab" and "events"; "/v1/streams/ab" gives "ab"
  // and an empty rest.
  std::string tail = path.substr(std::string("/v1/streams/").size());
  auto slash = tail.find('/');
  if (slash == std::string::npos) return {tail, ""};
  return {tail.substr(0, slash), tail.substr(slash + 1)};
}

json rejected(const std::string& id, const std::string& code, const std::string& message) {
  return {{"id", id}, {"code", code}, {"message", message}};
}

}  // namespace

// The handlers capture `this`, so the object has to stay in place for as long as the server may
// call them. Each one asks who_ for the account first and takes mutex_ after that.
Streams::Streams(StandIn& server, Who who) : server_(server), who_(std::move(who)) {
  server_.live("/v1/live", [this](const Request& r) {
    // A token in the query is turned into a Bearer header on a copy, so that who_ has one form to
    // judge. A request that has an Authorization header keeps it and its token is ignored.
    Request asked = r;
    if (auto token = r.param("token"); token && !r.header("Authorization"))
      asked.headers.emplace_back("Authorization", "Bearer " + *token);
    return who_(asked).has_value();
  });
  server_.on("GET", "/v1/streams", [this](const Request& r) {
    auto viewer = who_(r);
    if (!viewer) return Reply::error(401, "sign in again");
    std::lock_guard lock(mutex_);
    json list = json::array();
    // Lists in the order the streams were first held. stream_json looks the id up with at(), so
    // each id in order_ must have its entry in streams_.
    for (const auto& id : order_)
      if (visible(id, *viewer)) list.push_back(stream_json(id, viewer));
    return Reply::json(200, json{{"streams", list}}.dump());
  });
  // Titles holding the words (any case); "landed" the landed streams,
  // "review" those not landed with members, "shared" the rest (open to the
  // team, or the viewer's own not shared yet); pages of 20; with words, each
  // listed stream found "title" with its title as the snippet.
  server_.on("GET", "/v1/browse", [this](const Request& r) {
    auto viewer = who_(r);
    if (!viewer) return Reply::error(401, "sign in again");
    std::string q = r.param("q").value_or("");
    std::string section = r.param("section").value_or("");
    std::uint64_t offset = std::stoull(r.param("offset").value_or("0"));
    auto lower = [](std::string t) {
      for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    std::lock_guard lock(mutex_);
    json page = json::array();
    json found = json::array();
    std::uint64_t total = 0;
    for (const auto& id : order_) {
      if (!visible(id, *viewer)) continue;
      json one = stream_json(id, viewer);
      const bool landed = one["landed"].get<bool>();
      const bool in_review = !landed && !one["members"].empty();
      // The three sections exclude each other: a landed stream is in "landed" even with members.
      // An empty or unknown section is treated as "shared".
      bool in = section == "landed" ? landed : section == "review" ? in_review : !landed && !in_review;
      // An empty `q` is found at position 0 of every title, so without words nothing is filtered
      // out here.
      if (!in || lower(one["title"].get<std::string>()).find(lower(q)) == std::string::npos) continue;
      // Counts each match, also those outside the page. With offset 20 and 45 matches, the first
      // 20 are counted and skipped, the next 20 fill the page and the last 5 are only counted:
      // total is 45, and more is true as 20 + 20 < 45.
      if (total++ < offset || page.size() >= 20) continue;
      // Must come before the push below, which moves `one` away together with its title.
      if (!q.empty()) found.push_back({{"stream", id}, {"kind", "title"}, {"snippet", one["title"]}});
      page.push_back(std::move(one));
    }
    return Reply::json(
        200,
        json{{"streams", page}, {"total", total}, {"more", offset + page.size() < total}, {"found", found}}.dump());
  });
  // The streams the viewer may see that hold every word in a title, prompt,
  // message, comment or chat (the newest such event is the hit), with the
  // commits each made; narrowed to the project when one is given.
  server_.on("GET", "/v1/search", [this](const Request& r) {
    auto viewer = who_(r);
    if (!viewer) return Reply::error(401, "sign in again");
    const auto words = search::terms(r.param("q").value_or(""));
    const std::string project = r.param("project").value_or("");
    const std::uint64_t limit = std::stoull(r.param("limit").value_or("100"));
    std::lock_guard lock(mutex_);
    json hits = json::array();
    for (const auto& id : order_) {
      // A query that yields no terms finds nothing, rather than every stream.
      if (words.empty() || !visible(id, *viewer)) continue;
      json listed = stream_json(id, viewer);
      // A stream without a project has null here, which equals no name, so it drops out whenever a
      // project is asked for.
      if (!project.empty() && listed["project"] != project) continue;
      std::optional<json> hit;
      std::uint64_t matches = 0;
      const auto& events = streams_.at(id).events;
      // Goes from the newest event back, so the first match becomes the hit; the loop still runs
      // to the oldest to count all matches. Events that do not decode or came without a payload
      // cannot be searched and are passed over.
      for (auto e = events.rbegin(); e != events.rend(); ++e) {
        auto decoded = e->wire.decode();
        if (!decoded || !decoded->payload) continue;
        auto found = search::searchable(decoded->event.header().kind, model::ByteView(*decoded->payload));
        if (!found || !search::matches_all(found->text, words)) continue;
        ++matches;
        if (!hit)
          hit = json{{"stream", listed}, {"kind", found->label}, {"snippet", search::snippet(found->text, words, 180)},
                     {"atMs", decoded->event.header().hlc.wall_ms}};
      }
      if (!hit || hits.size() >= limit) continue;
      (*hit)["matches"] = matches;
      (*hit)["commits"] = commit_keys(id);
      hits.push_back(std::move(*hit));
    }
    // Read before `hits` is moved into the reply. Streams beyond the limit were not added, so the
    // total does not exceed the limit.
    const std::size_t total = hits.size();
    return Reply::json(200, json{{"hits", std::move(hits)}, {"total", total}}.dump());
  });
  // Which streams the viewer may see made the commits named by sha or by
  // identity key, one link per key and stream.
  server_.on("POST", "/v1/commit-streams", [this](const Request& r) {
    auto viewer = who_(r);
    if (!viewer) return Reply::error(401, "sign in again");
    // Parsing without exceptions turns broken JSON into a value that is no object, so it gets the
    // same 400 as a body without keys.
    auto body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("keys") || !body["keys"].is_array())
      return Reply::error(400, "keys are missing");
    std::lock_guard lock(mutex_);
    json links = json::array();
    for (const auto& key : body["keys"]) {
      if (!key.is_string()) continue;
      for (const auto& id : order_) {
        if (!visible(id, *viewer)) continue;
        // This list holds shas and identity keys alike, so one lookup serves both forms. A key
        // that no visible stream made simply yields no link.
        auto made = commit_keys(id);
        if (std::find(made.begin(), made.end(), key.get<std::string>()) == made.end()) continue;
        links.push_back({{"key", key}, {"stream", id}, {"title", stream_json(id, viewer)["title"]}});
      }
    }
    return Reply::json(200, links.dump());
  });
  server_.on("GET", "/v1/streams/*", [this](const Request& r) {
    auto viewer = who_(r);
    if (!viewer) return Reply::error(401, "sign in again");
    auto [id, rest] = split_stream_path(r.path);
    std::lock_guard lock(mutex_);
    // A stream not held yet passes this check, and the routes below then answer with head 0 and
    // nothing in it. One hidden from the viewer gets a 404, which does not tell that it exists.
    if (!visible(id, *viewer)) return Reply::error(404, "no such stream");
    auto it = streams_.find(id);
    if (rest == "state") {
      json devices = json::object();
      std::uint64_t head = 0;
      if (it != streams_.end())
        for (const auto& e : it->second.events) {
          // Later events overwrite earlier ones, so each device ends with its last sequence.
          // Events a1, b1, a2 numbered 1 to 3 give a: 2, b: 1 and head 3.
          devices[e.device] = e.device_seq;
          head = e.server_seq;
        }
      return Reply::json(200, json{{"head", head}, {"devices", devices}}.dump());
    }
    if (rest == "events") {
      std::uint64_t since = std::stoull(r.param("since").value_or("0"));
      std::uint64_t limit = std::stoull(r.param("limit").value_or("2000"));
      json events = json::array();
      std::uint64_t head = 0;
      if (it != streams_.end())
        for (const auto& e : it->second.events) {
          // Set before the event may be skipped, so head is the newest number held even when the
          // page stops short. With events 1 to 6, since = 2 and limit = 2, the page holds 3 and 4
          // and head is 6.
          head = e.server_seq;
          if (e.server_seq <= since || events.size() >= limit) continue;
          json one = e.wire.to_json();
          // Compares with the event's place in this page, counted from 0, not with its server
          // number. An unset garble_ equals no index.
          if (garble_ == events.size()) one["header"] = "AAAA";
          one["serverSeq"] = e.server_seq;
          events.push_back(std::move(one));
        }
      // Spent by this page even when the page was too short to reach the chosen event.
      garble_.reset();
      return Reply::json(200, json{{"events", events}, {"head", head}}.dump());
    }
    return Reply::error(404, "no such route");
  });
  server_.on("POST", "/v1/streams/*", [this](const Request& r) {
    auto account = who_(r);
    if (!account) return Reply::error(401, "sign in again");
    auto [id, rest] = split_stream_path(r.path);
    {
      // The lock covers just this check, because push() takes it again itself.
      std::lock_guard lock(mutex_);
      if (!visible(id, *account)) return Reply::error(404, "no such stream");
    }
    if (rest == "events") {
      std::optional<std::uint64_t> head;
      std::string reply = push(id, *account, r.body, head);
      // `head` is set only when an event was accepted, so a push of nothing but duplicates or
      // refusals sends no notice.
      if (head) server_.send_live(json{{"type", "changed"}, {"stream", id}, {"head", *head}}.dump());
      return Reply::json(200, reply);
    }
    if (rest == "access") {
      std::lock_guard lock(mutex_);
      auto it = streams_.find(id);
      // Who sees a stream is its owner's to say.
      if (it != streams_.end() && read(it->second).owner != *account)
        return Reply::error(403, "only the stream's owner changes who sees it");
      // Recorded raw, before parsing, so tests see what was sent even if it is no JSON object. For
      // a stream not held yet the request is recorded and answered, but there is nothing to apply
      // it to.
      access_.push_back(id + " " + r.body);
      auto b = json::parse(r.body, nullptr, false);
      if (it != streams_.end() && b.is_object()) apply_access(it->second, b);
      return Reply::json(200, "{}");
    }
    return Reply::error(404, "no such route");
  });
}

// The function is called while mutex_ is held, so it must not depend on that lock. It may be left
// unset; handles are then given as null.
void Streams::set_handles(Handle handle) {
  std::lock_guard lock(mutex_);
  handle_ = std::move(handle);
}

void Streams::apply_access(Stream& s, const json& body) {
  if (body.contains("visibility") && body["visibility"].is_string())
    s.visibility = body["visibility"].get<std::string>();
  // A missing key, or one that is no array, gives an empty list, and entries that are not strings
  // are dropped, so a body may carry just the parts it changes.
  auto texts = [&](const char* key) {
    std::vector<std::string> out;
    if (body.contains(key) && body[key].is_array())
      for (const auto& v : body[key])
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  };
  // Invites go first, so an account named in both lists ends up outside. Someone who is already a
  // member is not added twice.
  for (const auto& account : texts("invite"))
    if (std::find(s.members.begin(), s.members.end(), account) == s.members.end()) s.members.push_back(account);
  for (const auto& account : texts("uninvite")) std::erase(s.members, account);
}

// Replays the held events in the order the server took them in, where later facts replace earlier
// ones. The result is not cached, so every call decodes the whole stream.
Streams::Read Streams::read(const Stream& s) const {
  Read out;
  std::optional<std::string> named;
  std::set<std::string> open, merged;
  for (const auto& e : s.events) {
    auto decoded = e.wire.decode();
    if (!decoded) continue;
    const model::Header& h = decoded->event.header();
    // The largest time rather than the last, since events of several devices need not arrive in
    // the order of their clocks. Events without a payload count as well.
    out.updated_ms = std::max(out.updated_ms, h.hlc.wall_ms);
    if (!decoded->payload) continue;
    const model::ByteView bytes(*decoded->payload);
    if (h.kind == model::Kind(model::KnownKind::StreamMeta)) {
      if (auto m = model::event::decode_payload<model::StreamMeta>(bytes)) {
        // Kept apart from the meta, so that a later one naming no owner does not erase the owner
        // named before. It is copied here because the next line moves the meta away.
        if (m->owner) named = m->owner;
        out.meta = std::move(*m);
      }
    } else if (h.kind == model::Kind(model::KnownKind::BranchHead)) {
      if (auto b = model::event::decode_payload<model::BranchHead>(bytes)) out.fingerprint = b->fingerprint;
    } else if (h.kind == model::Kind(model::KnownKind::Review)) {
      // One verdict for each author, the last one, together with the fingerprint it was given on,
      // so that stream_json can tell whether it still applies.
      if (auto r = model::event::decode_payload<model::Review>(bytes)) out.verdicts[h.author] = {r->verdict, r->fingerprint};
    } else if (h.kind == model::Kind(model::KnownKind::Landed)) {
      // Counts only from the server's own device; push() refuses this kind from clients, so it
      // comes in through seal().
      if (h.device == server_device()) out.landed = true;
    } else if (h.kind == model::Kind(model::KnownKind::CommitObserved)) {
      auto c = model::event::decode_payload<model::CommitObserved>(bytes);
      if (!c || c->submodule) continue;
      // `open` holds the commits still waiting to land. After created a, created b, merged a and
      // dropped b it is empty while `merged` holds a, so the stream has landed. If both were only
      // dropped, `merged` is empty and it has not.
      if (c->relation == "created" || c->relation == "inherited") open.insert(c->sha);
      if (c->relation == "merged") merged.insert(c->sha);
      if (c->relation == "merged" || c->relation == "dropped") open.erase(c->sha);
    } else if (h.kind == model::Kind(model::KnownKind::Rewrite)) {
      auto w = model::event::decode_payload<model::Rewrite>(bytes);
      if (!w) continue;
      // The new commit takes the place of all the old ones, so that commits which no longer exist
      // do not keep the stream open.
      for (const auto& old : w->old) open.erase(old);
      open.insert(w->new_);
    }
  }
  // A merge may be recorded before the event that says the commit was created, which would put it
  // back into `open`. Removing the merged ones again at the end makes the result independent of
  // that order.
  for (const auto& sha : merged) open.erase(sha);
  out.landed = out.landed || (!merged.empty() && open.empty());
  out.owner = named ? named : s.creator;
  return out;
}

// Throws for an id that is not in streams_, so callers pass ids from order_. Without a viewer, or
// for the owner, the review stays null.
json Streams::stream_json(const std::string& id, const std::optional<std::string>& viewer) const {
  const Stream& s = streams_.at(id);
  const Read facts = read(s);
  const auto& meta = facts.meta;
  auto text = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
  const std::optional<std::string>& owner = facts.owner;
  std::optional<std::string> handle = owner && handle_ ? handle_(*owner) : std::nullopt;
  // Either source is enough: set_landed(false) does not undo a landing that the events show.
  const bool landed = s.landed || facts.landed;
  // The viewer's own review: their verdict on the newest head, else a
  // request to review while they are invited and it has not landed.
  json review = nullptr;
  if (viewer && viewer != owner) {
    // Verdicts are stored by the event's author, so the account is turned into its handle to look
    // them up. With no handle the viewer counts as having given none.
    const auto by = handle_ ? handle_(*viewer) : std::nullopt;
    const auto verdict = by ? facts.verdicts.find(*by) : facts.verdicts.end();
    const bool member = std::find(s.members.begin(), s.members.end(), *viewer) != s.members.end();
    // A verdict holds only for the head it was given on. If a member approved fingerprint f1 and
    // the head is now f2, this fails and the branch below reports "needs_you" until the stream
    // lands. A "revoke" likewise counts as no verdict.
    if (verdict != facts.verdicts.end() && facts.fingerprint && verdict->second.second == *facts.fingerprint &&
        verdict->second.first != "revoke")
      review = verdict->second.first == "approve" ? "approved" : "changes_requested";
    else if (member && !landed)
      review = "needs_you";
  }
  return {{"id", id},
          {"title", meta ? meta->title : ""},
          {"project", text(meta ? meta->project : std::nullopt)},
          {"head", s.events.empty() ? 0 : s.events.back().server_seq},
          {"updatedMs", facts.updated_ms},
          {"owner", text(owner)},
          {"ownerHandle", text(handle)},
          {"visibility", s.visibility},
          {"members", s.members},
          {"branch", text(meta ? meta->branch : std::nullopt)},
          {"target", text(meta ? meta->target : std::nullopt)},
          {"landed", landed},
          {"review", review}};
}

// An unknown stream is visible to everyone, so that a first push can create it. The owner is
// checked last because that means decoding all of the stream's events.
bool Streams::visible(const std::string& id, const std::string& viewer) const {
  auto it = streams_.find(id);
  if (it == streams_.end()) return true;
  const Stream& s = it->second;
  if (s.visibility == "team" || std::find(s.members.begin(), s.members.end(), viewer) != s.members.end()) return true;
  return read(s).owner == viewer;
}

void Streams::forget_all() {
  std::lock_guard lock(mutex_);
  // The map and the order are cleared together, as the listing routes look up every id of order_
  // in the map. The routes, who_ and the handles stay.
  streams_.clear();
  order_.clear();
  // A server rebuilt empty numbers what it takes in from the start again.
  next_seq_ = 1;
  access_.clear();
  reject_.reset();
  garble_.reset();
}

bool Streams::may_see(const std::string& stream, const std::string& account) const {
  std::lock_guard lock(mutex_);
  return visible(stream, account);
}

// Nullopt means the stream is not held; a held one without a title or owner gives empty strings
// instead.
std::optional<Streams::Shown> Streams::shown(const std::string& stream) const {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) return std::nullopt;
  const Read facts = read(it->second);
  return Shown{facts.meta ? facts.meta->title : "", facts.owner.value_or(""),
               facts.owner && handle_ ? handle_(*facts.owner) : std::nullopt};
}

// Gives the keys once each, in order of first appearance. A commit created as a with identity key
// k and rewritten to b under the same key gives a, k, b: the old sha stays, so it can still be
// traced to the stream. Commits that were only merged or dropped are left out.
std::vector<std::string> Streams::commit_keys(const std::string& id) const {
  std::vector<std::string> keys;
  auto add = [&](const std::string& key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  for (const auto& e : streams_.at(id).events) {
    auto decoded = e.wire.decode();
    if (!decoded || !decoded->payload) continue;
    const auto& kind = decoded->event.header().kind;
    const model::ByteView bytes(*decoded->payload);
    if (kind == model::Kind(model::KnownKind::CommitObserved)) {
      auto c = model::event::decode_payload<model::CommitObserved>(bytes);
      if (!c || (c->relation != "created" && c->relation != "inherited")) continue;
      add(c->sha);
      if (c->identity) add(c->identity->key());
    } else if (kind == model::Kind(model::KnownKind::Rewrite)) {
      auto w = model::event::decode_payload<model::Rewrite>(bytes);
      if (!w) continue;
      add(w->new_);
      if (w->identity) add(w->identity->key());
    }
  }
  return keys;
}

std::string Streams::push(const std::string& stream, const std::string& account, const std::string& body,
                          std::optional<std::uint64_t>& head) {
  json accepted = json::array();
  json duplicates = json::array();
  json refused = json::array();
  auto b = json::parse(body, nullptr, false);
  std::lock_guard lock(mutex_);
  // Taken out at once, so it covers this push alone, and every event in it that decodes. It is
  // used up even if the body turns out to be malformed.
  std::optional<std::pair<std::string, std::string>> reject = std::exchange(reject_, std::nullopt);
  if (!b.is_object() || !b.contains("events") || !b["events"].is_array())
    return json{{"accepted", accepted}, {"duplicates", duplicates}, {"rejected", refused}}.dump();
  for (const auto& item : b["events"]) {
    auto wire = model::WireEvent::from_json(item);
    if (!wire) {
      // The id is known only after decoding, so a malformed event is refused with an empty one.
      refused.push_back(rejected("", "malformed", "the event is no wire event"));
      continue;
    }
    auto decoded = wire->decode();
    if (!decoded) {
      refused.push_back(rejected("", "malformed", decoded.error().to_string()));
      continue;
    }
    const model::Header& h = decoded->event.header();
    const std::string event_id = decoded->event.id().to_hex();
    if (reject) {
      refused.push_back(rejected(event_id, reject->first, reject->second));
      continue;
    }
    if (h.stream.to_text() != stream) {
      refused.push_back(rejected(event_id, "wrong_stream", "the event belongs to another stream"));
      continue;
    }
    // Events of these kinds are written through seal(), which does not pass through here.
    if (h.kind == model::Kind(model::KnownKind::Queue) || h.kind == model::Kind(model::KnownKind::Landed)) {
      refused.push_back(rejected(event_id, "server_only", "only the team server writes this kind"));
      continue;
    }
    Stream& s = held_stream(stream);
    // The first account whose event gets this far becomes the creator, who counts as owner until a
    // StreamMeta event names one.
    if (!s.creator) s.creator = account;
    const std::string device = h.device.to_text();
    std::uint64_t count = 0;
    const Held* last = nullptr;
    bool duplicate = false;
    bool fork = false;
    // Leaves `count` and `last` at the device's newest event and notes whether the incoming place
    // is taken: by the same id it is a repeat, by another id a fork.
    for (const auto& e : s.events) {
      if (e.device != device) continue;
      if (e.device_seq == h.device_seq) (e.id == event_id ? duplicate : fork) = true;
      count = e.device_seq;
      last = &e;
    }
    // Both tests come before the gap test, which would also catch them. With 1 to 3 held, a
    // repeated 2 is a duplicate, a different 2 is a fork, 5 is a gap as 4 is expected, and 4 goes
    // on to the next check.
    if (duplicate) {
      duplicates.push_back(event_id);
      continue;
    }
    if (fork) {
      refused.push_back(rejected(event_id, "fork", "another event holds that place"));
      continue;
    }
    if (h.device_seq != count + 1) {
      refused.push_back(rejected(event_id, "gap", "expected sequence " + std::to_string(count + 1)));
      continue;
    }
    // The event must name the device's last held event as its predecessor. A device's first event
    // has none to name, and both sides are then empty.
    if ((last ? std::optional<std::string>(last->id) : std::nullopt) !=
        (h.prev ? std::optional<std::string>(h.prev->to_hex()) : std::nullopt)) {
      refused.push_back(rejected(event_id, "bad_prev", "the previous event is not the last held"));
      continue;
    }
    // An event may come without its payload and is then accepted on its header alone; only a
    // payload that is present has to match its hash.
    if (decoded->payload && !h.matches_payload(model::ByteView(*decoded->payload))) {
      refused.push_back(rejected(event_id, "payload_mismatch", "the payload does not match its hash"));
      continue;
    }
    // Numbers are drawn here, after all checks, so refusals use none up. The counter is shared by
    // all streams: if A, B and A each get an event, A holds 1 and 3 and B holds 2, so gaps within
    // a stream are normal.
    Held held{next_seq_++, *wire, event_id, device, h.device_seq};
    s.events.push_back(held);
    accepted.push_back({{"id", event_id}, {"serverSeq", held.server_seq}});
    head = held.server_seq;
  }
  return json{{"accepted", accepted}, {"duplicates", duplicates}, {"rejected", refused}}.dump();
}

// Enters the stream in order_ and streams_ together, which keeps the listing routes able to find
// every id they walk through.
Streams::Stream& Streams::held_stream(const std::string& stream) {
  if (std::find(order_.begin(), order_.end(), stream) == order_.end()) order_.push_back(stream);
  return streams_[stream];
}

// The same fixed id on every call, so that read() can recognise what seal() wrote.
model::DeviceId Streams::server_device() {
  model::Uuid u{};
  u.fill(0x5E);
  return model::DeviceId::from_bytes(u);
}

void Streams::seal(const std::string& stream, const model::Kind& kind, model::Bytes payload) {
  seal_as(stream, kind, std::move(payload), server_device(), "team server");
}

// Appends an event as the given device without the checks of push(), which is how a test writes
// kinds that clients may not. A stream name that is no UUID, or a header that cannot be built,
// ends the call with no event and no notice.
void Streams::seal_as(const std::string& stream, const model::Kind& kind, model::Bytes payload,
                      const model::DeviceId& device, const std::string& author) {
  const auto uuid = model::parse_uuid(stream);
  if (!uuid) return;
  const auto id = model::StreamId::from_bytes(*uuid);
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint64_t head = 0;
  {
    std::lock_guard lock(mutex_);
    Stream& s = held_stream(stream);
    // The held events as a log, so that the new one chains and orders the
    // way every computer's log will take it.
    log::Stream held(id);
    for (const auto& e : s.events) {
      auto decoded = e.wire.decode();
      if (decoded) (void)held.append(decoded->event, decoded->payload);
    }
    // The log fills in the device's next sequence and its previous event from what was appended
    // above, so the result continues the chain that push() checks later events against.
    auto built = held.next_header(device, {payload, kind, author, id::new_txn(), now});
    if (!built) return;
    const auto& event = built->first;
    s.events.push_back({next_seq_++, model::WireEvent::from_event(event, model::ByteView(built->second)),
                        event.id().to_hex(), event.header().device.to_text(), event.header().device_seq});
    head = s.events.back().server_seq;
  }
  // Sent after the block has released mutex_, so the server's lock is not taken while this one is
  // held.
  server_.send_live(json{{"type", "changed"}, {"stream", stream}, {"head", head}}.dump());
}

std::vector<Streams::Held> Streams::events(const std::string& stream) const {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream);
  return it == streams_.end() ? std::vector<Held>{} : it->second.events;
}

// Arms a refusal for the next push to any stream; a second call before that push replaces the
// first.
void Streams::reject_next(std::string code, std::string message) {
  std::lock_guard lock(mutex_);
  reject_ = {std::move(code), std::move(message)};
}

void Streams::set_visibility(const std::string& stream, std::string visibility) {
  std::lock_guard lock(mutex_);
  held_stream(stream).visibility = std::move(visibility);
}

// Sets a flag beside the events, for a stream to show as landed without any commits or Landed
// event.
void Streams::set_landed(const std::string& stream, bool landed) {
  std::lock_guard lock(mutex_);
  streams_[stream].landed = landed;
}

// `nth` counts from 0 within the next page of events served, whichever stream it is for.
void Streams::garble_next_page(std::size_t nth) {
  std::lock_guard lock(mutex_);
  garble_ = nth;
}

// Replaces the whole list, whereas an access request adds and removes single accounts.
void Streams::set_members(const std::string& stream, std::vector<std::string> members) {
  std::lock_guard lock(mutex_);
  streams_[stream].members = std::move(members);
}

std::vector<std::string> Streams::access_changes() const {
  std::lock_guard lock(mutex_);
  return access_;
}

}  // namespace cv::sync::standin
