// Before a turn: a stopped turn whose prompt is sent again is folded away,
// and when the last turns of the agent's session were undone or folded, the
// conversation goes on from the last good turn in a fork of the session,
// which the next session start resumes.
#include "cv/core/agent/agent_engine.h"
#include "cv/log/id.h"
#include "cv/model/prompt_records.h"

namespace cv::core::agent {

bool AgentEngine::redo_pending(const std::string& stream) {
  auto g = lock_named(redoing_lock_);
  return redoing_.count(stream) > 0;
}

void AgentEngine::resend_stopped(const std::string& stream, const std::string& text) {
  (void)features_->resend_stopped(stream, text);  // the turn goes on either way
}

void AgentEngine::fork_before_turn(const std::string& stream, const std::string& folder) {
  // Every failure here is dropped: the turn goes on in the session it has.
  auto point = features_->fork_point(stream);
  if (!point || !*point) return;
  auto found = session_for(stream, folder);
  if (!found) return;
  std::shared_ptr<Slot> s = std::move(*found);
  if (!s->client->capabilities().fork || s->working.load() || s->handler->working_runs() > 0) return;
  auto forked = s->client->fork_session((*point)->session, folder, (*point)->message_id);
  if (!forked) return;
  model::SessionForked record{*forked, (*point)->session, (*point)->after_turn, (*point)->message_id,
                              (*point)->through};
  if (!seal_now(stream, model::KnownKind::SessionForked, model::event::encode_payload(record), cv::id::new_txn()))
    return;
  (void)take_slot(stream, s.get());
}

std::optional<std::string> AgentEngine::resume_candidate(const std::string& stream,
                                                         const std::optional<model::TurnStart>& last,
                                                         const std::vector<std::string>& stale,
                                                         const std::optional<std::string>& agent_name) {
  if (!last || !agent_name || *agent_name != last->agent) return std::nullopt;
  // A fork no turn has used yet is the session to go on in, stale or not.
  if (auto fork = features_->pending_fork(stream); fork && *fork) return std::move(**fork);
  if (!last->session || last->session->starts_with("relay:")) return std::nullopt;
  if (std::find(stale.begin(), stale.end(), *last->session) != stale.end()) return std::nullopt;
  return last->session;
}

}  // namespace cv::core::agent
