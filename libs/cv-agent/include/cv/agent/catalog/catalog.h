// The agent catalog's core: the user's added agents in agents.json (loaded
// anew by every call, changed under one lock and replaced atomically), the
// folder of each added agent, resolving an agent's name to the process to
// start (downloading a binary agent first when its program is missing),
// whether each agent can run here, and the languages view's tool check.
// Called by the agent engine, the catalog commands and the bridge program;
// keeps nothing in memory; safe on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/agent/builtin.h"
#include "cv/agent/command.h"
#include "cv/agent/launch.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog {

// The list in agents.json; empty when the file is missing or does not read.
std::vector<AddedAgent> load_added(const std::filesystem::path& data_folder);
// Writes the whole list through "agents.json.part" and a rename; the error
// is the file system's text.
Result<void, std::string> save_added(const std::filesystem::path& data_folder,
                                     const std::vector<AddedAgent>& agents);
// A read-change-write of agents.json under the catalog's one lock; the file
// is written when `change` gives true. A file that exists but does not read
// is left alone: the change is refused with unreadable_added's sentence.
Result<void, std::string> change_added(
    const std::filesystem::path& data_folder,
    const std::function<Result<bool, std::string>(std::vector<AddedAgent>&)>& change);
// The refusal of every change while agents.json exists but does not read.
std::optional<std::string> unreadable_added(const std::filesystem::path& data_folder);

const AddedAgent* find_added(const std::vector<AddedAgent>& agents, std::string_view id);

// ASCII letters, digits, '-', '.', '_' kept, any other character one '_';
// "_" for an empty or all-dots result.
std::string safe_folder_name(std::string_view text);
bool folder_name(char32_t c);

// data/agents/<id>/<registryVersion or "own">, safe names. Pure.
std::filesystem::path agent_dir(const std::filesystem::path& data_folder, const AddedAgent& agent);

// None for a launch that is not a binary; else the agent folder once its
// program is there (installed now when missing), or the install's error.
Result<std::optional<std::filesystem::path>, std::string> binary_command(
    const std::filesystem::path& data_folder, const AddedAgent& agent);

// The process that starts `name` in `cwd`: a built-in agent, else the first
// added agent with that id (none when there is no such agent).
Result<std::optional<AgentCommand>, std::string> launch_for(const std::filesystem::path& data_folder,
                                                            std::string_view name,
                                                            const std::string& cwd);

struct LauncherNote {
  bool available = false;
  std::optional<std::string> note;
};
// Whether the agent's launcher is here; never downloads or starts anything.
LauncherNote launcher_note(const std::filesystem::path& data_folder, const AddedAgent& agent);
AgentSummary agent_choice(const std::filesystem::path& data_folder, const AddedAgent& agent);
// The built-in agents, then the added ones in file order.
std::vector<AgentSummary> readiness_for(const std::filesystem::path& data_folder);

// The program of a binary agent inside its folder, or none when its cmd is
// not a plain relative path.
std::optional<std::filesystem::path> binary_program(const std::filesystem::path& folder,
                                                    const Binary& binary);

// One tool a language family's analysers can use.
struct Tool {
  std::string name;
  std::string gives;
  std::string how;
  bool file = false;  // a file inside the checkout, not a program on the PATH
};

struct ToolStatus {
  std::string name;
  bool file = false;
  std::string gives;
  std::string how;
  bool found = false;
};

}  // namespace cv::agent::catalog

namespace cv::agent::languages {

// A file tool is looked for in the checkout and one level below it; a
// program on the PATH.
catalog::ToolStatus tool_status(const catalog::Tool& tool, const std::filesystem::path& checkout);

}  // namespace cv::agent::languages
