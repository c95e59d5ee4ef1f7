/*
 * Decides where an agent session can be forked once its latest turns were taken back, and folds
 * away a stopped turn when the same prompt is sent again. pending_fork reports a fork already
 * recorded and not yet followed by a turn, and fork_point offers nothing while one is pending.
 * resend_stopped is the one function here that writes: it seals a fold record into the stream.
 */
#include "cv/core/features/session_forks.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/features/detours.h"
#include "cv/core/id_text.h"
#include "cv/log/id.h"
#include "cv/core/turn_queries.h"
#include "cv/model/agent_records.h"

namespace cv::core::detour {

namespace {

using model::KnownKind;

// Walks from the newest event back, and the first TurnStart or SessionForked met decides: a turn
// start means an earlier fork was already used. A fork whose payload cannot be decoded also reads
// as none.
std::optional<model::SessionForked> pending_in(const log::Stream& stream,
                                               const std::vector<const model::Event*>& order) {
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto& kind = (*it)->kind();
    if (kind == KnownKind::TurnStart) return std::nullopt;
    if (kind == KnownKind::SessionForked) return lib::decode_held<model::SessionForked>(stream, **it);
  }
  return std::nullopt;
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
    if (!((*it)->kind() == KnownKind::TurnStart)) continue;
    auto start = lib::decode_held<model::TurnStart>(*s, **it);
    if (!start) continue;
    // The newest readable turn start decides. If it names no session, there is no fork point, and
    // older sessions are not tried.
    if (!start->session) return std::optional<ForkPoint>();
    session = *start->session;
  }
  if (!session) return std::optional<ForkPoint>();

  std::optional<std::size_t> summary_at;
  std::vector<std::pair<std::size_t, std::string>> turns;  // the session's, in order
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& kind = order[i]->kind();
    if (kind == KnownKind::ContextSummary) summary_at = i;
    if (!(kind == KnownKind::TurnStart)) continue;
    auto start = lib::decode_held<model::TurnStart>(*s, *order[i]);
    if (start && start->session == *session) turns.emplace_back(i, start->turn_id);
  }
  // A context summary written after the session's first turn rules the fork out.
  if (turns.empty() || (summary_at && turns.front().first < *summary_at)) return std::optional<ForkPoint>();

  std::unordered_set<std::string> gone;
  lib::reverted_turns(*s, s->of_kind(KnownKind::TurnReverted), gone);
  // A check's folded looks do not take the session back.
  for (auto& t : detour::author_folded_turns(lib::stream_detours(*s))) gone.insert(std::move(t));
  // Counts the unbroken run of taken-back turns at the session's end. With turns t1 to t4 and t3,
  // t4 gone, tail is 2 and the fork goes after t2; if t4 still stands, tail is 0 whatever happened
  // to t2.
  std::size_t tail = 0;
  while (tail < turns.size() && gone.count(turns[turns.size() - 1 - tail].second)) ++tail;
  // Zero means nothing at the end was taken back; the full count means no standing turn is left to
  // fork after.
  if (tail == 0 || tail == turns.size()) return std::optional<ForkPoint>();
  const std::string& after = turns[turns.size() - 1 - tail].second;

  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!(order[i]->kind() == KnownKind::TurnEnd)) continue;
    auto end = lib::decode_held<model::TurnEnd>(*s, *order[i]);
    if (!end || end->turn_id != after) continue;
    if (!end->last_message_id) return std::optional<ForkPoint>();
    // The fork covers the stream up to and including this turn end: the highest sequence per
    // device among events 0 to i. Events A3, B5, A4 give A 4 and B 5.
    std::map<model::DeviceId, std::uint64_t> highest;
    for (std::size_t j = 0; j <= i; ++j) {
      auto& seq = highest[order[j]->device()];
      seq = std::max(seq, order[j]->device_seq());
    }
    std::vector<std::pair<model::DeviceId, std::uint64_t>> counts(highest.begin(), highest.end());
    return std::optional<ForkPoint>(
        ForkPoint{*session, after, *end->last_message_id, model::make_frontier(std::move(counts))});
  }
  return std::optional<ForkPoint>();
}

Result<void, CoreError> resend_stopped(Engine& engine, std::string_view stream, std::string_view prompt,
                                       std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto turns = detour::resendable_turns(lib::stream_turns(*s));
  if (turns.empty()) return Ok{};
  const TurnRecord& last = turns.back();
  // The cases that do not call for a fold return Ok before the author check below, so a non-author
  // gets an error just where a fold would really be written.
  if (!last.stop || !last.finished) return Ok{};
  if (trim_white_space(last.prompt) != trim_white_space(prompt)) return Ok{};
  const auto folds = lib::stream_detours(*s);
  auto in_fold = [&](const std::string& turn) -> const DetourRecord* {
    for (const auto& d : folds)
      if (std::find(d.turns.begin(), d.turns.end(), turn) != d.turns.end()) return &d;
    return nullptr;
  };
  if (in_fold(last.turn_id)) return Ok{};
  // Trailing full stops are cut before the rest is appended, so a stop of "out of time." reads "It
  // stopped: out of time; the same prompt was sent again."
  std::string reason = *last.stop == "cancelled" ? std::string("It was stopped") : "It stopped: " + *last.stop;
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  model::Detour fold{{}, "fold", {}, reason + "; the same prompt was sent again.", "corvane"};
  // If the turn before sits in a fold made here and not by a check, its id and turns are reused,
  // so repeated stops grow one fold instead of starting another each time.
  const DetourRecord* before = turns.size() >= 2 ? in_fold(turns[turns.size() - 2].turn_id) : nullptr;
  if (before && before->by == "corvane" && !before->from_check) {
    fold.detour_id = before->detour_id;
    fold.turns = before->turns;
  } else {
    fold.detour_id = id::to_text(id::new_v7());
  }
  fold.turns.push_back(last.turn_id);
  CV_TRY_ASSIGN(bool own, engine.is_author(stream));
  if (!own) return err(CoreError::refused("only the stream's author folds its turns"));
  CV_TRY(engine.seal(stream, fold, id::new_txn(), now_ms));
  return Ok{};
}

}  // namespace cv::core::detour
