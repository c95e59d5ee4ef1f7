// Launch records and the pure operations between the agent registry's
// records and a process to start: the registry document's records, the
// added-agent record of agents.json, the launch an entry gets on this
// platform, and a launch's program words and display line. Reading and
// writing the documents themselves belongs to the catalog.
// Plain values; every function is pure and safe on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cv::agent {

// Environment variables by name, in ascending byte order of the names.
using EnvMap = std::map<std::string, std::string>;

// A package run by a package runner (npx, uvx).
struct Package {
  std::string package;
  std::vector<std::string> args;
  EnvMap env;
  friend bool operator==(const Package&, const Package&) = default;
};

// The archive of one platform.
struct Binary {
  std::string archive;
  std::string cmd;
  std::vector<std::string> args;
  EnvMap env;
  std::optional<std::string> sha256;
  friend bool operator==(const Binary&, const Binary&) = default;
};

struct Distribution {
  std::optional<Package> npx;
  std::optional<Package> uvx;
  std::map<std::string, Binary> binary;  // by platform key
  friend bool operator==(const Distribution&, const Distribution&) = default;
};

struct Launch;
struct AddedAgent;

struct RegistryEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<std::string> repository;
  std::optional<std::string> website;
  std::vector<std::string> authors;
  std::optional<std::string> license;
  std::optional<std::string> icon;
  Distribution distribution;

  // How the entry starts here: npx, else uvx, else the archive under
  // exactly `platform`; none when nothing fits.
  std::optional<Launch> launch(const std::optional<std::string>& platform) const;
  // The added agent for the entry (its version as registryVersion), or none
  // when launch() gives none.
  std::optional<AddedAgent> to_added_agent(const std::optional<std::string>& platform) const;
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

struct Registry {
  std::string version;
  std::vector<RegistryEntry> agents;
  friend bool operator==(const Registry&, const Registry&) = default;
};

// The program and ordered argument words of a process.
struct ProcessWords {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const ProcessWords&, const ProcessWords&) = default;
};

// How an agent is started.
struct Launch {
  struct Npx {
    Package package;
    friend bool operator==(const Npx&, const Npx&) = default;
  };
  struct Uvx {
    Package package;
    friend bool operator==(const Uvx&, const Uvx&) = default;
  };
  struct BinaryLaunch {
    Binary binary;
    friend bool operator==(const BinaryLaunch&, const BinaryLaunch&) = default;
  };
  struct Command {
    std::string program;
    std::vector<std::string> args;
    EnvMap env;
    friend bool operator==(const Command&, const Command&) = default;
  };
  std::variant<Npx, Uvx, BinaryLaunch, Command> kind;

  // The program and arguments: npx "--yes" package args; uvx package args;
  // a binary's cmd (leading "./" removed) joined to the agent folder; a
  // command's program. `replacement_args` replace the launch's own args.
  ProcessWords command(const std::optional<std::string>& agent_folder = std::nullopt,
                       const std::optional<std::vector<std::string>>& replacement_args =
                           std::nullopt) const;
  // The same words as one line for display: a word that is empty or holds a
  // space, '"' or '\'' is quoted, with '"' escaped by a backslash.
  std::string command_line(const std::optional<std::string>& agent_folder = std::nullopt,
                           const std::optional<std::vector<std::string>>& replacement_args =
                               std::nullopt) const;
  // The launch's own environment (the package's, the binary's or the command's).
  const EnvMap& env() const;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// One agent of agents.json.
struct AddedAgent {
  std::string id;
  std::string name;
  std::optional<std::string> registry_version;  // "registryVersion"
  Launch launch;
  friend bool operator==(const AddedAgent&, const AddedAgent&) = default;
};

namespace registry {

// The key of this build's archives in a distribution's "binary" map.
std::string platform();

// "claude-acp" -> "claude", "codex-acp" -> "codex", "gemini" -> "gemini",
// compared byte for byte; none for every other id.
std::optional<std::string> builtin_for(std::string_view registry_id);

}  // namespace registry

// The display form of one word of a command line.
std::string quote_word(std::string_view word);

}  // namespace cv::agent
