/*
 * Finds the newest branch head in a stream and seals a new one only when it differs, so repeated
 * reports of the same head add no events.
 */
#include "cv/core/review/branch_head.h"

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/log/id.h"

namespace cv::core::review {

std::optional<LastBranchHead> last_branch_head(const log::Stream& stream) {
  const model::Kind kind(model::KnownKind::BranchHead);
  // Walks from the newest event back, so a head that does not decode is passed over for the one
  // before it.
  for (std::size_t i = stream.count_of_kind(kind); i-- > 0;) {
    const auto* e = stream.nth_of_kind(kind, i);
    if (auto head = lib::decode_held<model::BranchHead>(stream, *e)) {
      return LastBranchHead{std::move(*head), e->hlc().wall_ms};
    }
  }
  return std::nullopt;
}

Result<bool, CoreError> seal_branch_head(Engine& engine, std::string_view stream, model::BranchHead head,
                                         std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  if (auto last = last_branch_head(*s); last && last->head == head) return false;
  CV_TRY(engine.seal_bytes(stream, model::KnownKind::BranchHead, model::event::encode_payload(head),
                           id::new_txn(), now_ms));
  return true;
}

}  // namespace cv::core::review
