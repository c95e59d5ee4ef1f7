// When and how a stream's agent resolves the conflicts it left the merge
// queue with: the resolution job (a check job "conflicts", run "resolve"),
// whether it is due now (at once for a conflict with the target; after the
// target moved on and the branch still conflicts for one with a stream
// ahead), and what the repository says after the agent's turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/review/check_job.h"
#include "cv/platform/result.h"

namespace cv::core::resolve {

// The job for the stream's newest branch head. With the engine lock.
Result<review::CheckJob, CoreError> resolve_conflicts(Engine& engine, std::string_view stream,
                                                      const std::vector<std::string>& files);

// The job to run now, or none; never fails. With the engine lock held (its
// git steps are short and run inside it).
std::optional<review::CheckJob> due_resolution(Engine& engine, std::string_view stream);

// After the resolution turn: the wait goes; a resolution the repository
// bears out keeps the stream's mark to join again, anything else clears
// it, and one the agent claimed but the repository contradicts gets a
// failing "conflicts" verdict. Takes the engine lock itself; the watch
// pass after it runs without.
Result<void, CoreError> resolve_turn(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                     const review::CheckJob& job, const std::optional<std::string>& turn);

}  // namespace cv::core::resolve
