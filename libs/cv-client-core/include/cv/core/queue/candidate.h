// One queue step on the computer that holds the stream's lease: judge the
// stream's entry against its review and the entry ahead, then build a new
// candidate (the stream's queued commits replayed onto the target or onto
// the candidate ahead, published under the candidate branch), report it
// green once its queue checks pass, land it by fast-forwarding the target,
// and record what landed in the stream. Git and the team server run
// without the engine lock; it is taken only for the review status and for
// reading and sealing the stream's commits. Runs on the "queue" thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cv/core/queue/step.h"
#include "cv/core/review/status.h"

namespace cv::core::queue {

// The one entry point: exactly one transition (or a note), except that the
// first stream may be reported green and land in one call.
Result<QueueStep, sync::SyncError> candidate(const QueueContext& context);

// Judges and lands an existing candidate built on `base`.
Result<QueueStep, sync::SyncError> build(const QueueContext& context, const std::vector<review::CheckView>& checks,
                                         const std::string& base, const std::string& candidate);

// Replays the queued commits onto `base` (the stream `after`'s candidate,
// or the target when none), publishes and announces the candidate.
Result<QueueStep, sync::SyncError> replay_candidate(const QueueContext& context, const std::string& base,
                                                    const std::optional<std::string>& after);

// Takes the stream out with the conflict in `files`; `with_label` names
// what the branch was replayed onto.
Result<QueueStep, sync::SyncError> leave_conflicted(const QueueContext& context, const std::string& with_label,
                                                    const std::vector<std::string>& files);

// The target holds `candidate`: the "landed" action, the stream's commits
// rewritten into the candidate's and merged, an own branch moved onto it,
// the candidate branches removed, the checkout watched once.
Result<QueueStep, sync::SyncError> record_queue_results(const QueueContext& context, const sync::QueueEntry& entry,
                                                        const std::string& candidate);

}  // namespace cv::core::queue
