/*
 * Builds the summaries behind the stream list and answers small questions about one stream's repo
 * and author. A summary is computed from the stream's events and kept in a memo until the stream's
 * version or the reader's identity changes. The list then lays over each copy what lives in the
 * store's settings, such as hidden marks and pending checkouts, links the summaries into chains
 * and sorts them. Those settings can change without a new event, so they stay out of the memo.
 */
#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "cv/core/engine.h"
#include "cv/core/landing/refusals.h"
#include "cv/core/projects/pending_checkout.h"
#include "cv/log/id.h"
#include "decode_held.h"

namespace cv::core {

namespace mk = model;

namespace {

bool land_when_ready(const log::Stream& s) {
  const auto n = s.count_of_kind(mk::KnownKind::LandIntent);
  // Returning here also keeps n - 1 below from wrapping round at zero.
  if (n == 0) return false;
  // Only the newest intent counts.
  auto intent = lib::decode_held<mk::LandIntent>(s, *s.nth_of_kind(mk::KnownKind::LandIntent, n - 1));
  // Any other state, or an intent that can't be decoded, counts as not waiting: "on" followed by
  // "off" gives false.
  return intent && (intent->state == "on" || intent->state == "stuck" || intent->state == "resumed");
}

// Walks back from the end and stops at the first event by someone else, so my own later comments
// don't hide a peer's earlier one. Empty when no peer has written any of these kinds.
std::optional<std::uint64_t> last_peer_ms(const log::Stream& s, std::string_view me) {
  static const mk::Kind kinds[] = {mk::KnownKind::Comment, mk::KnownKind::Chat, mk::KnownKind::Review,
                                   mk::KnownKind::AgentRequest};
  auto events = s.of_kinds(kinds);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if ((*it)->author() != me) return (*it)->hlc().wall_ms;
  }
  return std::nullopt;
}

}  // namespace

StreamSummary Engine::summarize_stream(const log::Stream& s) const {
  // Unreadable holders read as none: the list still comes back.
  auto handles = review::handle_history(store);
  return summarize_stream(s, handles.ok() ? std::move(handles).value() : review::HandleHistory{});
}

StreamSummary Engine::summarize_stream(const log::Stream& s, const review::HandleHistory& handles) const {
  // All that a summary depends on besides the stream itself. When one part differs, the whole memo
  // is dropped, since ownership and review words may change for every stream.
  SummaryMemo::Identity identity{account, store.device(), author, handles};
  auto& memo = summary_memo;
  if (!memo.identity || !(*memo.identity == identity)) {
    memo.entries = {};
    // A fresh identity skips the lookup below, as the entries were just cleared.
    memo.identity = std::move(identity);
  } else if (auto it = memo.entries.find(s.id()); it != memo.entries.end() && it->second.first == s.version()) {
    return it->second.second;
  }
  const auto version = s.version();
  StreamSummary out;
  auto meta = lib::latest_meta(s, handles);
  // Set before the review word and the waits, which both read it.
  out.own = lib::authored_by(s, store.device(), account, handles);
  if (out.own)
    if (const auto metas = lib::authors_metas(s, handles); !metas.empty() && metas.front().event->device() != store.device())
      out.elsewhere = metas.front().event->device().to_text();
  if (const auto n = s.count_of_kind(mk::KnownKind::TurnEnd); n > 0) {
    // The index is zero-based, so n - 1 is the newest turn end.
    out.last_result_ms = s.nth_of_kind(mk::KnownKind::TurnEnd, n - 1)->hlc().wall_ms;
  }
  out.last_peer_ms = last_peer_ms(s, author);
  // One fold answers both: landed, and when.
  out.landed_ms = services.tracking->landed_ms(s);
  out.landed = out.landed_ms.has_value();
  if (!out.landed) {
    out.land_when_ready = land_when_ready(s);
    // Signed out, the verdicts asked of her are still the last account's,
    // not those of the name this computer writes under meanwhile.
    const std::string& viewer = !account && handles.signed_out ? handles.signed_out->account.handle : author;
    // Stays empty for the reader's own streams and for landed ones, and the waits below get it
    // that way.
    if (!out.own) out.review = services.reviews->review_word(s, viewer, handles);
  }
  out.id = id::to_text(s.id());
  if (meta) {
    out.title = meta->title;
    out.project = meta->project;
    out.repo = meta->repo;
    out.target = meta->target;
    out.continues = meta->continues;
    out.took_branch_ms = meta->took_branch_ms;
  }
  out.event_count = s.size();
  // An empty stream has no last event and gets 0, which puts it at the end of the list.
  out.updated_ms = s.last() ? s.last()->hlc().wall_ms : 0;
  out.created_ms = s.first() ? s.first()->hlc().wall_ms : 0;
  out.branch = services.tracking->stream_branch(s);
  // Runs after own, landed and review are settled, because it takes all three.
  out.waits = services.waits->stream_waits(s, out.own, out.landed, out.review);
  // The memo keeps its own copy, so what the list later adds to a summary never gets into it.
  memo.entries.insert_or_assign(s.id(), std::pair{version, out});
  return out;
}

