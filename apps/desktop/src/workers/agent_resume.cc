/*
 * Runs resume_background on a detached thread whose lambda shares ownership of the agent engine,
 * and turns a failed thread start into an error text.
 */
#include "workers/agent_resume.h"

#include <system_error>
#include <utility>

#include "cv/platform/thread.h"

namespace cv::desktop {

Result<void, std::string> start_agent_resume(std::shared_ptr<core::agent::AgentEngine> agents) {
  try {
    platform::start_thread("agent-resume", [agents = std::move(agents)] { agents->resume_background(); }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return Ok{};
}

}  // namespace cv::desktop
