// A check's poll command: the repository's own shell command that says how
// an outside check stands, run when a pending check comes due again. It runs
// as sh -c in the work folder with the CORVANE_ variables, its answer is the
// JSON object its standard output ends with, and every trouble becomes a
// note for the agent, which then looks itself. Runs on the run's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/review/check_job.h"
#include "cv/core/review/check_runs.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::checks {

inline constexpr std::chrono::seconds kPollLimit{600};

// What the command left: the last 64 KiB of standard output, the first 64 KiB
// of standard error after its leading white space (either empty when the
// whole output is not UTF-8), and how it ended.
struct PollRun {
  std::string out;
  std::string err;
  std::optional<int> code;  // none when a signal ended it
  int signal = 0;
};

// Runs `sh -c poll` in `folder` with `env` added, stdin the null device, in
// a session of its own; past `limit` the whole group is killed. Whatever it
// started and left running is ended when it ends, and everything it started
// when the program ends. Errors: the texts of a start that failed, a wait
// that failed, and the limit.
Result<PollRun, std::string> run_poll(const std::string& poll, const std::string& folder,
                                      const std::vector<std::pair<std::string, std::string>>& env,
                                      std::chrono::milliseconds limit = kPollLimit);

// The record a poll command answers with.
struct Polled {
  std::string verdict;
  std::string summary;
  std::optional<std::string> url;
  std::optional<std::uint64_t> recheck_after_minutes;
};

// One object and nothing but white space after it; a key given twice, a
// missing verdict or a value of the wrong type make it unreadable.
std::optional<Polled> read_polled(std::string_view text);

std::string no_json(std::string_view poll);

// An answer to record, or a note for the agent's turn.
using PollOutcome = std::variant<review::VerdictReport, std::string>;

// Judges what the command left for the rule (its `fix` decides whether a
// failing answer goes to the agent).
PollOutcome judge(const std::string& poll, const review::CheckRule& rule, const Result<PollRun, std::string>& run);

// The skill folder for CORVANE_SKILL_DIR: the author's personal one first
// (looked up under the engine lock), else the repository's own; none when
// the rule names no skill or no such folder exists.
std::optional<std::string> skill_folder(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                        const std::string& folder, const review::CheckRule& rule);

// The whole poll of a job whose rule has a `poll` command.
PollOutcome poll(Engine& engine, agent::NamedMutex& lock, std::string_view stream, const std::string& folder,
                 const review::CheckJob& job, std::chrono::milliseconds limit = kPollLimit);

}  // namespace cv::core::checks
