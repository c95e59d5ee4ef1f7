// The review status around its gates: the two caches, the conflict wait and
// land note, the author, and the stream list's small summary.
#include "cv/core/review/status.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "../engine/decode_held.h"
#include "cv/core/account/account.h"
#include "cv/core/engine.h"
#include "cv/core/features/branch_steps.h"
#include "cv/core/features/comments.h"
#include "cv/core/landing/refusals.h"
#include "cv/core/review/access.h"
#include "cv/core/review/acked.h"
#include "cv/model/stream_records.h"
#include "cv/sync/http.h"
#include "gates.h"

namespace cv::core::review {

namespace mk = model;
using mk::KnownKind;

namespace {

// The kinds whose numbers make the cache key, in order.
constexpr std::array<KnownKind, 12> kKeyKinds{
    KnownKind::StreamMeta, KnownKind::CommitObserved, KnownKind::Rewrite,  KnownKind::LandIntent,
    KnownKind::BranchHead, KnownKind::Queue,          KnownKind::Landed,   KnownKind::Review,
    KnownKind::GateResult, KnownKind::Prompt,         KnownKind::TurnEnd,  KnownKind::Comment};

struct Key {
  std::array<std::size_t, 12> counts{};
  std::uint64_t unresolved = 0;
  std::uint64_t acked = 0;
  std::vector<std::pair<mk::StreamId, std::size_t>> related;  // each step and its number of reviews
  std::optional<StreamAccess> access;
  bool operator==(const Key&) const = default;
};

struct Entry {
  Key key;
  HandleHistory handles;  // a handle changing hands changes whose verdicts count
  mk::DeviceId device;
  bool alone = false;
  bool signed_out_by_server = false;
  std::uint64_t from = 0;
  std::uint64_t until = 0;
  StatusAndJobs value;
};

// The engine's memo of both caches, by stream.
struct Caches {
  std::map<mk::StreamId, Entry> status;
  std::map<mk::StreamId, TurnSummary> turns;
  std::uint64_t computed = 0;
  // Read from the store once: a run starts as the last one left it. The
  // addresses of the servers that signed this computer out ("" for one not
  // known); empty when none has.
  std::optional<std::vector<std::string>> signed_out_by_server;
};

// Kept in the store so that a program started again while the server has
// signed it out counts no verdict before its first pass hears that again.
// Holds those servers' addresses, one a line; an older build kept "1",
// whose server is not known.
constexpr const char* kSignedOutByServer = "sync.signed_out_by_server";
constexpr std::string_view kUnknownServer = "1";

const std::vector<std::string>& signed_out_by_server(const Engine& engine, Caches& caches) {
  if (!caches.signed_out_by_server) {
    std::vector<std::string> by;
    auto stored = engine.store.meta_get(kSignedOutByServer);
    // Unreadable reads as signed out by a server not known: no verdict
    // counts on a guess.
    if (!stored) {
      by.emplace_back();
    } else if (*stored) {
      std::string_view rest = **stored;
      while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) by.emplace_back(line == kUnknownServer ? std::string_view() : line);
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
    }
    caches.signed_out_by_server = std::move(by);
  }
  return *caches.signed_out_by_server;
}

// Whether the hold of the servers `by` covers a stream: one whose sharing
// another server listed is that server's, and its verdicts count as it
// says; any other stays as the hold left it.
bool held_back(const std::vector<std::string>& by, const std::optional<StreamAccess>& access) {
  if (by.empty()) return false;
  if (!access || access->server.empty()) return true;
  return std::any_of(by.begin(), by.end(),
                     [&](const std::string& s) { return s.empty() || sync::same_server(s, access->server); });
}

Key key_of(const log::Stream& s, std::uint64_t unresolved, std::uint64_t acked,
           const std::vector<const log::Stream*>& related) {
  Key k;
  for (std::size_t i = 0; i < kKeyKinds.size(); ++i) k.counts[i] = s.count_of_kind(kKeyKinds[i]);
  k.unresolved = unresolved;
  k.acked = acked;
  for (const auto* r : related) k.related.emplace_back(r->id(), r->count_of_kind(KnownKind::Review));
  return k;
}

std::optional<std::string> resolution_waiting(std::optional<std::string> stored) {
  if (!stored) return std::nullopt;
  auto j = nlohmann::json::parse(*stored, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto target_was = text("target_was");
  if (!target_was) return "Its agent resolves the conflict when it is free.";
  auto with = text("with");
  if (!with) return "Its agent resolves the conflict once the stream ahead of it lands.";
  return "Its agent resolves the conflict once \u201c" + *with + "\u201d lands.";
}

// What the cache key is built from, read as status reads it.
struct Inputs {
  const log::Stream* stream = nullptr;
  std::vector<const log::Stream*> related;
  std::uint64_t unresolved = 0;
  std::uint64_t mark = 0;
  Key key;
  const HandleHistory* given = nullptr;  // read once for many streams
  std::optional<HandleHistory> read;     // else read here
  const HandleHistory& handles() const { return given ? *given : *read; }
};

Result<Inputs, CoreError> inputs_of(Engine& engine, std::string_view stream, const HandleHistory* handles) {
  Inputs in;
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  in.given = handles;
  if (!handles) {
    CV_TRY_ASSIGN(in.read, handle_history(engine.store));
  }
  const std::string id_text = s->id().to_text();
  // The open threads of the stream and of the steps it stands for, counted
  // on the engine's folds (a step that cannot be read counts none).
  auto count_open = [&](std::string_view name) {
    auto folded = comments::threads(engine, name, &in.handles());
    if (!folded) return;
    for (const auto& [cid, st] : **folded)
      if (!st.deleted && !st.resolved_by && !st.parent) ++in.unresolved;
  };
  count_open(id_text);
  for (const auto& step : branch_steps::other_steps(engine, id_text)) {
    if (auto r = engine.stream(step)) in.related.push_back(*r);
    count_open(step);
  }
  CV_TRY_ASSIGN(in.stream, engine.stream(id_text));
  CV_TRY_ASSIGN(in.mark, acked(engine.store, id_text));
  in.key = key_of(*in.stream, in.unresolved, in.mark, in.related);
  CV_TRY_ASSIGN(in.key.access, stream_access(engine.store, id_text));
  return in;
}

}  // namespace

Result<void, CoreError> build_status_key(Engine& engine, std::string_view stream) {
  CV_TRY(inputs_of(engine, stream, nullptr));
  return Ok{};
}

void drop_status_caches(const Engine& engine) {
  // What the sync's last pass heard is no cache.
  auto& caches = engine.memo<Caches>();
  const auto signed_out = caches.signed_out_by_server;
  caches = Caches{};
  caches.signed_out_by_server = signed_out;
}

bool set_signed_out_by_server(Engine& engine, bool signed_out, std::string_view server) {
  auto& caches = engine.memo<Caches>();
  std::vector<std::string> by = signed_out_by_server(engine, caches);
  auto this_one = [&](const std::string& s) { return !s.empty() && sync::same_server(s, server); };
  if (signed_out) {
    if (std::any_of(by.begin(), by.end(), this_one)) return false;
    by.emplace_back(server);
  } else {
    // Only the server that signed this computer out says it is signed in
    // again: another one knows nothing of that server's streams. A hold
    // whose server is not known is lifted by the first answer, as before.
    const auto before = by.size();
    std::erase_if(by, [&](const std::string& s) { return s.empty() || this_one(s); });
    if (by.size() == before) return false;
  }
  std::string text;
  for (std::size_t i = 0; i < by.size(); ++i)
    text += std::string(i ? "\n" : "") + (by[i].empty() ? std::string(kUnknownServer) : by[i]);
  caches.signed_out_by_server = std::move(by);
  // Should the store refuse, this run still knows; the next starts as before.
  (void)engine.store.meta_set(kSignedOutByServer,
                              text.empty() ? std::nullopt : std::optional<std::string_view>(text));
  return true;
}

Result<StatusAndJobs, CoreError> status(Engine& engine, std::string_view stream, std::uint64_t now_ms,
                                        const HandleHistory* handles) {
  CV_TRY_ASSIGN(Inputs got, inputs_of(engine, stream, handles));
  const log::Stream* s = got.stream;
  const mk::StreamId id = s->id();
  auto& caches = engine.memo<Caches>();
  const mk::DeviceId device = engine.store.device();
  const bool alone = !engine.account;
  // Also while signed out by hand: only an answer of the server lifts it.
  const bool signed_out = held_back(signed_out_by_server(engine, caches), got.key.access);
  if (auto it = caches.status.find(id); it != caches.status.end()) {
    const Entry& e = it->second;
    if (e.key == got.key && e.handles == got.handles() && e.device == device && e.alone == alone &&
        e.signed_out_by_server == signed_out &&
        now_ms >= e.from && now_ms < e.until)
      return e.value;
  }

  TurnSummary& turns = caches.turns[id];
  turn_summary(turns, *s);
  GateInputs in;
  in.turns = &turns;
  in.unresolved = got.unresolved;
  in.device = device;
  in.acked = got.mark;
  in.now_ms = now_ms;
  in.related = got.related;
  in.landed = engine.services.tracking->landed(*s);
  in.access = got.key.access;
  in.alone = alone;
  in.handles = &got.handles();
  in.signed_out_by_server = signed_out;
  StatusAndJobs value = gates(*s, in);
  ++caches.computed;

  std::uint64_t from = 0;
  std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t t : change_times(turns, *s)) {
    if (t <= now_ms) from = std::max(from, t);
    else until = std::min(until, t);
  }
  caches.status[id] = Entry{std::move(got.key), got.handles(), device, alone, signed_out, from, until, value};
  return value;
}

