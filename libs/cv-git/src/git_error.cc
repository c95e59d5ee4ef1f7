/*
 * Words git failures for people: message() visits the alternative held in `detail` and builds one
 * sentence from its fields. The io and spawn makers turn an errno value into text at once, so the
 * error keeps the wording and not the number.
 */
#include "cv/git/git_error.h"

#include <cstring>

#include <fmt/format.h>

#include "cv/git/version.h"

namespace cv::git {

namespace {
// Gathers the call operators of several lambdas in one object, so std::visit picks the lambda by
// the alternative's type. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string GitError::message() const {
  return std::visit(
      Overload{
          [](const Spawn& e) { return "cannot run git: " + e.message; },
          [](const Failed& e) {
            // No exit status means a signal ended git.
            std::string code = e.code ? fmt::format("exit status {}", *e.code) : std::string("ended by a signal");
            return fmt::format("git {} failed ({}): {}", e.command, code, e.stderr_text);
          },
          [](const TooOld& e) {
            return fmt::format("git {} is older than the required {}.{}", e.version,
                               kRequiredMajor, kRequiredMinor);
          },
          [](const Unexpected& e) { return "unexpected git output from " + std::string(e.what); },
          [](const NotAnObject& e) { return e.text + " is not a git object id"; },
          [](const Other& e) { return e.sentence; },
          [](const Io& e) { return "io: " + e.message; },
          [](const TimedOut& e) {
            // Tested before `stalled`, so a local hook's delay is not reported as the remote's
            // silence. With command "pull", remote "origin", 30 seconds and nothing left, the text
            // is "git pull stalled: the transfer from origin finished, but a hook of this checkout
            // did not end within 30 seconds".
            if (e.local_hook) {
              // A local step (a rebase) has no transfer to speak of.
              const std::string after =
                  e.remote.empty() ? std::string() : fmt::format("the transfer from {} finished, but ", e.remote);
              const std::string left =
                  e.left.empty() ? std::string()
                                 : fmt::format(", and the {} is left under way: the Git tab offers Continue and Abort",
                                               e.left);
              return fmt::format("git {} stalled: {}a hook of this checkout did not end within {} seconds{}",
                                 e.command, after, e.seconds, left);
            }
            if (e.stalled && !e.remote.empty())
              return fmt::format("git {} stalled: {} said nothing for {} seconds (its hooks, or the remote itself, "
                                 "are not answering)",
                                 e.command, e.remote, e.seconds);
            if (e.stalled) return fmt::format("git {} stalled: nothing came for {} seconds", e.command, e.seconds);
            // Neither flag is set: the command ran past its time without counting as stalled.
            return fmt::format("git {} did not end within {} seconds", e.command, e.seconds);
          },
      },
      detail);
}

GitError GitError::io(int errno_value) { return Io{std::strerror(errno_value)}; }
GitError GitError::spawn(int errno_value) { return Spawn{std::strerror(errno_value)}; }

bool operator==(const GitError::Failed& a, const GitError::Failed& b) {
  return a.command == b.command && a.stderr_text == b.stderr_text && a.code == b.code;
}

}  // namespace cv::git
