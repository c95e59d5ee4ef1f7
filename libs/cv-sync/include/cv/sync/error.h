// SyncError: the error of every team server call and sync operation, with
// the texts the user sees. Core carries an engine or store error's own
// text unchanged. Plain value; moves between threads.
#pragma once

#include <string>

namespace cv::sync {

struct SyncError {
  enum class Kind { Core, NotSetUp, Unreachable, Refused, SignedOut, Held };
  Kind kind = Kind::NotSetUp;
  std::string text;  // what follows the kind's prefix (Core: the whole text)

  static SyncError core(std::string text) { return {Kind::Core, std::move(text)}; }
  static SyncError not_set_up() { return {Kind::NotSetUp, {}}; }
  static SyncError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
  static SyncError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static SyncError signed_out(std::string text) { return {Kind::SignedOut, std::move(text)}; }
  // This computer keeps one stream from the server, and says why: the
  // server is there and the rest goes on.
  static SyncError held(std::string text) { return {Kind::Held, std::move(text)}; }

  // "the team server is not set up", "cannot reach the team server: ...",
  // "the team server refused: ...", "the team server signed this computer
  // out: ...", or a Core or Held error's own text.
  std::string to_string() const;
  friend bool operator==(const SyncError&, const SyncError&) = default;
};

}  // namespace cv::sync
