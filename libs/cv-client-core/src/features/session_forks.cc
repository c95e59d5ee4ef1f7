#include "cv/core/features/session_forks.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/turn_queries.h"
#include "cv/model/agent_records.h"

namespace cv::core::detour {

namespace {

using model::KnownKind;

std::optional<model::SessionForked> pending_in(const log::Stream& stream,
                                               const std::vector<const model::Event*>& order) {
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto& kind = (*it)->header().kind;
    if (kind == KnownKind::TurnStart) return std::nullopt;
    if (kind == KnownKind::SessionForked) return lib::decode_held<model::SessionForked>(stream, **it);
  }
  return std::nullopt;
}

// The turns of the author's live detours: the last fold or unfold of each
// detour id counts. Checks' folded looks are not events and never count.
std::unordered_set<std::string> folded_turns(const log::Stream& stream) {
  std::unordered_map<std::string, std::vector<std::string>> live;
  for (const model::Event& e : stream.of_kind(KnownKind::Detour)) {
    auto d = lib::decode_held<model::Detour>(stream, e);
    if (!d) continue;
    if (d->op == "fold") live[d->detour_id] = std::move(d->turns);
    else if (d->op == "unfold") live.erase(d->detour_id);
  }
  std::unordered_set<std::string> out;
  for (auto& [id, turns] : live) out.insert(turns.begin(), turns.end());
  return out;
}

}  // namespace

Result<std::optional<model::SessionForked>, CoreError> pending_fork(const Engine& engine,
                                                                   std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  return pending_in(*s, s->ordered());
}

Result<std::optional<ForkPoint>, CoreError> fork_point(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  const auto order = s->ordered();
  if (pending_in(*s, order)) return std::optional<ForkPoint>();
  std::optional<std::string> session;
  for (auto it = order.rbegin(); it != order.rend() && !session; ++it) {
    if (!((*it)->header().kind == KnownKind::TurnStart)) continue;
    auto start = lib::decode_held<model::TurnStart>(*s, **it);
    if (!start) continue;
    if (!start->session) return std::optional<ForkPoint>();
    session = *start->session;
  }
  if (!session) return std::optional<ForkPoint>();

  std::optional<std::size_t> summary_at;
  std::vector<std::pair<std::size_t, std::string>> turns;  // the session's, in order
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& kind = order[i]->header().kind;
    if (kind == KnownKind::ContextSummary) summary_at = i;
    if (!(kind == KnownKind::TurnStart)) continue;
    auto start = lib::decode_held<model::TurnStart>(*s, *order[i]);
    if (start && start->session == *session) turns.emplace_back(i, start->turn_id);
  }
  if (turns.empty() || (summary_at && turns.front().first < *summary_at)) return std::optional<ForkPoint>();

  std::unordered_set<std::string> gone;
  lib::reverted_turns(*s, s->of_kind(KnownKind::TurnReverted), gone);
  for (auto& t : folded_turns(*s)) gone.insert(std::move(t));
  std::size_t tail = 0;
  while (tail < turns.size() && gone.count(turns[turns.size() - 1 - tail].second)) ++tail;
  if (tail == 0 || tail == turns.size()) return std::optional<ForkPoint>();
  const std::string& after = turns[turns.size() - 1 - tail].second;

  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!(order[i]->header().kind == KnownKind::TurnEnd)) continue;
    auto end = lib::decode_held<model::TurnEnd>(*s, *order[i]);
    if (!end || end->turn_id != after) continue;
    if (!end->last_message_id) return std::optional<ForkPoint>();
    std::map<model::DeviceId, std::uint64_t> highest;
    for (std::size_t j = 0; j <= i; ++j) {
      auto& seq = highest[order[j]->header().device];
      seq = std::max(seq, order[j]->header().device_seq);
    }
    std::vector<std::pair<model::DeviceId, std::uint64_t>> counts(highest.begin(), highest.end());
    return std::optional<ForkPoint>(
        ForkPoint{*session, after, *end->last_message_id, model::make_frontier(std::move(counts))});
  }
  return std::optional<ForkPoint>();
}

}  // namespace cv::core::detour
