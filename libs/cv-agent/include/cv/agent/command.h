// AgentCommand: the description of an agent process to start: program,
// arguments, environment pairs set on top of the workbench's own, and the
// working folder. The catalog builds it from a launch; the client starts it.
// A plain value; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/agent/launch.h"

namespace cv::agent {

struct AgentCommand {
  // A name looked up on the child's PATH, or a path.
  std::string program;
  std::vector<std::string> args;
  // Set on top of the inherited environment in order: a later pair wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;

  // The command of a launch: its words (with the agent folder for a binary
  // launch), its environment in ascending name order, the folder unchanged.
  static AgentCommand from_launch(const Launch& launch,
                                  const std::optional<std::string>& agent_folder,
                                  std::string cwd);
  friend bool operator==(const AgentCommand&, const AgentCommand&) = default;
};

}  // namespace cv::agent