std::vector<StreamSummary> Engine::list_streams() {
  std::vector<StreamSummary> list;
  list.reserve(streams.size());
  // Read once for the whole list. Every summary then sees the same holders, and the memo's
  // identity holds from one stream to the next.
  auto read = review::handle_history(store);
  const review::HandleHistory handles = read.ok() ? std::move(read).value() : review::HandleHistory{};
  for (const auto& [id, s] : streams) list.push_back(summarize_stream(s, handles));

  // Store errors leave a source empty: the list comes back regardless.
  std::set<std::string> forgotten;
  if (auto f = store.forgotten(); f.ok()) forgotten = std::move(f).value();
  auto keys = [&](std::string_view prefix) {
    auto r = store.meta_range(prefix);
    return r.ok() ? std::move(r).value() : std::vector<std::pair<std::string, std::string>>{};
  };
  std::unordered_map<std::string, std::string> checkouts;
  for (auto& [key, value] : keys(checkout::kPendingPrefix)) {
    // A value that can't be read is skipped, and its stream shows no checkout.
    if (auto pending = checkout::read_pending(value)) checkouts.insert_or_assign(key, std::move(pending->path));
  }
  std::unordered_set<std::string> hidden, gone;
  for (auto& [key, value] : keys("hidden:")) hidden.insert(std::move(key));
  for (auto& [key, value] : keys("branch_gone:")) gone.insert(std::move(key));
  std::unordered_map<std::string, std::string> refused;
  for (auto& [key, value] : keys(land::kRefusedPrefix)) refused.insert_or_assign(std::move(key), std::move(value));

  for (auto& s : list) {
    s.branch_gone = gone.contains(s.id);
    // Two ways to be hidden: the stream's project was forgotten, or the stream has a mark of its
    // own.
    s.hidden = (s.project && forgotten.contains(*s.project)) || hidden.contains(s.id);
    if (auto it = checkouts.find(s.id); it != checkouts.end()) s.checkout = it->second;
    // A landing the remote refused waits for its author, as a stuck one does.
    if (auto it = refused.find(s.id); it != refused.end() && s.own) {
      // A failed lookup leaves said empty, so no wait is added and the list goes on.
      auto held = stream(s.id);
      auto said = held ? land::standing_refusal(**held, s.landed, it->second) : std::nullopt;
      // A landing wait already made from the events is enough; a second isn't added.
      const bool told = std::any_of(s.waits.begin(), s.waits.end(), [](const Wait& w) { return w.kind == "landing"; });
      if (said && !told) s.waits.insert(s.waits.begin(), Wait{"landing", 1, std::move(said->brief)});
    }
  }
  services.step_chains->chain(list);
  // Newest first, with ties broken by id so that the order doesn't follow that of the streams map:
  // times 200, 100, 200 with ids c, a, b come out as b, c, a.
  std::stable_sort(list.begin(), list.end(), [](const StreamSummary& a, const StreamSummary& b) {
    if (a.updated_ms != b.updated_ms) return a.updated_ms > b.updated_ms;
    return a.id < b.id;
  });
  return list;
}

// No meta and a meta without a repo both give an empty optional; only a failed stream lookup is an
// error.
Result<std::optional<std::string>, CoreError> Engine::stream_repo(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  auto meta = lib::latest_meta(*s);
  return meta ? meta->repo : std::nullopt;
}

// As stream_repo, but refuses a reader who isn't the stream's author before looking at the meta.
Result<std::optional<std::string>, CoreError> Engine::author_repo(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  if (!lib::authored_by(*s, store, account)) return err(lib::not_author(*s, store, account));
  auto meta = lib::latest_meta(*s);
  return meta ? meta->repo : std::nullopt;
}

Result<bool, CoreError> Engine::is_author(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  return lib::authored_by(*s, store, account);
}

}  // namespace cv::core
