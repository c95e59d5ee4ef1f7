// How the workbench reaches the scripted test agent: when CORVANE_AGENT is
// "fake", the agent engine's session start and the summarizer call
// fake::start_fake in place of AgentClient::start. Each call gets an agent of
// its own on a new "fake-acp-agent" thread. Safe to call from any thread.
#pragma once

#include <memory>

#include "cv/agent/client.h"

namespace cv::agent::fake {

// Connects an AgentClient to a new scripted agent over two in-memory pipes
// and runs the handshake. Errors: spawn when the thread cannot be started,
// otherwise those of "initialize".
Result<std::shared_ptr<AgentClient>, AgentError> start_fake(std::shared_ptr<ClientHandler> handler);

}  // namespace cv::agent::fake
