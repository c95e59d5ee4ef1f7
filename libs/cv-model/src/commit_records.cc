/*
 * Lists the stored fields of the commit and file-edit records and generates their payload codecs
 * from those lists. The shared writer emits keys in the listed order, so moving an entry changes
 * the bytes of newly written payloads, while the reader matches keys by name. CommitIdentity has a
 * schema but no payload entry point of its own.
 */
#include "cv/model/commit_records.h"

#include "cv/model/ids.h"
#include "record_codec.h"

namespace cv::model {
namespace detail {

CV_MODEL_SCHEMA(FileChange, opt("turn_id", &FileChange::turn_id), req("path", &FileChange::path),
                opt("old_path", &FileChange::old_path), req("op", &FileChange::op),
                opt("old_blob", &FileChange::old_blob), opt("new_blob", &FileChange::new_blob),
                req("source", &FileChange::source));

// An empty `written` leaves its key out, so the map then has two entries instead of three.
CV_MODEL_SCHEMA(HumanEdit, req("snapshot_before", &HumanEdit::snapshot_before),
                req("snapshot_after", &HumanEdit::snapshot_after),
                omit("written", &HumanEdit::written));

CV_MODEL_SCHEMA(HeadMoved, opt("from", &HeadMoved::from), opt("to", &HeadMoved::to),
                opt("branch", &HeadMoved::branch), req("commits", &HeadMoved::commits));

CV_MODEL_SCHEMA(CommitIdentity, req("author", &CommitIdentity::author),
                req("authored", &CommitIdentity::authored),
                req("message", &CommitIdentity::message), opt("patch", &CommitIdentity::patch));

CV_MODEL_SCHEMA(CommitObserved, req("sha", &CommitObserved::sha),
                req("subject", &CommitObserved::subject), opt("branch", &CommitObserved::branch),
                req("relation", &CommitObserved::relation),
                opt("submodule", &CommitObserved::submodule),
                opt("identity", &CommitObserved::identity), omit("undone", &CommitObserved::undone));

// The key is "new", but the member needs the underscore because `new` is a C++ keyword.
CV_MODEL_SCHEMA(Rewrite, req("old", &Rewrite::old), req("new", &Rewrite::new_),
                req("subject", &Rewrite::subject), req("cause", &Rewrite::cause),
                opt("identity", &Rewrite::identity));

}  // namespace detail

// The separators keep field boundaries apart: authored 12 with message "3" and authored 1 with
// message "23" would otherwise give the same text. The patch takes no part in the key.
std::string CommitIdentity::key() const {
  std::string out = author;
  out += '\x1f';
  out += std::to_string(authored);
  out += '\x1f';
  out += message;
  return out;
}

namespace event {
CV_MODEL_PAYLOAD_CODEC(FileChange)
CV_MODEL_PAYLOAD_CODEC(HumanEdit)
CV_MODEL_PAYLOAD_CODEC(HeadMoved)
CV_MODEL_PAYLOAD_CODEC(CommitObserved)
CV_MODEL_PAYLOAD_CODEC(Rewrite)
}  // namespace event

}  // namespace cv::model
