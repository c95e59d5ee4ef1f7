// The operations behind the agent dialog ("More agents"): list the ACP
// registry with what each agent needs here, add a registry agent (a binary
// one is downloaded at once), add or change an agent of the user's own,
// remove an added agent, and list the added agents. Changes of agents.json
// go through the catalog's one lock. Secret-looking environment values are
// shown masked in every answer.
// Blocking (fetch, download): run on a worker thread; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cv/agent/launch.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog {

// An agent of the user's own as the dialog edits it.
struct OwnAgent {
  std::optional<std::string> id;  // none for a new agent
  std::string name;
  std::string program;
  std::vector<std::string> args;
  EnvMap env;
};

struct RegistryAgent {
  std::string id, name, version, description;
  std::vector<std::string> authors;
  std::optional<std::string> license, website, repository, icon;
  std::optional<std::string> built_in;       // "builtIn"
  std::optional<std::string> added_version;  // "addedVersion"
  std::optional<std::string> runs;           // "npx", "uvx", "download"
  bool checksum = false;
  std::optional<std::string> command;
  std::optional<std::string> needs;  // "node", "uv"
  // Only for "download" without a checksum: the user must know it is unchecked.
  std::optional<std::string> note;
};

struct RegistryListing {
  std::string version;
  std::string source;
  std::optional<std::uint64_t> fetched_ms;
  std::optional<std::string> problem;
  std::vector<RegistryAgent> agents;
};

struct AddedAgentView {
  std::string id, name, source;
  std::optional<std::string> registry_version;
  std::string command;
  std::optional<std::string> program;
  std::vector<std::string> args;
  EnvMap env;  // secret-looking values masked
  bool available = false;
  std::optional<std::string> note;
  std::optional<std::string> needs;
};

// What add_agent stored, and what the user must be told about it.
struct AddedFromRegistry {
  AddedAgent agent;
  // "{name} was downloaded without a check: the ACP Registry lists no
  // checksum for it" when the registry gave no sha256.
  std::optional<std::string> note;
};

RegistryListing registry_view(const std::filesystem::path& data_folder, bool refresh,
                              std::uint64_t now_ms);
RegistryAgent entry_view(const RegistryEntry& entry, const std::vector<AddedAgent>& added);
Result<AddedFromRegistry, std::string> add_agent(const std::filesystem::path& data_folder,
                                                 const std::string& id, std::uint64_t now_ms);
Result<AddedAgent, std::string> add_own_agent(const std::filesystem::path& data_folder,
                                              const OwnAgent& agent);
Result<void, std::string> remove_agent(const std::filesystem::path& data_folder, const std::string& id);
std::vector<AddedAgentView> added_agents(const std::filesystem::path& data_folder);
AddedAgentView added_view(const std::filesystem::path& data_folder, const AddedAgent& agent);

// The id made for a new own agent named `name`, not taken in `agents`.
std::string own_agent_id(std::string_view name, const std::vector<AddedAgent>& agents);

// The text shown in place of a secret value.
inline constexpr const char* kMasked = "********";
// Whether a variable's name says it holds a key, token, secret or password.
bool secret_name(std::string_view name);
EnvMap masked_env(const EnvMap& env);

}  // namespace cv::agent::catalog
