/*
 * Reads a comment's anchor from JSON, taking the optional fields straight into the result and the
 * required ones through temporaries that are unwrapped last.
 */
#include "records/comments.h"

namespace cv::desktop {

Result<model::CommentAnchor, std::string> ArgReader<model::CommentAnchor>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "AnchorView"));
  model::CommentAnchor a;
  CV_TRY_ASSIGN(auto path, f.get<std::string>("path"));
  CV_TRY_ASSIGN(auto side, f.get<std::string>("side"));
  CV_TRY_ASSIGN(auto line, f.get<std::uint32_t>("line"));
  CV_TRY_ASSIGN(auto line_text, f.get<std::string>("lineText"));
  CV_TRY_ASSIGN(a.turn, f.nullable<std::string>("turn"));
  CV_TRY_ASSIGN(a.from_snapshot, f.nullable<std::string>("fromSnapshot"));
  CV_TRY_ASSIGN(a.to_snapshot, f.nullable<std::string>("toSnapshot"));
  // Guards the four dereferences below. Only presence is asked for: side is kept as whatever
  // string came, with no check of its value.
  CV_TRY(f.require({"path", "side", "line", "lineText"}));
  a.path = std::move(*path);
  a.side = std::move(*side);
  a.line = *line;
  a.line_text = std::move(*line_text);
  return a;
}

}  // namespace cv::desktop