std::uint64_t status_computations(const Engine& engine) { return engine.memo<Caches>().computed; }

Result<ReviewStatus, CoreError> review_status(Engine& engine, std::string_view stream, std::uint64_t now_ms,
                                              const HandleHistory* handles) {
  CV_TRY_ASSIGN(auto both, status(engine, stream, now_ms, handles));
  ReviewStatus st = std::move(both.status);
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  const std::string id = s->id().to_text();
  if (auto wait = engine.store.meta_get("resolve:" + id); wait) st.resolution_waiting = resolution_waiting(*wait);
  CV_TRY_ASSIGN(auto lost, lost_access(engine.store, id));
  if (lost) {
    // Only about the server signed in to.
    if (auto server = account::team_server(engine); server && *server && (*server)->url == lost->server)
      st.access_lost = std::move(lost->text);
  }
  CV_TRY_ASSIGN(st.server_events_refused, server_events_refused(engine.store, id));
  auto refused = engine.store.meta_get(std::string(land::kRefusedPrefix) + id);
  if (!refused) return err(CoreError(std::move(refused).error()));
  if (*refused)
    if (auto standing = land::standing_refusal(*s, engine.services.tracking->landed(*s), **refused))
      st.land_refused = std::move(standing->said);
  if (auto stopped = land::stopped_rebase(engine.store, *s); stopped && st.head && st.head->head == stopped->head)
    st.rebase_stopped = std::move(stopped->files);
  if (st.land_intent) {
    auto note = engine.store.meta_get("land.note:" + id);
    if (!note) return err(CoreError(std::move(note).error()));
    if (*note) st.land_intent->note = std::move(**note);
  }
  return st;
}

