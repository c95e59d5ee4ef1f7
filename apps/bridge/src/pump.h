// The message pump: starts the agent with pipes for its input and output
// (its standard error is the bridge's) and relays lines both ways, each line
// that reads as JSON shown to the observer first. Only a message the
// observer replaced is written anew; every other line passes byte for byte.
#pragma once

#include <string>

#include "cv/agent/command.h"
#include "cv/core/relay/observer.h"
#include "cv/platform/result.h"

namespace cv::bridge {

// Runs the agent to its end on the calling thread (agent to editor) and a
// "relay-client" thread (editor to agent, never waited for). The agent's
// exit code (128 + the signal for a killed one), or the system's reason the
// agent could not be started or waited for. `editor_gone`, when given, is
// set to whether the editor went away first (its input ended or it could
// no longer be written to).
Result<int, std::string> run(const cv::agent::AgentCommand& command, core::relay::RelayObserver& observer,
                             int editor_in = 0, int editor_out = 1, bool* editor_gone = nullptr);

}  // namespace cv::bridge
