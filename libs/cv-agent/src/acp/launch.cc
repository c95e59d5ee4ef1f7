/*
 * Decides how an agent from the registry is started and resolves that into a program, arguments
 * and environment. RegistryEntry::launch picks the method and Launch::command turns it into
 * separate words. Both the printable command line and AgentCommand are built from command(), so a
 * change there reaches both.
 */
#include "cv/agent/launch.h"

#include <filesystem>

#include "cv/agent/command.h"
#include "cv/agent/text.h"

namespace cv::agent {

// The order is the preference: an entry with both an npx package and a binary starts through npx.
// The platform matters only for the binary, where it is the lookup key; without a match there is
// no launch.
std::optional<Launch> RegistryEntry::launch(const std::optional<std::string>& platform) const {
  if (distribution.npx) return Launch{Launch::Npx{*distribution.npx}};
  if (distribution.uvx) return Launch{Launch::Uvx{*distribution.uvx}};
  if (platform) {
    auto it = distribution.binary.find(*platform);
    if (it != distribution.binary.end()) return Launch{Launch::BinaryLaunch{it->second}};
  }
  return std::nullopt;
}

std::optional<AddedAgent> RegistryEntry::to_added_agent(
    const std::optional<std::string>& platform) const {
  auto l = launch(platform);
  if (!l) return std::nullopt;
  return AddedAgent{id, name, version, std::move(*l)};
}

ProcessWords Launch::command(const std::optional<std::string>& agent_folder,
                             const std::optional<std::vector<std::string>>& replacement) const {
  // A replacement takes the place of the agent's own arguments as a whole, and an empty list
  // removes them. The words put in front stay: package p with arguments {"--acp"} and replacement
  // {"-v"} gives npx --yes p -v.
  auto own = [&](const std::vector<std::string>& args) { return replacement ? *replacement : args; };
  auto prefixed = [&](std::vector<std::string> head, const std::vector<std::string>& args) {
    for (auto& a : own(args)) head.push_back(std::move(a));
    return head;
  };
  return std::visit(
      [&](const auto& k) -> ProcessWords {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Npx>) {
          // On this platform npx is a program of its own, not a batch file.
          return {"npx", prefixed({"--yes", k.package.package}, k.package.args)};
        } else if constexpr (std::is_same_v<K, Uvx>) {
          return {"uvx", prefixed({k.package.package}, k.package.args)};
        } else if constexpr (std::is_same_v<K, BinaryLaunch>) {
          // Leading "./" pairs are stripped so that joining with the folder gives a plain path:
          // "./bin/x" in "/opt/a" becomes "/opt/a/bin/x". Without a folder the stripped name is
          // used alone.
          std::string_view cmd = k.binary.cmd;
          while (cmd.substr(0, 2) == "./") cmd.remove_prefix(2);
          std::string program(cmd);
          if (agent_folder) program = (std::filesystem::path(*agent_folder) / program).string();
          return {std::move(program), own(k.binary.args)};
        } else {
          return {k.program, own(k.args)};
        }
      },
      kind);
}

std::string quote_word(std::string_view word) {
  // An empty word must be quoted, or it would vanish from the joined line. A plain word is
  // returned as it is, and say "hi" becomes "say \"hi\"".
  if (!word.empty() && word.find_first_of(" \"'") == std::string_view::npos) return std::string(word);
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Launch::command_line(const std::optional<std::string>& agent_folder,
                                 const std::optional<std::vector<std::string>>& replacement) const {
  ProcessWords w = command(agent_folder, replacement);
  std::string line = quote_word(text::lossy_utf8(w.program));
  for (const auto& a : w.args) {
    line.push_back(' ');
    line += quote_word(a);
  }
  return line;
}

// Returns a reference into this Launch, so it must not outlive the object. The lambda spells out
// its reference return type because a deduced one would copy the map and leave the reference
// dangling.
const EnvMap& Launch::env() const {
  return std::visit(
      [](const auto& k) -> const EnvMap& {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Npx> || std::is_same_v<K, Uvx>) {
          return k.package.env;
        } else if constexpr (std::is_same_v<K, BinaryLaunch>) {
          return k.binary.env;
        } else {
          return k.env;
        }
      },
      kind);
}

AgentCommand AgentCommand::from_launch(const Launch& launch,
                                       const std::optional<std::string>& agent_folder,
                                       std::string cwd) {
  ProcessWords w = launch.command(agent_folder);
  AgentCommand c{std::move(w.program), std::move(w.args), {}, std::move(cwd)};
  // Copies the entries, as the launch is only borrowed and keeps its own map.
  for (const auto& [name, value] : launch.env()) c.env.emplace_back(name, value);
  return c;
}

namespace registry {

// Settled when the program is built, not by asking the running machine; a target other than
// aarch64 gets the x86_64 name.
std::string platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

// Ids are matched exactly, including case, and an id not listed gives nullopt.
std::optional<std::string> builtin_for(std::string_view id) {
  if (id == "claude-acp") return "claude";
  if (id == "codex-acp") return "codex";
  if (id == "gemini") return "gemini";
  return std::nullopt;
}

}  // namespace registry

}  // namespace cv::agent
