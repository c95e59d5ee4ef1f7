// A stream's checks as jobs and verdicts: run_check prepares the job for one
// check by name (the policy's, then "landing" and "conflicts"),
// record_verdict records a check's pass, fail or pending as a GateResult,
// and turn_has_gate_result tells a check turn whether its agent reported.
// Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/core/review/check_job.h"
#include "cv/log/stream.h"
#include "cv/model/landing_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::review {

// A check's report, as the report_check tool and the checks thread give it.
struct VerdictReport {
  std::string verdict;  // "pass", "fail" or "pending"
  std::string summary;
  std::optional<std::string> url;
  std::optional<std::uint64_t> recheck_after_minutes;  // pending: 10 when absent, 1 to 240
  bool needs_author = false;
};

// The job for the check, at the newest head (a queue check at the queue's
// candidate). Errors: unknown stream, "the branch has no commits yet", the
// policy's message, "the policy names no landing skill ([land])", "the
// policy has no check {name}", "{name} runs on the queue's candidate, and
// there is none yet".
Result<CheckJob, CoreError> run_check(Engine& engine, std::string_view stream, std::string_view check);

// Records the verdict against the check's job head, with the open turn's id.
// Errors: "verdict is pass, fail or pending" (before anything else), those of
// run_check, a failed seal.
Result<model::GateResult, CoreError> record_verdict(Engine& engine, std::string_view stream, std::string_view check,
                                                    const VerdictReport& report, std::uint64_t now_ms);

// Whether a GateResult of the stream names the turn. Errors: unknown stream.
Result<bool, CoreError> turn_has_gate_result(Engine& engine, std::string_view stream, std::string_view turn);

// The newest turn started and not ended, whose id a verdict records.
std::optional<std::string> open_turn(const log::Stream& stream);

// The recheck time of a pending report given at `now_ms`.
std::uint64_t recheck_at(std::optional<std::uint64_t> minutes, std::uint64_t now_ms);

}  // namespace cv::core::review
