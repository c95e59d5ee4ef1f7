/*
 * Binds the members of the stream, comment, review and annotation records to their CBOR keys and
 * builds payload codecs from those tables. Entries are written in the order listed, and the
 * wrapper around each one sets the rule for a missing key. An absent `req` key fails the read, an
 * absent `opt` key reads as empty and is written back as null, and an absent `def` key leaves the
 * member at its initial value.
 */
#include "cv/model/stream_records.h"

#include "record_codec.h"

namespace cv::model {
namespace detail {

// Reordering entries changes the bytes of newly written payloads, and so any hash taken over them.
CV_MODEL_SCHEMA(StreamMeta, req("title", &StreamMeta::title), opt("repo", &StreamMeta::repo),
                opt("branch", &StreamMeta::branch), opt("target", &StreamMeta::target),
                opt("base_sha", &StreamMeta::base_sha), opt("project", &StreamMeta::project),
                opt("owner", &StreamMeta::owner), opt("remote", &StreamMeta::remote),
                omit("continues", &StreamMeta::continues),
                omit("took_branch_ms", &StreamMeta::took_branch_ms),
                omit("review_asked_ms", &StreamMeta::review_asked_ms));

CV_MODEL_SCHEMA(StreamOrigin, req("from_stream", &StreamOrigin::from_stream),
                req("from_title", &StreamOrigin::from_title),
                req("summary", &StreamOrigin::summary), opt("model", &StreamOrigin::model));

// CommentAnchor has a schema but no payload codec below, so it is not encoded as an event payload
// by itself.
CV_MODEL_SCHEMA(CommentAnchor, req("path", &CommentAnchor::path), req("side", &CommentAnchor::side),
                req("line", &CommentAnchor::line), req("line_text", &CommentAnchor::line_text),
                opt("turn", &CommentAnchor::turn),
                opt("from_snapshot", &CommentAnchor::from_snapshot),
                opt("to_snapshot", &CommentAnchor::to_snapshot));

CV_MODEL_SCHEMA(Comment, req("comment_id", &Comment::comment_id), req("op", &Comment::op),
                opt("body", &Comment::body), opt("anchor", &Comment::anchor),
                opt("parent", &Comment::parent), def("agent", &Comment::agent),
                opt("asked_by", &Comment::asked_by));

CV_MODEL_SCHEMA(Review, req("review_id", &Review::review_id), req("verdict", &Review::verdict),
                req("fingerprint", &Review::fingerprint), req("head", &Review::head),
                opt("note", &Review::note));

CV_MODEL_SCHEMA(Annotation, req("target", &Annotation::target), req("text", &Annotation::text),
                opt("model", &Annotation::model));

}  // namespace detail

namespace event {
CV_MODEL_PAYLOAD_CODEC(StreamMeta)
CV_MODEL_PAYLOAD_CODEC(StreamOrigin)
CV_MODEL_PAYLOAD_CODEC(Comment)
CV_MODEL_PAYLOAD_CODEC(Review)
CV_MODEL_PAYLOAD_CODEC(Annotation)
}  // namespace event

}  // namespace cv::model
