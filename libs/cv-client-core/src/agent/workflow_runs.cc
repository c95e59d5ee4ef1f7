/*
 * Keeps a caller's list of workflow runs current and describes it: advance reads the journals and
 * yields a tool result for a run whose end first shows in that pass, and workflow_views renders
 * the same list as JSON. Both take their counts from summary. Nothing here locks, so callers hold
 * the list's lock around these calls and seal the results after releasing it.
 */
#include "cv/core/agent/workflow_runs.h"

#include <algorithm>

#include <fmt/format.h>

#include "cv/platform/json_null.h"

namespace cv::core::agent::subagents {

namespace {
constexpr std::uint64_t kFollowedSilenceMs = 1800000;
constexpr std::uint64_t kProgressUnreadMs = 30000;

// Whole seconds, rounded down: 59999 gives "59s" and 3725000 gives "1h 2m 5s". Once there are
// hours, zero minutes are still written, as in "1h 0m 0s".
std::string duration_text(std::uint64_t d) {
  std::uint64_t h = d / 3600000, m = (d / 60000) % 60, s = (d / 1000) % 60;
  if (d >= 3600000) return fmt::format("{}h {}m {}s", h, m, s);
  if (m != 0) return fmt::format("{}m {}s", m, s);
  return fmt::format("{}s", s);
}
}  // namespace

WorkflowSummary summary(const workflows::WorkflowRun& run) {
  WorkflowSummary out;
  // Searched from the back, so the last listed agent still working supplies the text.
  for (auto it = run.agents.rbegin(); it != run.agents.rend(); ++it) {
    if (it->ended) continue;
    std::string doing = it->phase ? *it->phase + " \u00b7 " : std::string();
    doing += it->label;
    if (it->doing) doing += ": " + *it->doing;
    out.doing = std::move(doing);
    break;
  }
  // The run's own count, even zero, replaces the sum over its agents; adding both would count
  // steps twice.
  if (run.tool_calls) {
    out.steps = *run.tool_calls;
  } else {
    for (const auto& a : run.agents) out.steps += a.tool_calls;
  }
  out.agents = static_cast<std::uint32_t>(run.agents.size());
  out.agents_done = static_cast<std::uint32_t>(
      std::count_if(run.agents.begin(), run.agents.end(), [](const workflows::WorkflowAgent& a) { return a.ended; }));
  return out;
}

std::uint64_t last_heard(const workflows::WorkflowRun& run) {
  std::uint64_t heard = run.journal.modified_ms;
  for (const auto& a : run.agents) heard = std::max(heard, a.transcript.modified_ms);
  return heard;
}

std::string workflow_end_text(const std::string& status, std::uint64_t duration_ms, std::uint32_t agents,
                              std::uint32_t done, std::uint32_t steps, const std::optional<std::string>& model) {
  std::string out = fmt::format("The workflow ended: {}\nAgents: {} ({} done)\nSteps: {}", status, agents, done, steps);
  if (model) out += "\nModel: " + *model;
  return out + "\nTook: " + duration_text(duration_ms);
}

// Called before a run is added, so a repeated result for one call replaces its run. An empty id
// would drop every run that has no call.
void forget_call(std::vector<workflows::WorkflowRun>& runs, const std::string& call) {
  std::erase_if(runs, [&](const workflows::WorkflowRun& r) { return r.call == call; });
}

std::vector<model::ToolResult> advance(std::vector<workflows::WorkflowRun>& runs, std::uint64_t now_ms) {
  std::vector<model::ToolResult> ended;
  for (auto& run : runs) {
    // Rebuilt for each run, so a folder assigned earlier in this pass already counts as claimed.
    std::vector<std::filesystem::path> claimed;
    for (const auto& other : runs)
      if (other.workflow_dir) claimed.push_back(*other.workflow_dir);
    bool had_status = run.status.has_value();
    workflows::read_journals(run, claimed, now_ms);
    // Only the change from no status to a status yields a result, so later passes do not report
    // the same end again.
    if (had_status || !run.status || run.call.empty()) continue;
    auto s = summary(run);
    model::ToolResult r;
    r.turn_id = run.turn;
    r.call_id = run.call;
    r.status = *run.status == "completed" ? "completed" : "failed";
    // The times are unsigned: an end at or before the start gives 0 instead of wrapping round.
    r.output = workflow_end_text(*run.status, run.ended_ms > run.started_ms ? run.ended_ms - run.started_ms : 0,
                                 s.agents, s.agents_done, s.steps, run.model);
    r.title = run.name;
    r.tool_kind = "other";
    r.tool_name = "Workflow";
    ended.push_back(std::move(r));
  }
  return ended;
}

std::vector<nlohmann::ordered_json> workflow_views(const std::vector<workflows::WorkflowRun>& runs,
                                                   std::uint64_t now_ms) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& run : runs) {
    std::uint64_t heard = last_heard(run);
    // Hides an unfinished followed run that has no folder or has been silent for 30 minutes. It
    // stays in the list, so newer file times bring it back.
    if (run.followed && !run.status && (!run.workflow_dir || now_ms >= heard + kFollowedSilenceMs)) continue;
    auto s = summary(run);
    nlohmann::ordered_json v;
    v["kind"] = "workflow";
    v["name"] = run.name;
    v["task"] = run.summary;
    v["state"] = run.status.value_or("running");
    v["startedMs"] = run.started_ms;
    v["endedMs"] = run.status ? nlohmann::ordered_json(run.ended_ms) : nlohmann::ordered_json();
    v["doing"] = platform::or_null<nlohmann::ordered_json>(s.doing);
    v["steps"] = s.steps;
    v["heardMs"] = std::max(run.started_ms, heard);
    v["model"] = platform::or_null<nlohmann::ordered_json>(run.model);
    v["agents"] = s.agents;
    v["agentsDone"] = s.agents_done;
    v["progressUnread"] = !run.status && !run.workflow_dir && now_ms >= run.started_ms + kProgressUnreadMs && run.tried;
    v["call"] = run.call.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(run.call);
    v["event"] = nullptr;
    v["turn"] = nullptr;
    v["turnPrompt"] = nullptr;
    v["result"] = nullptr;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace cv::core::agent::subagents
