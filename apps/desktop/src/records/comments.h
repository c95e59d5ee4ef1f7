// The comments service's records written as the interface's CommentView and
// AnchorView: every key, in order, null for an absent value; and the
// AnchorView an add_comment call carries, read back into the stored anchor.
// Pure; any thread.
#pragma once

#include <vector>

#include "frame/app_handle.h"
#include "frame/args.h"
#include "cv/core/features/comments.h"
#include "cv/core/review/status_json.h"
#include "records/write.h"

namespace cv::desktop {

template <>
struct ArgReader<model::CommentAnchor> {
  static Result<model::CommentAnchor, std::string> read(const Json& v);
};

inline Json to_json(const model::CommentAnchor& a) {
  Json j = Json::object();
  j["path"] = a.path;
  j["side"] = a.side;
  j["line"] = a.line;
  j["lineText"] = a.line_text;
  j["turn"] = or_null(a.turn);
  j["fromSnapshot"] = or_null(a.from_snapshot);
  j["toSnapshot"] = or_null(a.to_snapshot);
  return j;
}

inline Json to_json(const core::comments::CommentThread& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["author"] = c.author;
  j["body"] = c.body;
  j["anchor"] = to_json(c.anchor);
  j["createdMs"] = c.created_ms;
  j["edited"] = c.edited;
  j["resolvedBy"] = or_null(c.resolved_by);
  j["parent"] = or_null(c.parent);
  j["agent"] = c.agent;
  j["askedBy"] = or_null(c.asked_by);
  // Only for old work under a handle someone else wears now.
  if (c.author_was) j["authorWas"] = core::review::direct_json(*c.author_was);
  if (c.resolved_by_was) j["resolvedByWas"] = core::review::direct_json(*c.resolved_by_was);
  return j;
}

inline Json to_json(const std::vector<core::comments::CommentThread>& list) {
  return list_of(list, [](const core::comments::CommentThread& c) { return to_json(c); });
}

}  // namespace cv::desktop
