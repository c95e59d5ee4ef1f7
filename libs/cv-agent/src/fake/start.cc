/*
 * Runs the scripted agent inside this process and returns the client connected to it, or the
 * start's error.
 */
#include "cv/agent/fake/start.h"

#include "cv/agent/fake/agent.h"

namespace cv::agent::fake {

Result<std::shared_ptr<AgentClient>, AgentError> start_fake(std::shared_ptr<ClientHandler> handler) {
  return AgentClient::start_in_process(std::move(handler), thread_main, "fake-acp-agent");
}

}  // namespace cv::agent::fake
