// What this computer does with its streams' departures from the merge queue:
// a "left" Queue event with a conflict is adopted once (the conflict kept as
// the stream's wait, the stream marked to join again, the event's id kept
// under "adopted:" + id, written last so that a half adoption is tried again).
#pragma once

#include <string>
#include <vector>

#include "cv/core/engine.h"
#include "cv/core/queue/services.h"
#include "cv/core/queue/step.h"
#include "cv/core/queue/waiting.h"

namespace cv::core::queue {

// Adopts the new conflicts of the streams authored here that have not
// landed; answers the ids of the streams it adopted one for. Call with the
// engine lock held: only store reads and writes happen in it.
std::vector<std::string> stream_left(Engine& engine);

// Takes the context's stream out of the queue with `reason` and the
// conflict that made it leave: the "leave" action (its failure returned at
// once, the candidate then kept), the candidate dropped, the stream pushed,
// an own stream's departure adopted. `Left` with the reason.
Result<QueueStep, sync::SyncError> leave_with_reason(const QueueContext& context, std::string reason,
                                                     const std::optional<resolve::Waiting>& conflict);

// Drops the waits whose partner left the queue without landing, then puts
// the marked streams that are ready, unqueued and wait for nothing back
// into the queue; answers the ids of those that joined. Takes the engine
// lock itself, never across the team server's calls. Failures are dropped:
// the meta keys stay so that the next pass repeats the step.
std::vector<std::string> stream_pass(EngineAccess access, const QueueServices& services);

}  // namespace cv::core::queue
