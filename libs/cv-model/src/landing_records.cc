/*
 * Describes the records for branch heads, gates, landing and the queue by their fields, and
 * generates their payload codecs. Waiting has a schema but no payload entry point. The listed
 * order is the order in which keys are written.
 */
#include "cv/model/landing_records.h"

#include "record_codec.h"

namespace cv::model {
namespace detail {

// The last two members differ on the wire: an absent `policy` is written as null, while an empty
// `personal_policy` leaves no key at all.
CV_MODEL_SCHEMA(BranchHead, req("branch", &BranchHead::branch), req("target", &BranchHead::target),
                req("head", &BranchHead::head), req("base", &BranchHead::base),
                req("head_tree", &BranchHead::head_tree), req("base_tree", &BranchHead::base_tree),
                req("fingerprint", &BranchHead::fingerprint), opt("policy", &BranchHead::policy),
                omit("personal_policy", &BranchHead::personal_policy));

CV_MODEL_SCHEMA(GateResult, req("gate", &GateResult::gate), req("head", &GateResult::head),
                req("verdict", &GateResult::verdict), req("summary", &GateResult::summary),
                opt("url", &GateResult::url), opt("recheck_ms", &GateResult::recheck_ms),
                opt("turn_id", &GateResult::turn_id),
                omit("needs_author", &GateResult::needs_author));

// A payload without `queue` or `switch_after` still decodes with their defaults, but the writer
// includes both keys every time.
CV_MODEL_SCHEMA(LandIntent, req("state", &LandIntent::state), req("target", &LandIntent::target),
                def("queue", &LandIntent::queue), def("switch_after", &LandIntent::switch_after),
                opt("reason", &LandIntent::reason), opt("sha", &LandIntent::sha));

CV_MODEL_SCHEMA(Landed, req("target", &Landed::target), req("sha", &Landed::sha));

CV_MODEL_SCHEMA(Waiting, req("files", &Waiting::files), opt("target_was", &Waiting::target_was),
                opt("with", &Waiting::with), opt("with_stream", &Waiting::with_stream));

// A map with just action, target and head decodes; the other members then stay absent.
CV_MODEL_SCHEMA(Queue, req("action", &Queue::action), req("target", &Queue::target),
                req("head", &Queue::head), opt("candidate", &Queue::candidate),
                opt("base", &Queue::base), opt("after", &Queue::after),
                opt("branch", &Queue::branch), opt("reason", &Queue::reason), opt("by", &Queue::by),
                opt("conflict", &Queue::conflict));

}  // namespace detail

namespace event {
// These records get an encode_payload as well as a reader, while the two further down get only
// decode_payload.
CV_MODEL_PAYLOAD_CODEC(BranchHead)
CV_MODEL_PAYLOAD_CODEC(GateResult)
CV_MODEL_PAYLOAD_CODEC(LandIntent)
// The team server writes these two; the workbench only reads them.
CV_MODEL_PAYLOAD_READER(Queue)
CV_MODEL_PAYLOAD_READER(Landed)
}  // namespace event

}  // namespace cv::model
