/*
 * Describes the prompt, attachment, fork, summary and revert records by their fields, and
 * generates a reader and writer for each. The CursorEntry schema is included because it must be
 * visible wherever a codec for a record holding such entries is instantiated.
 */
#include "cv/model/prompt_records.h"

#include "frontier_schema.h"
#include "record_codec.h"

namespace cv::model {
namespace detail {

// `steered` and `nudged` both fall back to their defaults when the key is missing, but `steered`
// is written every time and `nudged` only when it is not empty.
CV_MODEL_SCHEMA(Prompt, req("turn_id", &Prompt::turn_id), req("text", &Prompt::text),
                def("attachments", &Prompt::attachments), opt("context", &Prompt::context),
                opt("request", &Prompt::request), opt("requested_by", &Prompt::requested_by),
                opt("check", &Prompt::check), opt("via", &Prompt::via),
                def("steered", &Prompt::steered), omit("nudged", &Prompt::nudged),
                opt("woken_by", &Prompt::woken_by), opt("woken_from", &Prompt::woken_from),
                opt("redo_of", &Prompt::redo_of));

CV_MODEL_SCHEMA(Attachment, req("turn_id", &Attachment::turn_id), req("name", &Attachment::name),
                opt("mime", &Attachment::mime), req("data", &Attachment::data));

CV_MODEL_SCHEMA(SessionForked, req("session", &SessionForked::session),
                req("from_session", &SessionForked::from_session),
                req("after_turn", &SessionForked::after_turn),
                req("message_id", &SessionForked::message_id),
                req("through", &SessionForked::through));

CV_MODEL_SCHEMA(ContextSummary, req("text", &ContextSummary::text),
                req("through", &ContextSummary::through), opt("model", &ContextSummary::model));

// `restored` and `kept` must be present even when empty, whereas an empty `removed` is left out
// and reads back as empty.
CV_MODEL_SCHEMA(TurnReverted, req("turn_id", &TurnReverted::turn_id),
                req("restored", &TurnReverted::restored), req("kept", &TurnReverted::kept),
                omit("removed", &TurnReverted::removed));

}  // namespace detail

namespace event {
CV_MODEL_PAYLOAD_CODEC(Prompt)
CV_MODEL_PAYLOAD_CODEC(Attachment)
CV_MODEL_PAYLOAD_CODEC(SessionForked)
CV_MODEL_PAYLOAD_CODEC(ContextSummary)
CV_MODEL_PAYLOAD_CODEC(TurnReverted)
}  // namespace event

}  // namespace cv::model
