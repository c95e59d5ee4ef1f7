#include "cv/core/agent/run_error.h"

#include <fmt/format.h>

namespace cv::core::agent {

AgentRunError AgentRunError::git(const cv::git::GitError& e) { return {Kind::Git, e.message()}; }

std::string AgentRunError::text() const {
  switch (kind_) {
    case Kind::Core:
    case Kind::Git:
    case Kind::Agent:
    case Kind::Edit:
      return first_;
    case Kind::NoRepository:
      return "this stream has no repository, so the agent has nowhere to work";
    case Kind::Busy:
      return "the agent is already working on this stream";
    case Kind::SubagentsWorking:
      return fmt::format(
          "{} of the agent's subagents still work in the background, and this would end them: "
          "wait until they are done, or stop the agent first",
          count_);
    case Kind::EmptyPrompt:
      return "prompt is empty";
    case Kind::Workspace:
      return "workspace: " + first_;
    case Kind::Attachment:
      return "attachment: " + first_;
    case Kind::UnknownSetting:
      return "the agent has no setting " + first_;
    case Kind::StepMoved:
      return "a later step of this branch, \u201c" + first_ +
             "\u201d, has it now: continue there, or make this the active step again";
    case Kind::NotSetUp:
      return "the agent " + first_ +
             " is not set up on this computer; choose another in the Agent list above the prompt";
    case Kind::SetupFailed:
      return "the agent cannot be set up: " + first_;
    case Kind::CannotRun:
      return first_ + " cannot run on this machine: " + second_;
    case Kind::NoHistory:
      return "there is no history to summarize yet";
    case Kind::RequestGone:
      return "that request is no longer waiting";
  }
  return first_;
}

}  // namespace cv::core::agent
