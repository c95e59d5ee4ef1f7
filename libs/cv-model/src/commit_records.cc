#include "cv/model/commit_records.h"

#include "cv/model/ids.h"
#include "record_codec.h"

namespace cv::model {
namespace detail {

CV_MODEL_SCHEMA(FileChange, opt("turn_id", &FileChange::turn_id), req("path", &FileChange::path),
                opt("old_path", &FileChange::old_path), req("op", &FileChange::op),
                opt("old_blob", &FileChange::old_blob), opt("new_blob", &FileChange::new_blob),
                req("source", &FileChange::source));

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
                opt("identity", &CommitObserved::identity));

CV_MODEL_SCHEMA(Rewrite, req("old", &Rewrite::old), req("new", &Rewrite::new_),
                req("subject", &Rewrite::subject), req("cause", &Rewrite::cause),
                opt("identity", &Rewrite::identity));

}  // namespace detail

std::string CommitIdentity::key() const {
  std::string out = author;
  out += '\x1f';
  out += std::to_string(authored);
  out += '\x1f';
  out += message;
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// `text` without the Unicode white space at its end. A byte sequence that is
// not UTF-8 stops the trimming where it stands.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 && end - start < 4)
      --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t len = end - start;
    char32_t c;
    if (len == 1 && lead < 0x80) {
      c = lead;
    } else if (len == 2 && (lead & 0xe0) == 0xc0) {
      c = (lead & 0x1fu) << 6 | (static_cast<unsigned char>(text[start + 1]) & 0x3fu);
    } else if (len == 3 && (lead & 0xf0) == 0xe0) {
      c = (lead & 0x0fu) << 12 | (static_cast<unsigned char>(text[start + 1]) & 0x3fu) << 6 |
          (static_cast<unsigned char>(text[start + 2]) & 0x3fu);
    } else {
      break;  // four-byte characters hold no white space
    }
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace

std::string CommitIdentity::message_digest(std::string_view message) {
  return blake3(as_bytes(trim_end(message))).to_hex().substr(0, 32);
}

namespace event {
CV_MODEL_PAYLOAD_CODEC(FileChange)
CV_MODEL_PAYLOAD_CODEC(HumanEdit)
CV_MODEL_PAYLOAD_CODEC(HeadMoved)
CV_MODEL_PAYLOAD_CODEC(CommitObserved)
CV_MODEL_PAYLOAD_CODEC(Rewrite)
}  // namespace event

}  // namespace cv::model
