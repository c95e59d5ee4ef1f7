/*
 * Writes two kinds of review records into a stream: a reviewer's verdict and the author's request
 * for review. Both functions finish their checks before they write, and hand a refusal back as a
 * CoreError.
 */
#include "cv/core/review/verdicts.h"

#include "cv/core/account/sign_in_first.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/log/id.h"
#include "cv/model/stream_records.h"

namespace cv::core::review {

namespace mk = model;

Result<ReviewStatus, CoreError> review_stream(Engine& engine, std::string_view stream, std::string_view verdict,
                                              std::optional<std::string_view> note, std::uint64_t now_ms,
                                              std::optional<std::string_view> seen) {
  if (verdict != "approve" && verdict != "request_changes" && verdict != "revoke")
    return err(CoreError::refused("unknown verdict " + std::string(verdict)));
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  const auto driver = author(*s);
  // Either match is enough to refuse, and it holds for every verdict, revoke included.
  if ((driver && *driver == engine.author) || lib::authored_by(*s, engine.store, engine.account))
    return err(CoreError::refused("you drive this stream; reviewers approve it"));
  if (auto refused = lib::sign_in_first(engine, *s, "give a verdict", "a verdict counts only under your team account"))
    return err(std::move(*refused));
  auto head = last_branch_head(*s);
  if (!head) return err(CoreError::refused("the branch has no commits to review yet"));
  // A caller that passes no seen head skips this check. Revoke is exempt, so a verdict can be
  // withdrawn after the branch has moved.
  if (seen && verdict != "revoke" && *seen != head->head.head)
    return err(CoreError::refused("the branch has moved on since the version you looked at; look at its new changes first"));
  std::optional<std::string> said;
  if (note) {
    // A note of nothing but white space counts as no note, so request_changes with one is refused
    // below.
    std::string_view trimmed = trim_white_space(*note);
    if (!trimmed.empty()) said = std::string(trimmed);
  }
  if (verdict == "request_changes" && !said) return err(CoreError::refused("say what should change"));
  mk::Review r{id::to_text(id::new_v7()), std::string(verdict), head->head.fingerprint, head->head.head, said};
  CV_TRY(engine.seal_bytes(stream, mk::KnownKind::Review, mk::event::encode_payload(r), id::new_txn(), now_ms));
  // Computed after the seal, from the same stream the verdict was written to.
  return review_status(engine, stream, now_ms);
}

Result<void, CoreError> put_up_for_review(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (!lib::authored_by(*s, engine.store, engine.account))
    return err(CoreError::refused("only the stream's author puts it up for review"));
  CV_TRY_ASSIGN(mk::StreamMeta meta, engine.stream_meta(stream));
  // A repeated call succeeds without writing, so the time of the first request stays.
  if (meta.review_asked_ms) return Ok{};
  meta.review_asked_ms = now_ms;
  // The whole record is written back with one field changed, which carries the other fields over.
  CV_TRY(engine.record_stream_meta(stream, std::move(meta), now_ms));
  return Ok{};
}

}  // namespace cv::core::review
