/*
 * Folds a run of a stream's turns into a detour that keeps a one-line lesson. The stream's turns
 * are first narrowed to candidates, then the requested ids become positions in that list, and
 * those positions decide whether the turns form one run. The helpers work on the lists passed to
 * them and share no state. Only the last step writes, by sealing one event, so a request refused
 * by an earlier check adds nothing to the stream.
 */
#include "cv/core/features/detours.h"

#include <algorithm>

#include <unicode/utf8.h>

#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"

namespace cv::core::detour {

// The limit counts code points, not bytes, so a cut never splits a well-formed UTF-8 sequence. The
// ellipsis comes on top of the limit: a cut text has limit + 1 characters, while one of exactly
// limit characters comes back unchanged.
std::string cut_chars(const std::string& text, std::size_t limit) {
  std::int32_t at = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  while (at < n) {
    if (count == limit) return text.substr(0, static_cast<std::size_t>(at)) + "\u2026";
    U8_FWD_1(reinterpret_cast<const std::uint8_t*>(text.data()), at, n);
    ++count;
  }
  return text;
}

// Keeps the stored line within 400 characters, ellipsis included: 400 pass whole, while 401 become
// the first 399 and the ellipsis.
std::string clean_lesson(std::string_view lesson) {
  const std::string whole = one_line(lesson);
  return cut_chars(whole, 400) == whole ? whole : cut_chars(whole, 399);
}

// Keyed by turn id, each entry with its own copy of the detour. When two detours name the same
// turn, the later one in the list wins.
FoldedTurns folded_map(const std::vector<DetourRecord>& detours) {
  FoldedTurns out;
  for (const auto& d : detours)
    for (const auto& t : d.turns) out.insert_or_assign(t, d);
  return out;
}

// Turns still under way pass this filter; fold refuses them once the run is known.
std::vector<TurnRecord> foldable_turns(const std::vector<TurnRecord>& turns, const FoldedTurns& folded) {
  std::vector<TurnRecord> out;
  for (const auto& t : turns)
    if (!t.check && !t.reverted && !folded.contains(t.turn_id)) out.push_back(t);
  return out;
}

// Walks the full turn list instead of appending the detour's turns to the foldable ones, because
// positions in the result must follow stream order. The detour's own turns return even if they are
// checks or undone; an id that matches no detour adds nothing.
std::vector<TurnRecord> refold_candidates(const std::vector<TurnRecord>& turns, const std::vector<DetourRecord>& detours,
                                          std::string_view detour_id, const std::vector<TurnRecord>& foldable) {
  std::unordered_set<std::string> keep;
  for (const auto& d : detours)
    if (d.detour_id == detour_id) keep.insert(d.turns.begin(), d.turns.end());
  for (const auto& t : foldable) keep.insert(t.turn_id);
  std::vector<TurnRecord> out;
  for (const auto& t : turns)
    if (keep.contains(t.turn_id)) out.push_back(t);
  return out;
}

// The order of the tests picks the message: a check's turn that is also folded is reported as a
// check's.
std::string unfoldable_reason(const std::string& id, const std::vector<TurnRecord>& turns, const FoldedTurns& folded) {
  auto it = std::find_if(turns.begin(), turns.end(), [&](const TurnRecord& t) { return t.turn_id == id; });
  if (it != turns.end() && it->check) return "a check's turn cannot be folded";
  if (it != turns.end() && it->reverted) return "an undone turn cannot be folded";
  // A check's looks fold under its verdict whether or not they are turns.
  if (auto in = folded.find(id); in != folded.end())
    return in->second.from_check ? "a check's earlier looks stay folded under its verdict"
                                 : "the turn is in a detour already: unfold that detour first";
  if (it == turns.end()) return "the stream has no such turn";
  return "the turn under way cannot be folded";
}

// Positions index the candidates, not all turns, so a turn left out of them does not break a run:
// with A, a check and C, A and C get 0 and 1. The first id not found ends the search with its
// reason.
Result<std::vector<std::size_t>, CoreError> positions_of(const std::vector<std::string>& requested,
                                                         const std::vector<TurnRecord>& candidates,
                                                         const std::vector<TurnRecord>& turns,
                                                         const FoldedTurns& folded) {
  std::vector<std::size_t> out;
  for (const auto& id : requested) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const TurnRecord& t) { return t.turn_id == id; });
    if (it == candidates.end()) return err(CoreError::refused(unfoldable_reason(id, turns, folded)));
    out.push_back(static_cast<std::size_t>(it - candidates.begin()));
  }
  return out;
}

