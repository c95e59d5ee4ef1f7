// The background workflows an agent launched from a turn: one list per
// stream behind "workflows lock", shared by the engine's followed runs and
// the stream's turn handler. A completed "Workflow" tool call adds a run;
// each refresh reads the agent's journals and records the final ToolResult
// of a workflow once it is seen to have ended. Thread-safe through the
// list's lock; never held together with the engine lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/ports.h"
#include "cv/core/background/journals.h"
#include "cv/model/tool_records.h"

namespace cv::core::agent {

struct WorkflowList {
  NamedMutex lock{"workflows lock"};
  std::vector<workflows::WorkflowRun> runs;
};

namespace subagents {

// What a run's agents say of its progress.
struct WorkflowSummary {
  std::optional<std::string> doing;
  std::uint32_t steps = 0;
  std::uint32_t agents = 0;
  std::uint32_t agents_done = 0;
};
WorkflowSummary summary(const workflows::WorkflowRun& run);
// The latest change of the run's journal or of an agent's transcript.
std::uint64_t last_heard(const workflows::WorkflowRun& run);

// "The workflow ended: {status}\nAgents: {n} ({done} done)\nSteps: {steps}",
// then "\nModel: {model}" when known and "\nTook: " with the duration.
std::string workflow_end_text(const std::string& status, std::uint64_t duration_ms, std::uint32_t agents,
                              std::uint32_t done, std::uint32_t steps, const std::optional<std::string>& model);

// Removes the runs of that call, keeping the order of the rest.
void forget_call(std::vector<workflows::WorkflowRun>& runs, const std::string& call);

// Advances every run from the agent's journals (lock held by the caller) and
// gives the final ToolResult of each run that ended just now and has a call.
std::vector<model::ToolResult> advance(std::vector<workflows::WorkflowRun>& runs, std::uint64_t now_ms);

// Advances the list's runs and seals, outside any turn, the final result of
// each run that ended just now, reporting the stream changed.
void refresh_workflows(WorkflowList& list, StreamLog& log, EventSink& sink, const std::string& stream);

// The RunView records of the runs; a followed run still open is left out
// once its folder is unknown or it was silent for 30 minutes.
std::vector<nlohmann::ordered_json> workflow_views(const std::vector<workflows::WorkflowRun>& runs,
                                                   std::uint64_t now_ms);

}  // namespace subagents
}  // namespace cv::core::agent
