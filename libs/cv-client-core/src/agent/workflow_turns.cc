// Background workflows within a session: a completed "Workflow" call starts
// a run, and each look at the runs records the end of those that ended.
#include "cv/core/agent/agent_engine.h"
#include "cv/core/background/workflow_text.h"
#include "cv/log/id.h"

namespace cv::core::agent {

void TurnHandler::start_workflow_locked(const model::ToolResult& result,
                                        const std::optional<nlohmann::json>& raw_input) {
  std::string session;
  {
    auto g = lock_named(*session_lock_);
    session = session_->session_id;
  }
  auto run = workflows::launch_text(result.output.value_or(""), raw_input ? &*raw_input : nullptr, session, now_ms());
  if (!run) return;
  run->call = result.call_id;
  run->turn = result.turn_id;
  {
    auto g = lock_named(workflows_->lock);
    subagents::forget_call(workflows_->runs, run->call);
    workflows_->runs.push_back(std::move(*run));
  }
  sink_.stream_changed(stream_);
}

void subagents::refresh_workflows(WorkflowList& list, StreamLog& log, EventSink& sink, const std::string& stream) {
  std::vector<model::ToolResult> ended;
  {
    auto g = lock_named(list.lock);
    ended = subagents::advance(list.runs, now_ms());
  }
  // Sealed once, outside any turn: a dropped seal is not tried again.
  for (const auto& r : ended)
    if (log.seal(stream, model::KnownKind::ToolResult, model::event::encode_payload(r), cv::id::new_txn()))
      sink.stream_changed(stream);
}

void TurnHandler::refresh_workflows() { subagents::refresh_workflows(*workflows_, log_, sink_, stream_); }

bool TurnHandler::workflows_active_since(std::uint64_t since_ms) {
  std::string session;
  {
    auto g = lock_named(*session_lock_);
    session = session_->session_id;
  }
  auto g = lock_named(workflows_->lock);
  for (const auto& run : workflows_->runs)
    if (run.session == session && (!run.status || run.ended_ms >= since_ms)) return true;
  return false;
}

std::size_t TurnHandler::working_runs() {
  std::string session;
  {
    auto g = lock_named(*session_lock_);
    session = session_->session_id;
  }
  refresh_workflows();
  std::size_t n = 0;
  {
    auto g = lock_named(workflows_->lock);
    for (const auto& run : workflows_->runs)
      if (!run.status && !run.followed && run.session == session) ++n;
  }
  return n + working_subagents();
}

std::vector<nlohmann::ordered_json> TurnHandler::workflow_views() {
  refresh_workflows();
  auto g = lock_named(workflows_->lock);
  return subagents::workflow_views(workflows_->runs, now_ms());
}

std::shared_ptr<WorkflowList> AgentEngine::followed(const std::string& stream) {
  {
    auto g = lock_named(followed_lock_);
    auto it = followed_.find(stream);
    if (it != followed_.end()) return it->second;
  }
  // The workflows launched here before (an earlier session, or before the
  // program restarted) are followed again; the record is read without the
  // followed lock, and a list another thread made meanwhile wins.
  auto fresh = std::make_shared<WorkflowList>();
  if (auto launches = features_->followed_launches(stream))
    for (const auto& launch : *launches)
      if (auto run = workflows::followed_run(launch)) fresh->runs.push_back(std::move(*run));
  auto g = lock_named(followed_lock_);
  return followed_.emplace(stream, fresh).first->second;
}

}  // namespace cv::core::agent
