#include "cv/core/timeline/shown.h"

#include "cv/core/timeline/claimed_authors.h"
#include "cv/core/timeline/request_view.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "cv/arch/siphash.h"
#include "cv/core/features/comments.h"
#include "cv/core/features/requests.h"
#include "cv/core/folds.h"
#include "cv/core/review/acked.h"
#include "cv/core/review/handles.h"
#include "cv/core/review/status_json.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"

namespace cv::core::shown {
namespace {

namespace mk = model;

// The kinds a page's outline keeps of the events before it.
constexpr std::array<std::string_view, 10> kLandmarks = {
    "prompt",        "detour",        "turn_end",       "turn_start",     "stream_meta",
    "file_change",   "gate_result",   "agent_request",  "agent_question", "commit_observed"};

bool landmark(std::string_view kind) {
  return std::find(kLandmarks.begin(), kLandmarks.end(), kind) != kLandmarks.end();
}

// The rendered events of one stream, as of the stream's `version`.
struct CacheEntry {
  std::uint64_t stamp = 0;
  std::uint64_t version = 0;
  std::uint64_t rendered = 0;
  std::optional<mk::EventId> last_id;
  std::vector<std::shared_ptr<ShownPart>> parts;
};

// Kept in the engine, reached only under the engine lock. Stamps come from
// one counter, so no two entries share one.
struct ShownCache {
  std::uint64_t counter = 0;
  std::unordered_map<mk::StreamId, CacheEntry, StreamIdHash> entries;
};

ShownItem shown_item(const Engine& engine, const log::Stream& s, const mk::Event& event) {
  ShownItem item;
  item.view = engine.render(s, event);
  item.payload_hash = event.payload_hash();
  item.is_comment = event.kind() == mk::KnownKind::Comment;
  item.is_request = event.kind() == mk::KnownKind::AgentRequest;
  item.is_note = event.kind() == mk::KnownKind::Chat;
  item.payload_missing = event.payload_len() != 0 && !s.payload(event.payload_hash());
  if (item.is_comment) {
    if (const auto bytes = s.payload(event.payload_hash())) {
      if (auto c = mk::event::decode_payload<mk::Comment>(*bytes)) {
        item.comment_key.emplace(std::move(c->comment_id), std::move(c->op));
      }
    }
  }
  return item;
}

// Brings the stream's entry up to date, rendering only the events it lacks,
// and hands out its parts.
std::vector<std::shared_ptr<const ShownPart>> cached_parts(const Engine& engine, const log::Stream& s) {
  auto& cache = engine.memo<ShownCache>();
  const std::uint64_t stamp = ++cache.counter;
  CacheEntry& entry = cache.entries[s.id()];
  entry.stamp = stamp;
  if (entry.version != s.version() || entry.parts.empty()) {
    const std::size_t n = s.size();
    // Resume after the cached events unless an event arrived before their
    // end (a late event of another device): then all are rendered again.
    bool resume = entry.rendered <= n;
    if (resume && entry.rendered != 0) {
      const mk::Event* at = s.nth(entry.rendered - 1);
      resume = at != nullptr ? entry.last_id && at->id() == *entry.last_id : !entry.last_id;
    }
    if (!resume) {
      entry.parts.clear();
      entry.rendered = 0;
      entry.last_id.reset();
    }
    for (std::size_t p = entry.rendered; p < n; ++p) {
      if (entry.parts.empty() || entry.parts.back()->size() >= kShownPartItems) {
        entry.parts.push_back(std::make_shared<ShownPart>());
        entry.parts.back()->reserve(kShownPartItems);
      } else if (entry.parts.back().use_count() > 1) {
        // A Shown still reads this part: grow a copy of it instead.
        auto copy = std::make_shared<ShownPart>();
        copy->reserve(kShownPartItems);
        *copy = *entry.parts.back();
        entry.parts.back() = std::move(copy);
      }
      entry.parts.back()->push_back(shown_item(engine, s, *s.nth(p)));
    }
    entry.rendered = n;
    entry.last_id = n == 0 ? std::nullopt : std::optional<mk::EventId>(s.last()->id());
    entry.version = s.version();
  }
  std::vector<std::shared_ptr<const ShownPart>> parts(entry.parts.begin(), entry.parts.end());
  if (cache.entries.size() > kShownCacheStreams) {
    auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
    cache.entries.erase(oldest);
  }
  return parts;
}

// What later events change about earlier ones, gathered per call.
struct LaterFacts {
  std::unordered_set<std::string> reverted;
  const comments::Threads* threads = nullptr;  // the engine's fold, read under its lock
  std::unordered_map<std::string, mk::Redact> redactions;  // by the payload hash they withhold
  std::unordered_map<std::string, requests::RequestEntry> requests;  // by request id, the later one of a repeat
  std::unordered_set<std::string> passed_over;  // prompts naming a request, from another writer's computer
  // This computer's device, and the highest of its events of the stream
  // that the team server holds: a later one is not sent yet.
  std::string device;
  std::uint64_t acked = 0;
  review::HandleHistory handles;
};

nlohmann::json text_or_null(const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(); }

// The anchor under the interface's keys. The shown data is a value whose
// objects keep their keys in byte order, this one included.
nlohmann::json anchor_value(const mk::CommentAnchor& a) {
  return nlohmann::json{{"path", a.path},
                        {"side", a.side},
                        {"line", a.line},
                        {"lineText", a.line_text},
                        {"turn", text_or_null(a.turn)},
                        {"fromSnapshot", text_or_null(a.from_snapshot)},
                        {"toSnapshot", text_or_null(a.to_snapshot)}};
}

// The add event of a live comment, showing the comment as it stands now.
bool comment_view(EventView& w, const ShownItem& item, const LaterFacts& facts) {
  if (!item.comment_key || item.comment_key->second != "add" || facts.threads->empty()) return false;
  auto it = facts.threads->find(item.comment_key->first);
  if (it == facts.threads->end() || it->second.deleted) return false;
  const comments::ThreadState& t = it->second;
  w.text = t.body;
  w.detail = fmt::format("{}:{}", t.anchor.path, t.anchor.line);
  w.data = nlohmann::json{{"agent", t.agent},
                          {"anchor", anchor_value(t.anchor)},
                          {"askedBy", text_or_null(t.asked_by)},
                          {"commentId", it->first},
                          {"edited", t.edited},
                          {"parent", text_or_null(t.parent)},
                          {"resolvedBy", text_or_null(t.resolved_by)}};
  if (t.resolved_by)
    if (auto was = facts.handles.written_by(*t.resolved_by, t.resolved_device.to_text(), t.resolved_ms)) (*w.data)["resolvedByWas"] = review::value_json(*was);
  return true;
}

// The ask event of a known request, showing the request's current state.
bool request_view(EventView& w, const LaterFacts& facts) {
  if (!w.data || !w.data->is_object()) return false;
  auto id = w.data->find("requestId");
  auto op = w.data->find("op");
  if (id == w.data->end() || !id->is_string() || op == w.data->end() || *op != "ask") return false;
  auto it = facts.requests.find(id->get<std::string>());
  if (it == facts.requests.end()) return false;
  show_request(w, it->second, w.device != facts.device || w.device_seq <= facts.acked);
  return true;
}

// Who wore the handle a relayed prompt names as its asker, where the
// question it answers is not here to tell it (the page reads a question's
// own): no device of the account signed in here is known to have asked it.
std::optional<review::WornBefore> relayed_asker(const EventView& v, const LaterFacts& facts) {
  if (v.kind != "prompt" || !v.data || !v.data->is_object()) return std::nullopt;
  auto by = v.data->find("requestedBy");
  if (by == v.data->end() || !by->is_string()) return std::nullopt;
  auto id = v.data->find("request");
  if (id != v.data->end() && id->is_string() && facts.requests.contains(id->get<std::string>())) return std::nullopt;
  return facts.handles.written_by(by->get<std::string>(), {}, v.wall_ms);
}

inline constexpr std::string_view kNotReachedText = "(its content did not reach this computer)";

// The view to show at a position instead of the cached one: a replacement,
// nullopt for a position not shown, or no override at all (the outer
// optional empty).
std::optional<std::optional<EventView>> override_of(const ShownItem& item, const LaterFacts& facts) {
  const mk::Redact* redaction = nullptr;
  if (!facts.redactions.empty()) {
    auto it = facts.redactions.find(item.payload_hash.to_hex());
    if (it != facts.redactions.end()) redaction = &it->second;
  }
  const EventView& v = item.view;
  const bool undone = v.turn && !facts.reverted.empty() && facts.reverted.contains(*v.turn);
  // What the author's computer holds back it names in a redaction; a payload
  // missing without one was held back by nobody we know of: it only did not
  // reach this computer. A turn's steps read as dropped, with no words.
  const bool unexplained = item.payload_missing && redaction == nullptr && !v.turn_is_txn;
  // A note of this computer's that the team server does not hold yet waits
  // here; the page says so where the stream is another's.
  const bool unsent_note = item.is_note && !facts.device.empty() && v.device == facts.device && v.device_seq > facts.acked;
  if (!item.is_comment && !item.is_request && redaction == nullptr && !undone && !unexplained && !unsent_note)
    return std::nullopt;
  EventView w = v;
  if (unsent_note) mark_unsent_note(w);
  if (unexplained) w.text = std::string(kNotReachedText);
  if (redaction != nullptr) {
    w.withheld = true;
    // The author's own device still holds the payload and shows it as it
    // is; elsewhere the redaction places the event in its turn.
    if (!w.data || w.data->is_null()) {
      if (!w.turn) w.turn = redaction->turn_id;
      if (!w.block) w.block = redaction->block;
      if (redaction->call_id) w.data = nlohmann::json{{"callId", *redaction->call_id}};
    }
  }
  // The undo event itself is never marked as undone.
  w.reverted = w.turn && !facts.reverted.empty() && facts.reverted.contains(*w.turn) && w.kind != "turn_reverted";
  // Only the event that added a comment, or asked a request, is shown, with
  // what it made as it stands now; the events that changed it are not.
  const bool shown = item.is_comment ? comment_view(w, item, facts) : item.is_request ? request_view(w, facts) : true;
  if (!shown) return std::optional<std::optional<EventView>>(std::in_place);
  return std::optional<std::optional<EventView>>(std::in_place, std::move(w));
}

}  // namespace

void mark_unsent_note(EventView& note) {
  if (!note.data || !note.data->is_object()) note.data = nlohmann::json::object();
  (*note.data)["sent"] = false;
}

void show_request(EventView& ask, const requests::RequestEntry& r, bool sent) {
  ask.data = nlohmann::json{{"comment", text_or_null(r.comment)},
                            {"intent", r.intent},
                            {"requestId", r.request_id},
                            {"sent", sent},
                            {"state", r.state},
                            {"turn", text_or_null(r.turn)}};
  // Only where the author's computer said why it waits.
  if (r.waits) (*ask.data)["waits"] = *r.waits;
}

ClaimedAuthors::ClaimedAuthors(const log::Stream& s) {
  for (const mk::Event& e : s.of_kind(mk::KnownKind::StreamMeta)) {
    const auto bytes = s.payload(e.payload_hash());
    if (!bytes) continue;
    auto meta = mk::event::decode_payload<mk::StreamMeta>(*bytes);
    if (!meta || !meta->owner) continue;
    if (s.size() == 0 || s.nth(0)->id() == e.id()) return;
    claim_ = Claim{e.id().to_hex(), id::to_text(e.device()), e.author(), e.hlc().wall_ms};
    return;
  }
}

const std::string& ClaimedAuthors::of(std::string_view id, std::string_view device, const std::string& author) {
  if (claim_ && id == claim_->id) claim_.reset();
  claimed_ = claim_ && device == claim_->device;
  if (!claimed_) return author;
  claimed_ms_ = claim_->at_ms;
  return claim_->author;
}

Result<Shown, CoreError> stream_events(const Engine& engine, std::string_view stream) {
  auto found = engine.stream(stream);
  if (!found) return err(std::move(found).error());
  const log::Stream& s = **found;
  LaterFacts facts;
  auto reverted = engine.reverted_turn_ids(stream);
  if (!reverted) return err(std::move(reverted).error());
  facts.reverted = std::move(reverted).value();
  CV_TRY_ASSIGN(facts.threads, comments::threads(engine, stream));
  CV_TRY_ASSIGN(facts.handles, review::handle_history(engine.store));
  lib::redactions(s, s.of_kind(mk::KnownKind::Redact), facts.redactions);
  for (auto& r : requests::list_requests(s)) {
    std::string id = r.request_id;
    facts.requests.insert_or_assign(std::move(id), std::move(r));
  }
  if (!facts.requests.empty())
    for (auto& id : requests::passed_over_answers(s)) facts.passed_over.insert(std::move(id));
  if (!facts.requests.empty() || s.count_of_kind(mk::KnownKind::Chat) > 0) {
    facts.device = engine.store.device().to_text();
    CV_TRY_ASSIGN(facts.acked, review::acked(engine.store, stream));
  }

  // Another computer's StreamMeta is not the stream's: its title would read
  // as a rename that did not happen.
  std::unordered_set<std::string> foreign_metas;
  // A stream handed over to its author's new account id reached the team
  // server with the StreamMeta records before the hand-over bare, since they
  // name her old id. Nothing was held back for a secret there (that leaves
  // a Redact), and the newer records still name the title: the start reads
  // the first of them, and the other bare ones are no entry of their own (a
  // rename of theirs could not be told from none).
  std::optional<std::string> start_title;
  std::unordered_set<std::string> bare_metas;
  {
    const bool several = s.count_of_kind(mk::KnownKind::StreamMeta) > 1;
    const auto authors_metas = several ? lib::authors_metas(s, facts.handles) : std::vector<lib::AuthorsMeta>{};
    std::unordered_set<const mk::Event*> authors;
    for (const auto& m : authors_metas) authors.insert(m.event);
    for (const mk::Event& e : s.of_kind(mk::KnownKind::StreamMeta)) {
      if (s.payload(e.payload_hash())) {
        if (several && !authors.contains(&e)) foreign_metas.insert(e.id().to_hex());
      } else if (e.payload_len() != 0 && !facts.redactions.contains(e.payload_hash().to_hex())) {
        bare_metas.insert(e.id().to_hex());
      }
    }
    if (!authors_metas.empty()) start_title = authors_metas.front().meta.title;
  }
  const mk::Event* start = s.nth_of_kind(mk::KnownKind::StreamMeta, 0);
  const std::string start_id = start != nullptr ? start->id().to_hex() : std::string();

  Shown shown;
  shown.parts = cached_parts(engine, s);
  ClaimedAuthors authors(s);
  std::uint64_t p = 0;
  for (const auto& part : shown.parts) {
    for (const ShownItem& item : *part) {
      const bool bare = !bare_metas.empty() && bare_metas.contains(item.view.id);
      if ((!foreign_metas.empty() && foreign_metas.contains(item.view.id)) || (bare && item.view.id != start_id)) {
        shown.overrides.emplace(p++, std::nullopt);
        continue;
      }
      const std::string& author = authors.of(item.view.id, item.view.device, item.view.author);
      auto o = override_of(item, facts);
      if (bare) {
        if (!o) o.emplace(std::in_place, item.view);
        if (*o) (*o)->text = start_title;
      }
      if (author != item.view.author) {
        if (!o) o.emplace(std::in_place, item.view);
        if (*o) (*o)->author = author;
      }
      // Old work stays named as the account that wrote it. A verdict, a
      // note, a question or a prompt sealed here signed out, under this
      // computer's user name, reads as the account's on its own devices.
      const auto& h = facts.handles;
      const bool signed_out_kind = item.is_note || item.view.kind == "review" || item.view.kind == "agent_request" ||
                                   item.view.kind == "prompt";
      const std::uint64_t at = authors.vouched_ms(item.view.wall_ms);
      if (auto was = signed_out_kind ? h.verdict_by(author, item.view.device, at) : h.written_by(author, item.view.device, at)) {
        if (!o) o.emplace(std::in_place, item.view);
        if (*o) (*o)->author_was = review::value_json(*was);
      }
      // A relayed question's asker, told by the question when it is here.
      if (auto asker = relayed_asker(item.view, facts)) {
        if (!o) o.emplace(std::in_place, item.view);
        if (*o && (*o)->data) (*(*o)->data)["requestedByWas"] = review::value_json(*asker);
      }
      // An answer that answers nothing says so where it is shown.
      if (!facts.passed_over.empty() && facts.passed_over.contains(item.view.id)) {
        if (!o) o.emplace(std::in_place, item.view);
        if (*o) {
          if (!(*o)->data || !(*o)->data->is_object()) (*o)->data = nlohmann::json::object();
          (*(*o)->data)["passedOver"] = true;
        }
      }
      if (o) shown.overrides.emplace(p, std::move(*o));
      ++p;
    }
  }
  return shown;
}

const EventView& view_of(const ShownItem& item) { return item.view; }

std::vector<EventView> collect(const Shown& shown) {
  std::vector<EventView> out;
  auto views = lib::shown_views(shown.parts, shown.overrides);
  out.reserve(views.size());
  for (const EventView* v : views) out.push_back(*v);
  return out;
}

Result<StreamPage, CoreError> stream_page(const Engine& engine, std::string_view stream, const PageQuery& query) {
  CV_TRY_ASSIGN(Shown shown, stream_events(engine, stream));
  return cut_page(collect(shown), query);
}

std::string earlier_key(const std::vector<EventView>& earlier) {
  // SipHash-1-3 with both keys zero over the list's number, then per event its
  // id, flags, turn and a request's data; each text ends in one 0xFF byte.
  arch::SipHasher13 h;
  auto text = [&](std::string_view t) {
    h.write(t);
    h.write_u8(0xff);
  };
  h.write_u64(earlier.size());
  for (const auto& e : earlier) {
    text(e.id);
    h.write_u8(e.reverted ? 1 : 0);
    h.write_u8(e.withheld ? 1 : 0);
    h.write_u64(e.turn ? 1 : 0);
    if (e.turn) text(*e.turn);
    if (e.kind == "agent_request") {
      const bool data = e.data && !e.data->is_null();
      h.write_u64(data ? 1 : 0);
      if (data) text(e.data->dump());
    }
  }
  return fmt::format("{:016x}", h.finish());
}
StreamPage cut_page(std::vector<EventView> shown, const PageQuery& query) {
  const std::size_t n = shown.size();
  const std::uint64_t count = query.count.value_or(kDefaultPageCount);
  std::size_t anchor = n;
  bool found = false;
  if (query.since) {
    for (std::size_t i = 0; i < n; ++i) {
      if (shown[i].id == *query.since) {
        anchor = i;
        found = true;
        break;
      }
    }
  }
  if (!found && query.turn) {
    anchor = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (shown[i].turn == *query.turn) {
        anchor = i;
        break;
      }
    }
  }
  std::size_t by_count = count >= n ? 0 : n - static_cast<std::size_t>(count);
  std::size_t by_anchor = query.earlier >= anchor ? 0 : anchor - static_cast<std::size_t>(query.earlier);
  std::size_t start = std::min(by_count, by_anchor);
  if (start < n && shown[start].turn) {
    const std::string& turn = *shown[start].turn;
    std::size_t from = count >= start ? 0 : start - static_cast<std::size_t>(count);
    for (std::size_t i = from; i < start; ++i) {
      if (shown[i].turn == turn) {
        start = i;
        break;
      }
    }
  }
  StreamPage page;
  std::vector<EventView> earlier;
  for (std::size_t i = 0; i < start; ++i) {
    if (landmark(shown[i].kind)) earlier.push_back(std::move(shown[i]));
  }
  page.earlier_key = earlier_key(earlier);
  if (!(query.known && *query.known == page.earlier_key)) page.earlier = std::move(earlier);
  page.events.assign(std::make_move_iterator(shown.begin() + static_cast<std::ptrdiff_t>(start)),
                     std::make_move_iterator(shown.end()));
  page.from = start;
  page.total = n;
  return page;
}

}  // namespace cv::core::shown
