/*
 * Ties the text keys of seven payload schemas to the struct members that hold their values, then
 * makes payload codecs for five of them. The key is a string apart from the member's name, so
 * renaming a member leaves the key as it is, while changing the string changes the map.
 */
#include "cv/model/agent_records.h"

#include "record_codec.h"

namespace cv::model {
namespace detail {

CV_MODEL_SCHEMA(AgentMessage, req("turn_id", &AgentMessage::turn_id),
                req("block", &AgentMessage::block), req("text", &AgentMessage::text));

CV_MODEL_SCHEMA(Chat, req("body", &Chat::body), opt("reply_to", &Chat::reply_to));

CV_MODEL_SCHEMA(AgentRequest, req("request_id", &AgentRequest::request_id),
                req("op", &AgentRequest::op), def("intent", &AgentRequest::intent),
                def("text", &AgentRequest::text), opt("comment", &AgentRequest::comment));

// AskedQuestion and QuestionAnswer have a schema but no CV_MODEL_PAYLOAD_CODEC line below, so they
// get no payload codec of their own here.
CV_MODEL_SCHEMA(AskedQuestion, req("id", &AskedQuestion::id), req("text", &AskedQuestion::text),
                def("choices", &AskedQuestion::choices), opt("context", &AskedQuestion::context));

CV_MODEL_SCHEMA(QuestionAnswer, req("id", &QuestionAnswer::id),
                req("question", &QuestionAnswer::question), req("answer", &QuestionAnswer::answer));

CV_MODEL_SCHEMA(AgentQuestion, req("op", &AgentQuestion::op),
                req("turn_id", &AgentQuestion::turn_id),
                def("questions", &AgentQuestion::questions),
                def("answers", &AgentQuestion::answers));

CV_MODEL_SCHEMA(Detour, req("detour_id", &Detour::detour_id), req("op", &Detour::op),
                def("turns", &Detour::turns), def("lesson", &Detour::lesson),
                def("by", &Detour::by));

}  // namespace detail

namespace event {
CV_MODEL_PAYLOAD_CODEC(AgentMessage)
CV_MODEL_PAYLOAD_CODEC(Chat)
CV_MODEL_PAYLOAD_CODEC(AgentRequest)
CV_MODEL_PAYLOAD_CODEC(AgentQuestion)
CV_MODEL_PAYLOAD_CODEC(Detour)
}  // namespace event

}  // namespace cv::model
