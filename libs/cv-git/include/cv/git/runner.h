// The git command builder and runners: every git call of the program is a
// short-lived child "git -c core.fsmonitor=false ... -C <root> ..." built by
// command() and run by one of the runners below, which capture its output and
// turn failures into GitError values. No state; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/platform/process.h"

namespace cv::git {

// A prepared, not yet started git child. Callers may add environment
// settings (a private GIT_INDEX_FILE, an author identity) before running it;
// a setting added here comes after the removals, so it is what git sees.
struct Command {
  std::vector<std::string> argv;  // "git", the "-c" settings, "-C", root, the operation's arguments
  std::vector<std::pair<std::string, std::optional<std::string>>> env;

  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
  // The operation's arguments: everything after "-C <root>".
  std::vector<std::string> args() const;
  // Those arguments joined by single blanks: the `command` of a failure.
  std::string command_text() const;
  // The process options: stdin as given, stdout and stderr piped, new
  // session, ended (with all it started) when the program quits.
  cv::platform::SpawnOptions spawn_options(cv::platform::Stdio in) const;
};

// "git -c core.fsmonitor=false <own settings> -C <root> <args...>" with
// LC_ALL=C, GIT_TERMINAL_PROMPT=0 and GIT_OPTIONAL_LOCKS=0 set, commits read
// as stored (no replace refs, no grafts file), and GIT_DIR,
// GIT_WORK_TREE, GIT_INDEX_FILE, GIT_OBJECT_DIRECTORY and GIT_PREFIX removed.
// The program's own git (outside UsersOwnGit) runs no command that a
// repository's config names: no hooks, no signing or signature checks, no
// "ext::" addresses, no editor (GIT_EDITOR=true); and where its operation
// only reads the working folder (status, a diff against it, blame), joins
// two sides of a file (merge-tree, merge, cherry-pick, rebase, revert,
// stash) or talks to a remote (fetch, pull, push, ls-remote), the filter
// drivers, merge drivers (git's own line merge stands in), ssh command,
// credential helpers, password prompt, proxy and upload-pack or
// receive-pack of the repository's own config are replaced by the user's
// own (global, system) ones or by git's defaults, which asks git for its
// settings first. Text conversions and external diffs are each caller's
// "--no-textconv" and "--no-ext-diff". Never fails.
Command command(const std::filesystem::path& root, std::vector<std::string> args);
// While one lives, the git commands this thread builds are the user's own
// (the Git page's commit, rebase, push ...): they run what the repository's
// config names (hooks, filters, signing, its ssh command and helpers) as the
// user's git would.
class UsersOwnGit {
 public:
  UsersOwnGit();
  ~UsersOwnGit();
  UsersOwnGit(const UsersOwnGit&) = delete;
  UsersOwnGit& operator=(const UsersOwnGit&) = delete;
  // Whether the commands this thread builds now are the user's own.
  static bool active();

 private:
  bool before_;
};
Command command(const std::filesystem::path& root, std::initializer_list<std::string_view> args);

// What a finished child left: exit code (none when a signal ended it) and
// both output streams, drained together.
struct Captured {
  std::optional<int32_t> code;
  std::string out;
  std::string err;
  bool timed_out = false;  // killed by capture_within's limit
  bool stalled = false;    // killed because it wrote nothing for the quiet limit
  bool success() const { return code && *code == 0; }
};

// Starts the command with stdin the null device and collects its outcome;
// only a failure to start it (or to wait for it) is an error (Spawn).
GitResult<Captured> capture(const Command& cmd);
// The same with `input` written to git's stdin from a writer thread while
// both outputs are drained; a failed write is GitError::Io.
GitResult<Captured> capture_input(const Command& cmd, std::string_view input);
// capture() that kills git, and every process it started, once `limit` has
// passed (none: no whole limit), or once it wrote nothing for `quiet` when
// given; such a run is not a success and reads timed_out (and stalled for
// the quiet limit).
GitResult<Captured> capture_within(const Command& cmd, std::optional<std::chrono::milliseconds> limit,
                                   std::optional<std::chrono::milliseconds> quiet = std::nullopt);

// The Spawn error of a start that the platform layer refused.
GitError start_failure(std::string_view platform_error);

// The Failed error of a finished run: the command's text, git's trimmed
// standard error, the exit code.
GitError failed(const Command& cmd, const Captured& c);

// Standard output bytes, unchanged; a non-zero exit is GitError::Failed.
GitResult<std::string> output(const Command& cmd);
// command() + output(), decoded lossily with trailing whitespace removed
// (leading whitespace stays).
GitResult<std::string> run(const std::filesystem::path& root, std::vector<std::string> args);
GitResult<std::string> run(const std::filesystem::path& root,
                           std::initializer_list<std::string_view> args);
// For operations whose message git writes partly to stderr (fetch, push,
// switch, ...): stdout then stderr, decoded lossily, trimmed at both ends.
// A non-zero exit is Failed with that combined text as its stderr.
GitResult<std::string> run_combined(const std::filesystem::path& root,
                                    std::vector<std::string> args);
GitResult<std::string> run_combined(const std::filesystem::path& root,
                                    std::initializer_list<std::string_view> args);
// run_combined for a step whose hooks the user waits on (a switch's
// post-checkout): ended once git wrote nothing for the quiet limit, as a
// TimedOut of a hook of this checkout.
GitResult<std::string> run_combined_quiet(const std::filesystem::path& root, std::vector<std::string> args);
// Runs the command with `input` on its stdin; standard output bytes, or
// Spawn / Io / Failed.
GitResult<std::string> run_with_input(const Command& cmd, std::string_view input);
GitResult<std::string> run_args_with_input(const std::filesystem::path& root,
                                           std::vector<std::string> args,
                                           std::string_view input);

// Paths as a pathspec list for "--pathspec-from-file=-" with
// "--pathspec-file-nul": ":(literal)" + path + NUL for each.
std::string literal_pathspecs(const std::vector<std::string>& paths);

// Revisions, branch names, remotes and refspecs from records, agents or the
// interface are passed verbatim; kEndOfOptions goes before them wherever git
// accepts it, and where it does not they are refused when they begin with
// "-" (GitError::Other naming `what`, e.g. "a branch name").
inline constexpr std::string_view kEndOfOptions = "--end-of-options";
GitResult<void> refuse_option_like(std::string_view what, std::string_view value);
// A branch name given from outside, as "check-ref-format --branch" judges
// it: refused with "{name} is not a valid branch name" (a leading "-" with
// refuse_option_like's text).
GitResult<void> check_branch_name(const std::filesystem::path& root, std::string_view name);
// A name holding a NUL byte, which no argument can carry whole: refused with
// check_branch_name's text before git could be given the part before it.
GitResult<void> refuse_cut_branch_name(std::string_view name);

// Text helpers shared by every reader of git output.
// UTF-8 decoding with U+FFFD for each invalid sequence.
std::string lossy(std::string_view bytes);
// The same, keeping the bytes' own buffer when they are valid UTF-8.
std::string lossy(std::string&& bytes);
// lossy() with whitespace removed at both ends.
std::string lossy_trim(std::string_view bytes);
// Unicode whitespace trimming.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace cv::git
