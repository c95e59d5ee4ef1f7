/*
 * Gives the readable text for a CoreError, choosing the wording by variant and filling in the
 * error's own fields; codec and store errors supply their own text.
 */
#include "cv/core/core_error.h"

namespace cv::core {

std::string CoreError::text() const {
  switch (variant) {
    case Variant::UnknownStream: return fmt::format("unknown stream {}", a);
    case Variant::EmptyMessage: return "message is empty";
    case Variant::NotAWorktree: return fmt::format("{} is not a git worktree: {}", a, b);
    case Variant::NoChanges: return fmt::format("no changes to show: {}", a);
    case Variant::ForeignCheckout: return fmt::format("{} is a checkout of a different project", a);
    case Variant::Git: return fmt::format("git: {}", a);
    case Variant::NothingToUndo: return "there is no finished turn to undo";
    case Variant::NoComment: return fmt::format("no comment {}", a);
    case Variant::NotCommentAuthor: return "only its author can change a comment";
    case Variant::NotAuthor:
      return "this stream is driven from its author's machine; follow along, comment and chat here";
    // These add no wording, so the message must be complete when the error is made.
    case Variant::Refused:
    case Variant::Io:
    case Variant::Questions: return a;
    case Variant::BranchTaken: return fmt::format("{} already has a stream; start on a new branch", a);
    case Variant::Codec: return codec.to_string();
    case Variant::Store: return store.text();
  }
  // With no default label above, a compiler can warn about a variant left out; this return covers
  // a value that matches no case.
  return a;
}

}  // namespace cv::core
