// Agents relayed from other editors, on the desktop side: the relay handler
// the tool server's /relay routes hand observations and asks to, the
// "relayed" thread that applies the observations one at a time, relay.json
// (written once the handler is in place, removed at a clean exit) and the
// "relay-spool" thread that takes the spool in every 10 seconds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/platform/result.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// Fills the endpoint's relay slot and starts the "relayed" thread; then
// writes relay.json and starts the "relay-spool" thread. A relay.json that
// cannot be written is the error (the relay routes still answer).
Result<void, std::string> start_relay(const std::shared_ptr<core::agent::AgentEngine>& agents,
                                      const std::shared_ptr<EngineHold>& engine,
                                      const std::shared_ptr<core::mcp::Endpoint>& endpoint,
                                      const std::filesystem::path& data_folder);

// Removes the relay.json this process wrote, when it still holds ours.
void remove_relay_file();

}  // namespace cv::desktop
