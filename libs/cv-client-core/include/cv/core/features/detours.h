// The small selections the detour commands make over a stream's turn and
// detour records: the lesson made one line, the turns that may be folded
// (and folded again under a given detour), the positions of the turns asked
// for, the turns a resend looks at, and the turns people and agents folded
// (a check's folded looks left out). Pure, but for fold, which seals with
// the engine lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/turn_queries.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::detour {

using FoldedTurns = std::unordered_map<std::string, DetourRecord>;

// The first `limit` characters and "…" when the text is longer.
std::string cut_chars(const std::string& text, std::size_t limit);
// Every run of white space one space, none at the ends; over 400 characters
// the first 399 and "…".
std::string clean_lesson(std::string_view lesson);
// Each turn mapped to the later detour that folds it, in list order.
FoldedTurns folded_map(const std::vector<DetourRecord>& detours);
// Neither a check's, nor undone, nor folded.
std::vector<TurnRecord> foldable_turns(const std::vector<TurnRecord>& turns, const FoldedTurns& folded);
// The foldable turns and the turns of the detour `detour_id`, in turn order.
std::vector<TurnRecord> refold_candidates(const std::vector<TurnRecord>& turns, const std::vector<DetourRecord>& detours,
                                          std::string_view detour_id, const std::vector<TurnRecord>& foldable);
// Why the turn `id` of the stream's `turns` is no candidate, in the one
// reason that holds: no such turn, a check's, undone, in a check's or
// another detour, else under way.
std::string unfoldable_reason(const std::string& id, const std::vector<TurnRecord>& turns, const FoldedTurns& folded);
// The index of each requested turn among the candidates; the first missing
// one is refused with its reason.
Result<std::vector<std::size_t>, CoreError> positions_of(const std::vector<std::string>& requested,
                                                         const std::vector<TurnRecord>& candidates,
                                                         const std::vector<TurnRecord>& turns,
                                                         const FoldedTurns& folded);
std::vector<std::string> turn_ids(const std::vector<TurnRecord>& run);
// Neither a check's nor undone.
std::vector<TurnRecord> resendable_turns(const std::vector<TurnRecord>& turns);
std::unordered_set<std::string> author_folded_turns(const std::vector<DetourRecord>& detours);

// Folds the turns, one after another, into a new detour (or again into
// `detour_id`, whose own turns may be taken back) with the lesson made one
// line, and seals the Detour "fold". Refusals: "only the stream's author
// folds its turns", "say in a line what the turns showed, such as what was
// wrong and what fixed it", "name the turns to fold", those of positions_of,
// "a detour is turns that came one after another", "the turn under way
// cannot be folded"; else the engine's errors.
Result<DetourRecord, std::string> fold(Engine& engine, const std::string& stream,
                                       const std::optional<std::string>& detour_id,
                                       const std::vector<std::string>& ids, const std::string& lesson,
                                       const std::string& by, std::uint64_t now_ms);

}  // namespace cv::core::detour
