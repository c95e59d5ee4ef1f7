/*
 * Answers questions about a stream's turns by replaying its records: which turns ran and how they
 * ended, which are folded as detours, which one can be undone, which sessions are stale and how
 * full the context was. Nothing is stored between calls; each answer is joined afresh from the
 * records of a few kinds, by turn id. Records that do not decode are passed over. The Engine
 * methods look the stream up first and return the lookup's error if that fails.
 */
#include "cv/core/turn_queries.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "cv/core/engine.h"
#include "cv/model/agent_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"
#include "decode_held.h"

namespace cv::core {

namespace mk = model;

// Adds to what the set already holds and does not clear it, so one set can gather several ranges.
void lib::reverted_turns(const log::Stream& stream, const log::Stream::KindRange& events,
                         std::unordered_set<std::string>& out) {
  for (const auto& e : events) {
    if (auto r = decode_held<mk::TurnReverted>(stream, e)) out.insert(std::move(r->turn_id));
  }
}

void lib::ended_turns(const log::Stream& stream, const log::Stream::KindRange& events,
                      std::unordered_set<std::string>& out) {
  for (const auto& e : events) {
    if (auto r = decode_held<mk::TurnEnd>(stream, e)) out.insert(std::move(r->turn_id));
  }
}

// Gathers prompts, ends and reverts by turn id, then joins them to the starts. The result has one
// record for each turn id, in the order of the first readable TurnStart; a turn without a start
// does not appear, and one without an end stays unfinished.
std::vector<TurnRecord> lib::stream_turns(const log::Stream& s) {
  std::unordered_set<std::string> reverted;
  reverted_turns(s, s.of_kind(mk::KnownKind::TurnReverted), reverted);
  std::map<std::string, mk::Prompt> prompts;
  auto prompt_events = s.of_kind(mk::KnownKind::Prompt);
  std::vector<const mk::Event*> newest_first;
  for (const auto& e : prompt_events) newest_first.push_back(&e);
  std::reverse(newest_first.begin(), newest_first.end());
  // Each assignment overwrites, so a walk from the newest leaves the oldest prompt of a turn that
  // was not a nudge: with prompts A and then B in one turn, B is stored first and A replaces it.
  for (const auto* e : newest_first)
    if (auto p = decode_held<mk::Prompt>(s, *e); p && !p->nudged) prompts[p->turn_id] = std::move(*p);
  std::map<std::string, mk::TurnEnd> ends;
  // Walked forward, so here the newest end of a turn is the one kept.
  for (const auto& e : s.of_kind(mk::KnownKind::TurnEnd))
    if (auto t = decode_held<mk::TurnEnd>(s, e)) ends[t->turn_id] = std::move(*t);
  std::vector<TurnRecord> out;
  std::unordered_set<std::string> seen;
  for (const auto& e : s.of_kind(mk::KnownKind::TurnStart)) {
    auto start = decode_held<mk::TurnStart>(s, e);
    // The insert reports false for an id already seen, so a repeated start adds no second record.
    if (!start || !seen.insert(start->turn_id).second) continue;
    TurnRecord r;
    r.turn_id = start->turn_id;
    if (auto p = prompts.find(r.turn_id); p != prompts.end()) {
      r.prompt = p->second.text;
      r.via = p->second.via.has_value();
      r.check = p->second.check.has_value();
    }
    if (auto t = ends.find(r.turn_id); t != ends.end()) {
      r.finished = true;
      // An error outranks the stop reason, and a reason other than "cancelled" leaves stop unset.
      if (t->second.error) r.stop = t->second.error;
      else if (t->second.stop_reason == "cancelled") r.stop = "cancelled";
    }
    r.reverted = reverted.count(r.turn_id) > 0;
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// A check that looked at one head several times keeps its verdict in view:
// the earlier looks' turns are folded under one line of Corvane's.
void append_check_detours(const log::Stream& s, std::vector<DetourRecord>& out) {
  struct Look {
    std::string turn;
    std::string verdict;
    std::uint64_t at_ms = 0;
  };
  struct Group {
    std::string gate;
    std::string head;
    std::vector<Look> looks;
  };
  // A vector and not a map, so the groups keep the order in which their gate and head first
  // appeared.
  std::vector<Group> groups;
  for (const auto& e : s.of_kind(mk::KnownKind::GateResult)) {
    auto g = lib::decode_held<mk::GateResult>(s, e);
    if (!g) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& x) { return x.gate == g->gate && x.head == g->head; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{g->gate, g->head, {}});
    it->looks.push_back(Look{g->turn_id.value_or(""), g->verdict, e.hlc().wall_ms});
  }
  // Filled from the detours already in the list, so a turn that one of them covers is not folded
  // again; stream_detours therefore calls this after its own folds are in.
  std::unordered_set<std::string> folded;
  for (const auto& r : out) folded.insert(r.turns.begin(), r.turns.end());
  for (const auto& g : groups) {
    // While the newest look is pending there is no verdict to put the earlier looks under, so the
    // group is left alone.
    if (g.looks.empty() || g.looks.back().verdict == "pending") continue;
    const Look& last = g.looks.back();
    std::vector<std::string> earlier;
    std::size_t pending = 0, failed = 0;
    // Stops short of the last look. A turn counts once, with the verdict of its first look in the
    // group; a look that names no turn has nothing to fold.
    for (std::size_t i = 0; i + 1 < g.looks.size(); ++i) {
      const Look& l = g.looks[i];
      if (l.turn.empty() || l.turn == last.turn || folded.contains(l.turn) ||
          std::find(earlier.begin(), earlier.end(), l.turn) != earlier.end())
        continue;
      earlier.push_back(l.turn);
      if (l.verdict == "fail") ++failed;
      if (l.verdict == "pending") ++pending;
    }
    if (earlier.empty()) continue;
    std::vector<std::string> parts;
    if (pending > 0) parts.push_back(std::to_string(pending) + " pending");
    if (failed > 0) parts.push_back(std::to_string(failed) + " failed");
    std::string extra;
    if (!parts.empty()) {
      extra = " (" + parts[0];
      if (parts.size() > 1) extra += ", " + parts[1];
      extra += ")";
    }
    // Looks of fail in t1, pending in t2 and pass in t3 read as "looked 2 more times at", the
    // first ten characters of the head, "(1 pending, 1 failed) before it passed." A last verdict
    // other than "pass" reads as failed.
    std::string lesson = g.gate + " looked " + std::to_string(earlier.size()) + " more time" +
                         (earlier.size() == 1 ? "" : "s") + " at " + g.head.substr(0, 10) + extra + " before it " +
                         (last.verdict == "pass" ? "passed" : "failed") + ".";
    // The id is made of gate and head, so the same group gets the same id on each call. The time
    // is that of its first look, even if that look's turn was not folded.
    out.push_back({"check:" + g.gate + ":" + g.head, std::move(earlier), std::move(lesson), "corvane", std::nullopt,
                   g.looks.front().at_ms, true});
  }
}

}  // namespace

std::vector<DetourRecord> lib::stream_detours(const log::Stream& s) {
  std::vector<DetourRecord> out;
  for (const auto& e : s.of_kind(mk::KnownKind::Detour)) {
    auto d = decode_held<mk::Detour>(s, e);
    if (!d) continue;
    // The newest record for an id replaces the older one. A fold is put back at the end of the
    // list; another op, or a fold with no turns, leaves the detour removed.
    std::erase_if(out, [&](const DetourRecord& r) { return r.detour_id == d->detour_id; });
    if (d->op == "fold" && !d->turns.empty())
      out.push_back({d->detour_id, d->turns, d->lesson, d->by, std::nullopt, e.hlc().wall_ms, false});
  }
  for (const auto& e : s.of_kind(mk::KnownKind::Prompt)) {
    auto p = decode_held<mk::Prompt>(s, e);
    if (!p || !p->redo_of) continue;
    // The first prompt that redoes a detour is kept, and later ones do not overwrite it.
    for (auto& r : out)
      if (r.detour_id == *p->redo_of && !r.redone_by) r.redone_by = p->turn_id;
  }
  append_check_detours(s, out);
  std::map<std::string, std::size_t> position;
  // The size is read before the insert, so the first turn gets 0 and the next 1. A repeated id
  // keeps its first place and uses up no number.
  for (const auto& e : s.of_kind(mk::KnownKind::TurnStart))
    if (auto t = decode_held<mk::TurnStart>(s, e)) position.emplace(t->turn_id, position.size());
  // A detour sorts by its earliest turn: turns at places 4 and 2 give 2. One whose turns have no
  // known start gets SIZE_MAX and goes last, and the stable sort leaves ties in the order they
  // had.
  auto key = [&](const DetourRecord& r) {
    std::size_t k = SIZE_MAX;
    for (const auto& t : r.turns)
      if (auto it = position.find(t); it != position.end()) k = std::min(k, it->second);
    return k;
  };
  std::stable_sort(out.begin(), out.end(), [&](const DetourRecord& a, const DetourRecord& b) { return key(a) < key(b); });
  return out;
}

namespace {

// The newest-first walk over one kind.
template <class R, class F>
void newest_first(const log::Stream& s, mk::KnownKind kind, F&& visit) {
  // The test comes before the decrement, so the unsigned index never wraps inside the loop and an
  // empty kind runs no pass. The visitor gets a record it may move from, and returns true to stop
  // the walk.
  for (std::size_t i = s.count_of_kind(kind); i-- > 0;) {
    if (auto r = lib::decode_held<R>(s, *s.nth_of_kind(kind, i))) {
      if (visit(*r)) return;
    }
  }
}

std::unordered_set<std::string> reverted_of(const log::Stream& s) {
  std::unordered_set<std::string> out;
  lib::reverted_turns(s, s.of_kind(mk::KnownKind::TurnReverted), out);
  return out;
}

// Finds the newest turn that has ended and is not reverted. A turn without an end is stepped over
// and does not block older ones: with turns 1 and 2 ended, 2 reverted and 3 still running, the
// answer is 1.
std::optional<UndoableTurn> undoable_of(const log::Stream& s) {
  const auto reverted = reverted_of(s);
  std::unordered_map<std::string, std::optional<std::string>> ended;  // turn: its end's snapshot
  for (const auto& e : s.of_kind(mk::KnownKind::TurnEnd))
    if (auto r = lib::decode_held<mk::TurnEnd>(s, e)) ended[r->turn_id] = std::move(r->snapshot_after);
  std::optional<UndoableTurn> out;
  if (ended.empty()) return out;
  newest_first<mk::TurnStart>(s, mk::KnownKind::TurnStart, [&](mk::TurnStart& t) {
    auto end = ended.find(t.turn_id);
    if (end == ended.end() || reverted.contains(t.turn_id)) return false;
    out = UndoableTurn{std::move(t.turn_id), {}, std::move(t.snapshot_before), end->second, std::move(t.head)};
    return true;
  });
  if (!out) return out;
  // The changes are gathered in a second walk, once the turn is known. A change that names no turn
  // is left out.
  for (const auto& e : s.of_kind(mk::KnownKind::FileChange)) {
    auto c = lib::decode_held<mk::FileChange>(s, e);
    if (c && c->turn_id && *c->turn_id == out->turn_id) out->changes.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

Result<std::unordered_set<std::string>, CoreError> Engine::reverted_turn_ids(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  return reverted_of(*s);
}

Result<std::optional<UndoableTurn>, CoreError> Engine::last_undoable_turn(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  return undoable_of(*s);
}

Result<std::optional<std::string>, CoreError> Engine::undoable_turn(std::string_view stream) const {
  CV_TRY_ASSIGN(auto turn, last_undoable_turn(stream));
  if (!turn) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(turn->turn_id)};
}

// One turn is enough to make its session stale: a turn that started before the newest
// ContextSummary, or one that was reverted, even if later turns use the same session.
Result<std::unordered_set<std::string>, CoreError> Engine::stale_sessions(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  const auto reverted = reverted_of(*s);
  const auto all = s->ordered();
  std::optional<std::size_t> summary;
  for (std::size_t i = all.size(); i-- > 0;) {
    if (all[i]->kind() == mk::KnownKind::ContextSummary) {
      summary = i;
      break;
    }
  }
  std::unordered_set<std::string> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]->kind() != mk::KnownKind::TurnStart) continue;
    auto t = lib::decode_held<mk::TurnStart>(*s, *all[i]);
    if (!t || !t->session) continue;
    // With the summary at place 5, the session of a start at place 3 is stale, and that of a start
    // at 7 only when its turn was reverted.
    if ((summary && i < *summary) || reverted.contains(t->turn_id)) out.insert(std::move(*t->session));
  }
  return out;
}

Result<std::optional<SessionUsage>, CoreError> Engine::last_turn_usage(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  static const mk::Kind kinds[] = {mk::KnownKind::ContextSummary, mk::KnownKind::TurnEnd};
  const auto events = s->of_kinds(kinds);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // A compression after the last turn's end empties the meter.
    if ((*it)->kind() == mk::KnownKind::ContextSummary) return std::optional<SessionUsage>{};
    auto end = lib::decode_held<mk::TurnEnd>(*s, **it);
    if (!end) continue;
    // The newest readable end decides. If it lacks either figure the answer is none, and not the
    // figures of an older turn.
    if (!end->usage || !end->usage->context_used || !end->usage->context_size) return std::optional<SessionUsage>{};
    return std::optional<SessionUsage>{SessionUsage{*end->usage->context_used, *end->usage->context_size,
                                                    end->usage->cost, end->usage->currency, std::nullopt}};
  }
  return std::optional<SessionUsage>{};
}

}  // namespace cv::core
