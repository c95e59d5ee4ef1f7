// Answers to the agent's posted questions travel as one follow-up.
#include "cv/core/agent/agent_engine.h"

namespace cv::core::agent {

Result<Delivery, AgentRunError> AgentEngine::answer_questions(
    const std::string& stream, const std::vector<questions::QuestionAnswer>& answers) {
  auto prepared = features_->prepare_answers(stream, answers);
  if (!prepared) return err(AgentRunError::core(prepared.error()));
  // Recorded only once the agent has the message (or it waits in the
  // queue), so a refused follow-up leaves the questions open to answer again.
  CV_TRY_ASSIGN(Delivery delivery, follow_up(stream, prepared->message, {}));
  auto recorded = features_->record_answers(stream, *prepared);
  events_->stream_changed(stream);
  if (!recorded) return err(AgentRunError::core(recorded.error()));
  return delivery;
}

}  // namespace cv::core::agent
