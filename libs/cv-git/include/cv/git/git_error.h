// GitError: the one error value of every git operation; its message() is the
// complete sentence the user reads, made here and nowhere else. Plain data:
// safe to copy and to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cv/platform/result.h"

namespace cv::git {

struct GitError {
  // git could not be started, or reading from / waiting for it failed.
  struct Spawn {
    std::string message;  // the operating system's text
  };
  // git ran and ended with a status other than success.
  struct Failed {
    std::string command;      // the arguments after "-C <root>", joined by blanks
    std::string stderr_text;  // git's standard error, trimmed
    std::optional<int32_t> code;  // none when the process ended by a signal
  };
  // The installed git is older than the required version.
  struct TooOld {
    std::string version;  // as git printed it, without "git version "
  };
  // git's output could not be used; names the command read.
  struct Unexpected {
    std::string_view what;  // always a string literal
  };
  // A text that had to be a git object id is not one.
  struct NotAnObject {
    std::string text;
  };
  // A complete sentence of the operation itself.
  struct Other {
    std::string sentence;
    // Refused before git ran, as the user's own git would: told without
    // git's name in front.
    bool refusal = false;
  };
  // A file, folder or pipe operation around git failed.
  struct Io {
    std::string message;
  };
  // git was stopped: nothing came or went for `seconds` (stalled), or the
  // whole run outlasted them.
  struct TimedOut {
    std::string command;  // the operation's name ("push", "fetch")
    int64_t seconds = 0;
    bool stalled = false;
    // The remote that wrote nothing, when git's own output stopped (its
    // hooks or the remote's end are not answering); empty when the
    // transfer's no-data limit ended it.
    std::string remote;
    // The transfer had finished and a hook of this checkout is what hung
    // (a pull's merge or rebase step); `left` names the operation it left
    // under way ("rebase", "merge"), empty when none.
    bool local_hook = false;
    std::string left;
  };

  using Detail = std::variant<Spawn, Failed, TooOld, Unexpected, NotAnObject, Other, Io, TimedOut>;
  Detail detail;

  GitError(Spawn v) : detail(std::move(v)) {}
  GitError(Failed v) : detail(std::move(v)) {}
  GitError(TooOld v) : detail(std::move(v)) {}
  GitError(Unexpected v) : detail(v) {}
  GitError(NotAnObject v) : detail(std::move(v)) {}
  GitError(Other v) : detail(std::move(v)) {}
  GitError(Io v) : detail(std::move(v)) {}
  GitError(TimedOut v) : detail(std::move(v)) {}

  template <class V>
  bool is() const { return std::holds_alternative<V>(detail); }
  template <class V>
  const V* as() const { return std::get_if<V>(&detail); }

  // The user-facing text, e.g. "git merge -q --ff-only x failed (exit status 128):
  // fatal: bad revision" or "git 2.37.1 is older than the required 2.38".
  std::string message() const;

  // An I/O failure given as errno.
  static GitError io(int errno_value);
  static GitError spawn(int errno_value);
  static GitError other(std::string sentence) { return Other{std::move(sentence)}; }
  static GitError refused(std::string sentence) { return Other{std::move(sentence), true}; }
};

bool operator==(const GitError::Failed& a, const GitError::Failed& b);

template <class T>
using GitResult = cv::Result<T, GitError>;

}  // namespace cv::git
