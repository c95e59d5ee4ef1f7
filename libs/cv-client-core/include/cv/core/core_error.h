// CoreError: the error of the client core. Its text (text()) is a complete
// sentence for the user, lower case without a final period, handed to the
// interface unchanged; store and codec errors keep their own texts.
// Plain value type.
#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "cv/model/header_error.h"
#include "cv/store/store_error.h"

namespace cv::core {

struct CoreError {
  enum class Variant {
    UnknownStream,     // a: the id text as given -> "unknown stream {}"
    EmptyMessage,      // "message is empty"
    NotAWorktree,      // a: folder, b: reason -> "{} is not a git worktree: {}"
    NoChanges,         // a: reason -> "no changes to show: {}"
    ForeignCheckout,   // a: folder -> "{} is a checkout of a different project"
    Git,               // a: git's failure text -> "git: {}"
    NothingToUndo,     // "there is no finished turn to undo"
    NoComment,         // a: comment id -> "no comment {}"
    NotCommentAuthor,  // "only its author can change a comment"
    NotAuthor,         // "this stream is driven from its author's machine; ..."
    Refused,           // a: a complete sentence
    Io,                // a: a complete sentence
    Questions,         // a: a complete sentence
    BranchTaken,       // a: branch, b: id of the stream on it
    Codec,             // codec
    Store,             // store
  };

  Variant variant = Variant::Refused;
  std::string a;
  std::string b;
  model::HeaderError codec;
  store::StoreError store;

  CoreError() = default;
  CoreError(store::StoreError e) : variant(Variant::Store), store(std::move(e)) {}    // NOLINT
  CoreError(model::HeaderError e) : variant(Variant::Codec), codec(std::move(e)) {}  // NOLINT

  static CoreError unknown_stream(std::string id) { return with(Variant::UnknownStream, std::move(id)); }
  static CoreError empty_message() { return with(Variant::EmptyMessage); }
  static CoreError not_a_worktree(std::string folder, std::string reason) {
    return with(Variant::NotAWorktree, std::move(folder), std::move(reason));
  }
  static CoreError no_changes(std::string reason) { return with(Variant::NoChanges, std::move(reason)); }
  static CoreError foreign_checkout(std::string folder) { return with(Variant::ForeignCheckout, std::move(folder)); }
  static CoreError git(std::string text) { return with(Variant::Git, std::move(text)); }
  static CoreError nothing_to_undo() { return with(Variant::NothingToUndo); }
  static CoreError no_comment(std::string id) { return with(Variant::NoComment, std::move(id)); }
  static CoreError not_comment_author() { return with(Variant::NotCommentAuthor); }
  static CoreError not_author() { return with(Variant::NotAuthor); }
  static CoreError refused(std::string sentence) { return with(Variant::Refused, std::move(sentence)); }
  static CoreError io(std::string sentence) { return with(Variant::Io, std::move(sentence)); }
  static CoreError questions(std::string sentence) { return with(Variant::Questions, std::move(sentence)); }
  static CoreError branch_taken(std::string branch, std::string stream) {
    return with(Variant::BranchTaken, std::move(branch), std::move(stream));
  }

  // The user-facing sentence; the one place it is composed.
  std::string text() const;

 private:
  static CoreError with(Variant v, std::string a = {}, std::string b = {}) {
    CoreError e;
    e.variant = v;
    e.a = std::move(a);
    e.b = std::move(b);
    return e;
  }
};

}  // namespace cv::core

template <>
struct fmt::formatter<cv::core::CoreError> : fmt::formatter<std::string> {
  auto format(const cv::core::CoreError& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.text(), ctx);
  }
};
