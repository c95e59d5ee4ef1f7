// The agent records the commands answer and the "session-changed" event
// carries: AgentSession (with SessionUsage and RateLimit), AgentRun (one
// subagent or workflow), AgentActivity, TurnUndone and the Delivery word of
// follow_up. Every key written, in order, null for an absent value and for
// a float that is not finite. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "cv/agent/builtin.h"
#include "cv/agent/config.h"

namespace cv::desktop {

struct RateLimit {
  std::optional<std::string> status;
  std::optional<std::string> window;
  std::optional<double> used_percent;
  std::optional<std::uint64_t> resets_at_ms;
};

struct SessionUsage {
  std::uint64_t context_used = 0;
  std::uint64_t context_size = 0;
  std::optional<double> cost;
  std::optional<std::string> currency;
  std::optional<RateLimit> rate_limit;
};

struct AgentSession {
  std::string stream;
  std::string session;
  std::optional<std::string> agent;
  std::vector<agent::ConfigOption> config;
  std::optional<SessionUsage> usage;
  bool accepts_images = false;
  bool accepts_files = false;
  bool started = false;
  std::string agent_id;
  std::vector<agent::AgentSummary> agents;
};

struct AgentRun {
  std::string kind;  // "agent" or "workflow"
  std::string name;
  std::string task;
  std::string state;  // "running", "completed", "failed", "cancelled", "ended"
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
};

struct AgentActivity {
  std::string state = "idle";  // "idle", "working", "tool", "background", "armed"
  std::optional<std::string> detail;
  std::optional<std::uint64_t> since_ms;
  std::optional<std::uint64_t> heard_ms;
  std::optional<std::string> log;
  std::vector<std::string> tail;
  std::optional<std::uint64_t> wake_ms;
  std::optional<std::string> turn;
  std::vector<AgentRun> agents;
};

struct TurnUndone {
  std::string turn;
  std::vector<std::string> restored;
  std::vector<std::string> kept;
};

// How a follow-up message reached the agent.
enum class Delivery { Steered, Queued, Started };

Json to_json(const agent::ConfigOption& o);
Json to_json(const RateLimit& r);
Json to_json(const SessionUsage& u);
Json to_json(const AgentSession& s);
Json to_json(const AgentRun& r);
Json to_json(const std::vector<AgentRun>& runs);
Json to_json(const AgentActivity& a);
Json to_json(const TurnUndone& t);
Json to_json(Delivery d);

}  // namespace cv::desktop
