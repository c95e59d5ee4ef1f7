// The land tool: how the session's stream lands. When its agent is the one
// to land it (a landing skill) and it is ready, the landing starts and the
// agent gets the instructions for this turn; otherwise it learns who lands
// it, or what it still waits for. The plan and the landing take the engine
// lock themselves.
#include <algorithm>

#include <fmt/format.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/engine.h"
#include "cv/core/landing/land.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/prompts.h"
#include "cv/core/review/status.h"

namespace cv::core::mcp {

ToolOutcome land(Endpoint& endpoint, const std::string& stream) {
  auto plan = land::land_plan(endpoint.engine(), endpoint.engine_lock(), stream);
  if (!plan) return ToolOutcome::failure(plan.error().text());
  if (plan->ready && plan->by_agent) {
    auto job = land::start_landing(endpoint.engine(), endpoint.engine_lock(), stream);
    if (!job) return ToolOutcome::failure(job.error().text());
    auto engine = endpoint.lock_engine();
    // The agent reports the landing's verdict in the turn it was told in,
    // which report_check takes as the landing's own turn.
    if (auto s = engine->stream(stream); s) {
      if (auto turn = review::open_turn(**s)) endpoint.set_landing_turn(stream, *turn);
    }
    return ToolOutcome::success("Land it now, in this turn. " + review::task_prompt(*engine, stream, *job));
  }
  if (plan->ready) {
    bool queue = false;
    {
      auto engine = endpoint.lock_engine();
      if (auto st = review::review_status(*engine, stream, agent::now_ms())) queue = st->uses_queue;
    }
    const std::string way = queue ? "through the merge queue: join it with the merge_queue tool when the author asks"
                                  : "itself, as a fast-forward with its submodules' targets first: the author presses Land";
    return ToolOutcome::success(
        fmt::format("Corvane lands this stream {}. Do not merge or push to {} yourself.", way, plan->target));
  }
  std::string text = fmt::format("It is not ready to land yet: {}", fmt::join(plan->blockers, " "));
  if (std::any_of(plan->blockers.begin(), plan->blockers.end(),
                  [](const std::string& b) { return b.starts_with("Comments resolved"); }))
    text +=
        " When the author asked you to resolve the open comments, review_comments lists them and resolves those the "
        "branch now answers; it lands by itself afterwards if they chose Land when ready.";
  return ToolOutcome::success(text);
}

}  // namespace cv::core::mcp
