// The runs of a stream rebuilt from its recorded events: every subagent
// ("Task", "Agent" or a spawned "agent:" call) and workflow ("Workflow") run
// with its state, last step, result, turn and prompt, as RunView records;
// the workflow launches of this device not yet ended, to be followed again;
// and the merge of the live views into the recorded ones. The fold is kept
// per stream in the Engine and only the events since the last call are
// folded. Call with the "engine lock" held; merge_live needs no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/background/workflow_text.h"
#include "cv/core/core_error.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::agent_runs {

// One run as the interface shows it.
struct RunView {
  std::string kind = "agent";  // "agent" or "workflow"
  std::string name;
  std::string task;
  std::string state = "running";
  std::uint64_t started_ms = 0;
  std::optional<std::uint64_t> ended_ms;
  std::optional<std::string> doing;
  std::uint32_t steps = 0;
  std::uint64_t heard_ms = 0;
  std::optional<std::string> model;
  std::optional<std::uint32_t> agents;
  std::optional<std::uint32_t> agents_done;
  bool progress_unread = false;
  std::optional<std::string> call;
  std::optional<std::string> event;
  std::optional<std::string> turn;
  std::optional<std::string> turn_prompt;
  std::optional<std::string> result;

  // Keys kind, name, task, state, startedMs, endedMs, doing, steps,
  // heardMs, model, agents, agentsDone, progressUnread, call, event, turn,
  // turnPrompt, result; absent values are null.
  nlohmann::ordered_json to_json() const;
  // The reverse, for live views given as JSON; none when it does not read.
  static std::optional<RunView> from_json(const nlohmann::json& j);
  bool operator==(const RunView&) const = default;
};

// The stream's recorded runs, running ones first, then the newest. Errors:
// the engine's UnknownStream.
Result<std::vector<RunView>, CoreError> stream_runs(const Engine& engine, std::string_view stream);
// The workflow launches of this device whose end is not recorded, by
// launch time: to be followed again through the agent's journals.
Result<std::vector<workflows::FollowedLaunch>, CoreError> followed_runs(const Engine& engine, std::string_view stream);

// The live views merged into the recorded ones (by call), sorted.
std::vector<RunView> merge_live(std::vector<RunView> recorded, const std::vector<RunView>& live);

// Running first, then the later start, then by call (none first).
bool run_order(const RunView& a, const RunView& b);

// The string value of `key` in a JSON text, also from a text cut short.
std::optional<std::string> text_field(std::string_view text, std::string_view key);
// The launch's "script", "scriptPath" and "resumeFromRunId" strings.
nlohmann::json launch_args(std::string_view input);

}  // namespace cv::core::agent_runs
