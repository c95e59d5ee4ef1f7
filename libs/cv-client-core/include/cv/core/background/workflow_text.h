// The texts around a background workflow: the launch result of the Claude
// agent's "Workflow" tool call (read into a new WorkflowRun), the end text
// the system records when a workflow is over (read back into counts, model
// and duration), and the small readers both share. Pure functions; safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cv/core/background/journals.h"

namespace cv::core::workflows {

// What an end text ("The workflow ended: ...") says.
struct WorkflowProgress {
  std::string status;
  std::uint32_t agents = 0;
  std::uint32_t done = 0;
  std::uint32_t steps = 0;
  std::optional<std::string> model;
  std::optional<std::uint64_t> took_ms;
  bool operator==(const WorkflowProgress&) const = default;
};

// A workflow launch as a followed stream's stored events give it.
struct FollowedLaunch {
  std::string call;
  std::string turn;
  std::string text;
  std::optional<std::string> session;
  nlohmann::json args;  // "script", "scriptPath", "resumeFromRunId" when the call had them
  std::uint64_t launched_ms = 0;
};

// A new run from a launch result; none when the text is no launch result.
// `input` is the tool call's input. A script named by path is read from disk.
std::optional<WorkflowRun> launch_text(std::string_view text, const nlohmann::json* input,
                                       const std::string& session, std::uint64_t started_ms);
std::optional<WorkflowRun> followed_run(const FollowedLaunch& launch);
std::optional<WorkflowProgress> progress_text(std::string_view text);
// The name in a workflow script's meta block (meta ... name: "x").
std::optional<std::string> run_name(std::string_view script);
// "triage-wf_0a1b.js" -> "triage".
std::optional<std::string> name_from_path(std::string_view path);
// The trimmed rest of the first line that begins with `label`; none when
// that rest is empty or no line begins so.
std::optional<std::string_view> line_value(std::string_view text, std::string_view label);
std::optional<std::string> valid_run_id(std::string_view text);

}  // namespace cv::core::workflows
