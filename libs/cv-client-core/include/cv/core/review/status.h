// Where a stream's review stands at one moment: the head under review and
// the policy it recorded, the reviews that count, the gates, each check's
// state, the merge-queue view, the land intent and the conflict resolution,
// with the check jobs that are due. Computed from the stream's events under
// the policy text of its newest BranchHead; never stored. Two caches in the
// engine (the status per stream and the stream's prompt/turn-end summary)
// make repeated calls between changes a key comparison and a copy.
// Everything here runs with the engine lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/review/handles.h"
#include "cv/core/core_error.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/check_job.h"
#include "cv/core/review/policy.h"
#include "cv/log/stream.h"
#include "cv/model/landing_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::review {

struct HeadView {
  std::string branch;
  std::string target;
  std::string head;
  std::string base;
  std::string fingerprint;
  bool has_policy = false;
  bool personal_policy = false;
  std::uint64_t at_ms = 0;
  bool operator==(const HeadView&) const = default;
};

// One reviewer's latest counting review.
struct ReviewView {
  std::string by;
  std::string verdict;  // "approve", "request_changes", "revoke"
  bool current = false;    // given on the newest head's fingerprint
  bool on_server = false;  // the team server holds it
  std::optional<std::string> note;
  std::string head;
  std::uint64_t at_ms = 0;
  // Set when `by` is a handle someone else wears now: the verdict is the
  // account's that wore it then, and counts for nobody.
  std::optional<WornBefore> by_was;
  bool operator==(const ReviewView&) const = default;
};

// One check: state "running", "pass", "fail", "pending", "waiting" or
// "not_run" (an unknown recorded verdict word stands as it is).
struct CheckView {
  std::string name;
  std::optional<std::string> skill;
  std::string run;
  bool required = false;
  bool fix = false;
  std::string state;
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::uint64_t> at_ms;
  std::optional<std::uint64_t> recheck_ms;  // absolute, only while pending
  std::optional<std::string> turn;
  bool needs_author = false;
  bool operator==(const CheckView&) const = default;
};

// One gate: state "pass", "fail" or "waiting".
struct GateView {
  std::string id;
  std::string label;
  std::string state;
  std::optional<std::string> detail;
  bool operator==(const GateView&) const = default;
};

// The stream's place in the merge queue: "waiting", "building" or "green".
struct QueueView {
  std::string state;
  std::string target;
  std::string head;
  std::optional<std::string> candidate;
  std::optional<std::string> base;
  std::optional<std::string> after;
  std::optional<std::string> branch;
  std::uint64_t at_ms = 0;
  bool operator==(const QueueView&) const = default;
};

// The land-when-ready intent: "on" or "stuck".
struct LandIntentView {
  std::string state;
  std::string target;
  bool queue = false;
  bool switch_after = false;
  std::optional<std::string> reason;
  std::uint64_t since_ms = 0;
  std::string by;
  std::optional<std::string> note;  // filled by review_status only
  bool operator==(const LandIntentView&) const = default;
};

struct ReviewStatus {
  std::optional<HeadView> head;
  std::optional<std::string> author;
  std::optional<std::string> policy_error;
  std::uint32_t approvals_needed = 0;
  std::vector<ReviewView> reviews;  // oldest first
  std::uint64_t unresolved_comments = 0;
  std::vector<CheckView> checks;  // policy order
  std::vector<GateView> gates;
  bool ready = false;
  bool in_review = false;
  bool uses_queue = false;
  std::optional<QueueView> queue;
  std::optional<std::string> left_queue;
  bool lands_by_agent = false;
  std::optional<std::string> land_skill;
  std::optional<CheckView> landing;
  std::optional<CheckView> resolution;
  std::optional<std::string> resolution_waiting;  // filled by review_status only
  // What the team server no longer holds of the stream's sharing and could
  // not be given back, for its author; filled by review_status only.
  std::optional<std::string> access_lost;
  std::optional<LandIntentView> land_intent;
  // The sentence of the author's last landing of the head, which the remote
  // refused; filled by review_status only, on the author's computer.
  std::optional<std::string> land_refused;
  // Told once this computer refused the team server's own events written
  // anew; filled by review_status only.
  std::optional<std::string> server_events_refused;
  // Where the last rebase of the recorded head onto the target stopped on
  // conflicts, taken back; filled by review_status only.
  std::vector<std::string> rebase_stopped;
  bool operator==(const ReviewStatus&) const = default;
};

