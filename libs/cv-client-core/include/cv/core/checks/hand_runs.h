// Checks started by hand (Run now) that the program judges itself: which of
// them run now, so that a second click starts no second copy and the review
// status reads "running" meanwhile; and the user's leave for a check's own
// command, asked before a click runs it for the first time and again when
// its text or the place it comes from (the target branch, the personal
// policy) is another, or when the checkout holds anything else than the
// leave covers: the leave is for the command on the checkout as it was when
// the user allowed it (its commit's tree and every file outside it, see
// checkout_content.h), and on what the allowed command's own runs left
// there. The leave is kept per project in the store's settings. Call with
// the engine lock held unless said otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/checks/checkout_content.h"
#include "cv/core/core_error.h"
#include "cv/core/review/check_job.h"
#include "cv/core/review/status.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::checks {

// Where a check's command comes from: the policy file committed on the
// target branch, or the author's own policy file on this computer, as the
// stream's newest branch head recorded it.
struct CommandSource {
  bool personal = false;
  std::string file;                   // path in the repository, or the personal file's path
  std::optional<std::string> target;  // the branch the committed file is on
  // The target's newest commit that wrote exactly this policy text.
  std::optional<std::string> commit;
  std::optional<std::string> subject;
  std::optional<std::string> author;
};

// What the user is shown before the command runs by a click.
struct CommandQuestion {
  std::string check;
  std::string command;
  CommandSource source;
  bool allowed = false;  // this text from this source may run
  bool changed = false;  // another text of this check was allowed before
  // The checkout's commit (empty before the first) and the paths of its
  // folder outside that commit (changed, untracked, ignored): the leave
  // covers what they all hold now.
  std::string head;
  std::vector<std::string> files;
  // The paths that hold something else than when this text was last
  // allowed (or last ran with the leave).
  std::vector<std::string> changed_files;
  // The digest of the content the question shows (content_digest).
  std::string content;
};

// The user's yes: the command's text as it was shown, and the digest of the
// content the question showed (none: the checkout as it is at the run).
struct Allow {
  std::string text;
  std::optional<std::string> content;
};

// The refusal of a click on a check whose command is not allowed; the page
// turns it into the question.
std::string not_allowed_text(std::string_view check, std::string_view command);
// The answer to a click on a check whose run by hand still runs.
std::string running_text(std::string_view check);

// Whether a click on the job runs a command of the policy, which needs the
// user's leave.
bool needs_leave(const review::CheckJob& job);

// checkout_content as a core error. No lock needed.
Result<CheckoutContent, CoreError> read_content(const std::string& checkout);

// Whether the job's command may run by a click on the checkout holding
// `content`. When `allow` holds the command's text exactly, and the content
// it names is this one, the leave is recorded first: a yes to a question
// about other files is none. Errors: unknown stream, a store failure.
Result<bool, CoreError> command_allowed(Engine& engine, std::string_view stream, const review::CheckJob& job,
                                        const std::optional<Allow>& allow, const CheckoutContent& content);

// Records the leave for the job's command on `content`: what the user
// allowed, or what a run with the leave left in the checkout.
Result<void, CoreError> keep_leave(Engine& engine, std::string_view stream, const review::CheckJob& job,
                                   const CheckoutContent& content);

// The question for a check's own command, or none when the check has none
// that a click would run. Takes the engine lock itself, only around the
// engine reads; the checkout is read and the commit looked up without it.
// Errors: those of review::run_check.
Result<std::optional<CommandQuestion>, CoreError> command_question(Engine& engine, agent::NamedMutex& lock,
                                                                   std::string_view stream, std::string_view check);

// The runs in progress that the program makes itself (by hand, and the
// automatic ones it judges or polls itself), kept with the engine.
bool hand_running(const Engine& engine, std::string_view stream, std::string_view check);
// False when it runs already.
bool mark_hand_run(const Engine& engine, std::string_view stream, std::string_view check);
void end_hand_run(const Engine& engine, std::string_view stream, std::string_view check);

// The status as it stands while such runs of the stream's checks run: each
// such check "running", its gate waiting, the stream not ready while one
// waits.
void show_hand_runs(const Engine& engine, std::string_view stream, review::ReviewStatus& status);

}  // namespace cv::core::checks
