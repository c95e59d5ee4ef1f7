// The three built-in agents ("claude", "codex", "gemini"), each started by
// npx from a pinned npm package: their launch commands, whether a program
// is on the PATH, and whether each agent can run on this computer, with a
// note for the user when it cannot. Used by the catalog, the agent engine
// and the turn summarizer. Pure apart from reading the environment and the
// file system and asking node its version; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/agent/command.h"

namespace cv::agent {

// One agent as the system offers it for choice.
struct AgentSummary {
  std::string id;
  std::string name;
  std::string source;  // "built-in", "registry" or "own"
  bool available = false;
  std::optional<std::string> note;
  friend bool operator==(const AgentSummary&, const AgentSummary&) = default;
};

namespace client {

// "npx" "--yes" and the package arguments, in `cwd`.
AgentCommand npx_launch(const std::vector<std::string>& package_args, std::string cwd);
// The command of a built-in agent (name compared exactly), or none.
std::optional<AgentCommand> builtin_launch(std::string_view name, std::string cwd);
// The command of "claude", for the turn summarizer.
AgentCommand claude_launch(std::string cwd);

// A name with a folder in it is tested as a path; a bare name is looked up
// in the folders of PATH (false when PATH is not set). Links are followed;
// only an existing regular file counts.
bool find_on_path(std::string_view name);

// The version of the `node` on the PATH as it says it ("20.20.2"), or none
// when there is none or it does not answer. Asked once per program file.
std::optional<std::string> node_version();
// What a built-in agent lacks of Node.js here ("Node.js 22 or newer; this
// computer has 20.20.2"), or none: not a built-in agent, none needed that is
// known, a node new enough, or none to ask.
std::optional<std::string> node_shortfall(std::string_view name);

// The built-in agents in the order claude, codex, gemini; one whose Node.js
// is too old is not available and says so.
std::vector<AgentSummary> readiness();

}  // namespace client

}  // namespace cv::agent