std::optional<std::string> author(const log::Stream& s) {
  // Only the author's own records say who it is: another computer's naming
  // an owner would make its writer the author.
  const auto metas = lib::authors_metas(s, {});
  for (auto m = metas.rbegin(); m != metas.rend(); ++m)
    if (m->meta.owner) return m->event->author();
  if (metas.empty()) return std::nullopt;
  return metas.front().event->author();
}

Result<std::vector<CheckJob>, CoreError> author_due_jobs(Engine& engine, std::string_view stream,
                                                         std::uint64_t now_ms, const HandleHistory* handles) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (!lib::authored_by(*s, engine.store, engine.account)) return std::vector<CheckJob>{};
  if (!has_policy_rules(*s)) return std::vector<CheckJob>{};
  if (engine.services.tracking->landed(*s)) return std::vector<CheckJob>{};
  CV_TRY_ASSIGN(auto both, status(engine, stream, now_ms, handles));
  return std::move(both.jobs);
}

Result<std::vector<CheckJob>, CoreError> queue_due_jobs(Engine& engine, std::string_view stream,
                                                        std::uint64_t now_ms, const HandleHistory* handles) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (!has_policy_rules(*s)) return std::vector<CheckJob>{};
  if (engine.services.tracking->landed(*s)) return std::vector<CheckJob>{};
  CV_TRY_ASSIGN(auto both, status(engine, stream, now_ms, handles));
  std::vector<CheckJob> out;
  for (auto& j : both.jobs)
    if (j.rule.run == "queue") out.push_back(std::move(j));
  return out;
}

ReviewSummary summary(const log::Stream& s, const HandleHistory& handles) {
  ReviewSummary out;
  auto head = last_branch_head(s);
  if (!head) return out;
  out.has_head = true;
  out.author = author(s);
  for (const auto& e : s.of_kind(KnownKind::Review)) {
    // A verdict under a handle someone else wears now is not its wearer's.
    if (handles.verdict_by(e.author(), e.device().to_text(), e.hlc().wall_ms)) continue;
    if (auto r = lib::decode_held<mk::Review>(s, e))
      out.reviewers[e.author()] = {r->verdict, r->fingerprint == head->head.fingerprint};
  }
  return out;
}

std::optional<std::string> summary_state(const ReviewSummary& summary, std::string_view viewer) {
  if (!summary.has_head || (summary.author && *summary.author == viewer)) return std::nullopt;
  auto it = summary.reviewers.find(std::string(viewer));
  if (it != summary.reviewers.end() && it->second.second) {
    if (it->second.first == "approve") return "approved";
    if (it->second.first == "request_changes") return "changes_requested";
  }
  return "needs_you";
}

}  // namespace cv::core::review