struct StatusAndJobs {
  ReviewStatus status;
  std::vector<CheckJob> jobs;  // due now, in check order
  bool operator==(const StatusAndJobs&) const = default;
};

// A check run stops counting as running this long after its prompt.
inline constexpr std::uint64_t kCheckRunningMs = 30 * 60 * 1000;

// The status with its due jobs at `now_ms`. Errors: unknown stream, listing
// the comment threads, reading the acknowledgement mark, reading the handle
// history. A pass over many streams reads the history once and hands it in
// as `handles` (review::handle_history); without it each call reads it.
Result<StatusAndJobs, CoreError> status(Engine& engine, std::string_view stream, std::uint64_t now_ms,
                                        const HandleHistory* handles = nullptr);
// The status without its jobs, with the conflict wait's sentence and the
// land intent's note filled. Errors: those of status, reading the land note.
Result<ReviewStatus, CoreError> review_status(Engine& engine, std::string_view stream, std::uint64_t now_ms,
                                              const HandleHistory* handles = nullptr);

// Whether the team server signed this computer out at the sync's last pass
// (its 401 reply): who is invited to a stream and who wears each handle are
// then known only as the last pass left them, which a server started again
// without its data may have changed, so no verdict counts until a pass gets
// through again. Kept in the store, so that a run started again begins as
// the last pass left it. The hold is that server's (`server`, the address
// the pass asked): only its answer lifts it, and it covers the streams whose
// sharing was not listed by another server. Call with the engine lock
// held; gives whether it changed.
bool set_signed_out_by_server(Engine& engine, bool signed_out, std::string_view server);

// The header author of the newest StreamMeta of the stream's author
// (`lib::authors_metas`) that names an owner, else of its first; none
// without one.
std::optional<std::string> author(const log::Stream& stream);

// The land-when-ready intent from the stream's land_intent events.
std::optional<LandIntentView> land_intent(const log::Stream& stream);
// The queue view and the note on why the stream last left the queue.
std::pair<std::optional<QueueView>, std::optional<std::string>> queue_view(const log::Stream& stream);
// The newest decodable Queue payload with its event id (64 hex digits).
std::optional<std::pair<model::Queue, std::string>> left_queue(const log::Stream& stream);
// The policy recorded at the newest head is valid and has a check or [land].
bool has_policy_rules(const log::Stream& stream);

// The due jobs of the user's own stream, for the checks thread; empty for
// another author's stream, one without policy rules and a landed one.
Result<std::vector<CheckJob>, CoreError> author_due_jobs(Engine& engine, std::string_view stream,
                                                         std::uint64_t now_ms, const HandleHistory* handles = nullptr);
// The due queue checks of any stream.
Result<std::vector<CheckJob>, CoreError> queue_due_jobs(Engine& engine, std::string_view stream,
                                                        std::uint64_t now_ms, const HandleHistory* handles = nullptr);

// The stream list's small reading of the reviews.
struct ReviewSummary {
  bool has_head = false;
  std::optional<std::string> author;
  std::map<std::string, std::pair<std::string, bool>> reviewers;  // by -> (verdict, current)
  bool operator==(const ReviewSummary&) const = default;
};
// Verdicts under a handle someone else wears now (`handles`) are nobody's.
ReviewSummary summary(const log::Stream& stream, const HandleHistory& handles);
// The review word for the viewer: "approved", "changes_requested",
// "needs_you", or none for the viewer's own stream or one without a head.
std::optional<std::string> summary_state(const ReviewSummary& summary, std::string_view viewer);

}  // namespace cv::core::review