std::vector<std::string> turn_ids(const std::vector<TurnRecord>& run) {
  std::vector<std::string> out;
  out.reserve(run.size());
  for (const auto& t : run) out.push_back(t.turn_id);
  return out;
}

// Unlike foldable_turns, this keeps turns that are already in a detour.
std::vector<TurnRecord> resendable_turns(const std::vector<TurnRecord>& turns) {
  std::vector<TurnRecord> out;
  for (const auto& t : turns)
    if (!t.check && !t.reverted) out.push_back(t);
  return out;
}

std::unordered_set<std::string> author_folded_turns(const std::vector<DetourRecord>& detours) {
  std::unordered_set<std::string> out;
  for (const auto& d : detours)
    if (!d.from_check) out.insert(d.turns.begin(), d.turns.end());
  return out;
}

Result<DetourRecord, std::string> fold(Engine& engine, const std::string& stream,
                                              const std::optional<std::string>& detour_id,
                                              const std::vector<std::string>& ids, const std::string& lesson,
                                              const std::string& by, std::uint64_t now_ms) {
  auto s = engine.stream(stream);
  if (!s) return err(s.error().text());
  if (!lib::authored_by(**s, engine.store, engine.account))
    return err(std::string("only the stream's author folds its turns"));
  const std::string line = clean_lesson(lesson);
  if (line.empty())
    return err(std::string("say in a line what the turns showed, such as what was wrong and what fixed it"));
  if (ids.empty()) return err(std::string("name the turns to fold"));
  const auto detours = lib::stream_detours(**s);
  const auto turns = lib::stream_turns(**s);
  const auto folded = folded_map(detours);
  auto candidates = foldable_turns(turns, folded);
  // A detour folded again may take back its own turns.
  if (detour_id) candidates = refold_candidates(turns, detours, *detour_id, candidates);
  auto positions = positions_of(ids, candidates, turns, folded);
  if (!positions) return err(positions.error().text());
  // The refusal of an empty id list above makes these dereferences valid.
  const std::size_t low = *std::min_element(positions->begin(), positions->end());
  const std::size_t high = *std::max_element(positions->begin(), positions->end());
  // The ids may come in any order. Positions 4 and 2 span three candidates for two ids, so they
  // are refused.
  if (high - low + 1 != ids.size()) return err(std::string("a detour is turns that came one after another"));
  const std::vector<TurnRecord> span(candidates.begin() + static_cast<std::ptrdiff_t>(low),
                                     candidates.begin() + static_cast<std::ptrdiff_t>(high) + 1);
  for (const auto& t : span)
    if (!t.finished) return err(std::string("the turn under way cannot be folded"));
  DetourRecord record;
  record.turns = turn_ids(span);
  // Folding again keeps the detour's id, so the new event names the same detour.
  record.detour_id = detour_id ? *detour_id : cv::id::to_text(cv::id::new_v7());
  record.lesson = line;
  record.by = by;
  record.at_ms = now_ms;
  model::Detour payload{record.detour_id, "fold", record.turns, record.lesson, record.by};
  auto sealed = engine.seal(stream, payload, cv::id::new_txn(), now_ms);
  if (!sealed) return err(sealed.error().text());
  return record;
}

}  // namespace cv::core::detour
