// The bridge's agent choice: the command form after "--", a built-in agent,
// or an agent added in the desktop program (agents.json in the data
// folder), a binary one set up first when its folder is still empty.
// Runs once at start, on the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "cv/agent/command.h"

namespace cv::bridge {

struct UnknownAgent {};
struct SetupFailure {
  std::string reason;
};
using Choice = std::variant<cv::agent::AgentCommand, UnknownAgent, SetupFailure>;

Choice choose_agent(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace cv::bridge
