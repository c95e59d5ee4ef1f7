/*
 * Maps kind names to their numbers and keeps names it does not know. A name's position in the
 * table is its KnownKind number, so the table must follow the order of that enum.
 */
#include "cv/model/kind.h"

namespace cv::model {

const std::array<std::string_view, kKnownKindCount> kKindNames = {
    "stream_meta",
    "turn_start",
    "turn_end",
    "turn_reverted",
    "detour",
    "session_forked",
    "prompt",
    "attachment",
    "agent_message",
    "thought",
    "tool_call",
    "tool_result",
    "permission",
    "file_change",
    "human_edit",
    "head_moved",
    "comment",
    "chat",
    "review",
    "gate_result",
    "merge",
    "countersign",
    "commit_observed",
    "rewrite",
    "branch_rewritten",
    "lock",
    "queue",
    "landed",
    "redact",
    "annotation",
    "context_summary",
    "stream_origin",
    "agent_request",
    "branch_head",
    "land_intent",
    "agent_question",
};

Kind Kind::from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return Kind(static_cast<KnownKind>(i));
  }
  Kind k;
  // An unlisted name is kept and not refused, so a header of a newer kind still decodes. Copies of
  // the Kind share this one string.
  k.other_ = std::make_shared<const std::string>(name);
  return k;
}

cbor::ReadResult<Kind> Kind::decode(cbor::Reader& r) {
  CV_TRY_ASSIGN(std::string text, r.text());
  return from_name(text);
}

}  // namespace cv::model
