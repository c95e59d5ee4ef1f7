// What the background work, the nudge and the next step ask of their
// neighbours in the engine: the agent's posted questions (through the
// stream's turn features) and the agents one can choose.
#include "cv/core/agent/agent_engine.h"

namespace cv::core::agent {

Result<bool, std::string> AgentEngine::questions_open(const std::string& stream) {
  return features_->questions_pending(stream);
}

Result<std::uint64_t, std::string> AgentEngine::move_open_questions(const std::string& stream) {
  return features_->move_open_questions(stream);
}

Result<void, AgentRunError> AgentEngine::agent_choosable(const std::string& agent_id) {
  for (const auto& a : known_agents()) {
    if (a.id != agent_id) continue;
    if (!a.available) return err(AgentRunError::cannot_run(a.name, a.note.value_or("")));
    return Ok{};
  }
  return err(AgentRunError::not_set_up(agent_id));
}

}  // namespace cv::core::agent
