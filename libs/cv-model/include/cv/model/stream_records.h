// Payload records about a stream and what is said of its work: StreamMeta,
// StreamOrigin, Comment with its CommentAnchor, Review and Annotation.
// Plain values; the codecs are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cv/model/payload.h"

namespace cv::model {

struct StreamMeta {
  std::string title;
  std::optional<std::string> repo;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<std::string> base_sha;
  std::optional<std::string> project;
  std::optional<std::string> owner;
  std::optional<std::string> remote;
  // The last three are left out of the map when absent.
  std::optional<std::string> continues;
  std::optional<std::uint64_t> took_branch_ms;
  std::optional<std::uint64_t> review_asked_ms;
  bool operator==(const StreamMeta&) const = default;
};

struct StreamOrigin {
  std::string from_stream;
  std::string from_title;
  std::string summary;
  std::optional<std::string> model;
  bool operator==(const StreamOrigin&) const = default;
};

struct CommentAnchor {
  std::string path;
  std::string side;  // "new", "old"
  std::uint32_t line = 0;
  std::string line_text;
  std::optional<std::string> turn;
  std::optional<std::string> from_snapshot;
  std::optional<std::string> to_snapshot;
  bool operator==(const CommentAnchor&) const = default;
};

struct Comment {
  std::string comment_id;
  std::string op;  // "add", "edit", "delete", "resolve", "reopen"
  std::optional<std::string> body;
  std::optional<CommentAnchor> anchor;
  std::optional<std::string> parent;
  bool agent = false;
  std::optional<std::string> asked_by;
  bool operator==(const Comment&) const = default;
};

struct Review {
  std::string review_id;
  std::string verdict;  // "approve", "request_changes", "revoke"
  std::string fingerprint;
  std::string head;
  std::optional<std::string> note;
  bool operator==(const Review&) const = default;
};

struct Annotation {
  std::string target;
  std::string text;
  std::optional<std::string> model;
  bool operator==(const Annotation&) const = default;
};

namespace event {
Bytes encode_payload(const StreamMeta& record);
Bytes encode_payload(const StreamOrigin& record);
Bytes encode_payload(const Comment& record);
Bytes encode_payload(const Review& record);
Bytes encode_payload(const Annotation& record);
extern template Result<StreamMeta, HeaderError> decode_payload<StreamMeta>(ByteView);
extern template Result<StreamOrigin, HeaderError> decode_payload<StreamOrigin>(ByteView);
extern template Result<Comment, HeaderError> decode_payload<Comment>(ByteView);
extern template Result<Review, HeaderError> decode_payload<Review>(ByteView);
extern template Result<Annotation, HeaderError> decode_payload<Annotation>(ByteView);
}  // namespace event

}  // namespace cv::model
