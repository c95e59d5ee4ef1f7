// Ending left-over processes: the recorded background tasks of a stream
// whose agent is stopped or whose stream is gone are ended with everything
// under them. A recorded id counts as its task only while it runs the
// recorded command and (when the record has it) started at the recorded
// time, so a pid that another program got meanwhile is left alone.
// Safe to call from any thread; touches no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "cv/core/background/task.h"

namespace cv::core::background {

// One process the first pass ended, with its start time, so that the second
// pass never hits a later program that got the same id.
struct EndedProcess {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
  bool operator==(const EndedProcess&) const = default;
};

// True while the task's process runs its recorded command (and is the
// process that started at the recorded time).
bool task_alive(const BackgroundTask& task);

// The processes to end: every live task's process and its descendants, never
// this program itself, by ascending id.
std::vector<EndedProcess> leftover_processes(const std::vector<BackgroundTask>& tasks);

// Ends the left-over processes at once, then starts "end-leftovers", which
// waits up to 3 s for them to go and ends once more those that still belong
// to a live task. Returns the ids ended by the first pass; nothing is
// started when there is nothing to end.
std::vector<std::uint32_t> end_leftovers(const std::vector<BackgroundTask>& tasks);

// The second pass (body of "end-leftovers"); blocks up to about 3 s.
void end_survivors(const std::vector<EndedProcess>& ended, const std::vector<BackgroundTask>& tasks);

}  // namespace cv::core::background
