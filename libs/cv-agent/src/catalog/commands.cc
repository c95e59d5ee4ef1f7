/*
 * Builds the agent catalog's views and carries out its changes: listing registry agents, adding
 * one of them or a user's own, removing one, and describing those already added. Registry data
 * comes from fetch_registry, and binaries go to disk through install_binary before the agent is
 * recorded. Every change to the list of added agents is made inside a callback given to
 * change_added, so a choice that depends on the list is taken on the list being edited. Folders of
 * replaced or removed agents are deleted only after that change has succeeded. Secret-looking
 * environment values leave here masked, and add_own_agent turns the mask back into the stored
 * value.
 */
#include "cv/agent/catalog/commands.h"

#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "cv/agent/text.h"
#include "cv/agent/builtin.h"
#include "cv/agent/catalog/catalog.h"
#include "cv/agent/catalog/download.h"
#include "cv/agent/catalog/fetch.h"
#include "cv/agent/catalog/icons.h"

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

// Names what the user must install, not the missing command: an npx launch without npx on the path
// gives "node". Binary downloads and own commands give nothing.
std::optional<std::string> needs_of(const Launch& launch) {
  if (std::holds_alternative<Launch::Npx>(launch.kind) && !client::find_on_path("npx")) return "node";
  if (std::holds_alternative<Launch::Uvx>(launch.kind) && !client::find_on_path("uvx")) return "uv";
  return std::nullopt;
}

std::string unchecked_note(std::string_view name) {
  return fmt::format("{} is downloaded without a check: the ACP Registry lists no checksum for it",
                     name);
}

// Lower case by the full Unicode rules.
std::u32string lower_case(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    // A character outside the basic plane fills two UTF-16 units, so the index moves on by 1 or 2
    // and never lands inside a pair.
    UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

// Matches the words anywhere in the name and in any ASCII case: "github_token" counts, and so does
// "AUTHOR", because it contains "AUTH". masked_env relies on this to decide what is hidden.
bool secret_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* word : {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL", "AUTH"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

EnvMap masked_env(const EnvMap& env) {
  EnvMap out = env;
  // An empty value stays empty, so a variable that is not set can be told from a hidden one.
  for (auto& [name, value] : out)
    if (secret_name(name) && !value.empty()) value = kMasked;
  return out;
}

RegistryAgent entry_view(const RegistryEntry& entry, const std::vector<AddedAgent>& added) {
  RegistryAgent v;
  v.id = entry.id;
  v.name = entry.name;
  v.version = entry.version;
  v.description = entry.description;
  v.authors = entry.authors;
  v.license = entry.license;
  v.website = entry.website;
  v.repository = entry.repository;
  v.icon = entry.icon;
  v.built_in = registry::builtin_for(entry.id);
  if (const AddedAgent* a = find_added(added, entry.id)) v.added_version = a->registry_version;
  auto launch = entry.launch(registry::platform());
  // Without a launch for this platform the view still describes the agent, but runs, command and
  // needs keep their defaults.
  if (!launch) return v;
  if (const auto* b = std::get_if<Launch::BinaryLaunch>(&launch->kind)) {
    v.runs = "download";
    v.checksum = b->binary.sha256.has_value();
    v.command = b->binary.archive;
    if (!v.checksum) v.note = unchecked_note(entry.name);
  } else {
    v.runs = std::holds_alternative<Launch::Npx>(launch->kind) ? "npx" : "uvx";
    v.command = launch->command_line();
  }
  v.needs = needs_of(*launch);
  return v;
}

// Passes on where the list came from, when it was fetched and what went wrong, so a fallback list
// is still shown together with its problem.
RegistryListing registry_view(const fs::path& data_folder, bool refresh, std::uint64_t now_ms) {
  FetchedRegistry fetched = fetch_registry(data_folder, refresh, now_ms);
  // Icons come with a list fetched now, while the registry is in reach; a
  // kept one stays.
  if (fetched.source == "live") fetch_icons(data_folder, fetched.registry);
  std::vector<AddedAgent> added = load_added(data_folder);
  RegistryListing out{fetched.registry.version, fetched.source, fetched.fetched_ms, fetched.problem, {}};
  out.agents.reserve(fetched.registry.agents.size());
  for (const RegistryEntry& e : fetched.registry.agents) {
    RegistryAgent v = entry_view(e, added);
    // The page shows only icons from its own origin.
    v.icon = kept_icon_route(data_folder, e.icon);
    out.agents.push_back(std::move(v));
  }
  return out;
}

Result<AddedFromRegistry, std::string> add_agent(const fs::path& data_folder, const std::string& id,
                                                 std::uint64_t now_ms) {
  if (registry::builtin_for(id)) return cv::err(id + " is built in; choose it in the Agent list");
  // No refresh is asked for: a saved list that is still fresh answers without a network request.
  FetchedRegistry fetched = fetch_registry(data_folder, false, now_ms);
  const RegistryEntry* entry = nullptr;
  for (const RegistryEntry& e : fetched.registry.agents)
    if (e.id == id) {
      entry = &e;
      break;
    }
  if (!entry) return cv::err("the ACP Registry has no agent " + id);
  auto made = entry->to_added_agent(registry::platform());
  if (!made) return cv::err(entry->name + " has nothing that runs on this computer");
  AddedFromRegistry out{std::move(*made), std::nullopt};
  // Refused before a download that could not be recorded.
  if (auto refusal = unreadable_added(data_folder)) return cv::err(*refusal);
  if (auto* b = std::get_if<Launch::BinaryLaunch>(&out.agent.launch.kind)) {
    CV_TRY_ASSIGN(std::string digest, install_binary(agent_dir(data_folder, out.agent), b->binary,
                                                     out.agent.name));
    if (!b->binary.sha256) {
      // Later downloads of this agent must match the first one.
      b->binary.sha256 = digest;
      out.note = unchecked_note(out.agent.name);
    }
  }
  std::optional<AddedAgent> old;
  // The earlier record with this id is taken out and the new one appended, so adding again
  // replaces the agent and moves it to the end. The old record is kept aside because its folder
  // can be cleared only once the list is written.
  CV_TRY(change_added(data_folder, [&](std::vector<AddedAgent>& list) -> Result<bool, std::string> {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->id == id) {
        old = std::move(*it);
        list.erase(it);
        break;
      }
    list.push_back(out.agent);
    return true;
  }));
  // With an unchanged version the old record's folder may be the one just installed, so it is left
  // alone. A failed deletion is ignored, as the new agent is already recorded.
  if (old && old->registry_version != out.agent.registry_version) {
    std::error_code ec;
    fs::remove_all(agent_dir(data_folder, *old), ec);
  }
  return out;
}

// Each run of characters other than ASCII letters and digits becomes one "-", with none at either
// end: "My Agent 2!" gives "own-my-agent-2". If that is taken, the next tries are
// "own-my-agent-2-2" and "own-my-agent-2-3".
std::string own_agent_id(std::string_view name, const std::vector<AddedAgent>& agents) {
  std::string slug;
  for (char32_t c : lower_case(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      slug.push_back(static_cast<char>(c));
    else if (!slug.empty() && slug.back() != '-')
      slug.push_back('-');
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Reached when the name has no ASCII letter or digit, such as one written wholly in Chinese; the
  // id then starts from "own-agent".
  if (slug.empty()) slug = "agent";
  const std::string base = "own-" + slug;
  auto taken = [&](const std::string& id) {
    return find_added(agents, id) != nullptr || client::builtin_launch(id, "").has_value();
  };
  if (!taken(base)) return base;
  for (unsigned n = 2;; ++n) {
    std::string id = fmt::format("{}-{}", base, n);
    if (!taken(id)) return id;
  }
}

// Adds a new agent when own.id is empty and edits the existing one otherwise. Name and program are
// trimmed first, so blanks alone are refused.
Result<AddedAgent, std::string> add_own_agent(const fs::path& data_folder, const OwnAgent& own) {
  std::string name(text::trim_unicode(own.name));
  std::string program(text::trim_unicode(own.program));
  if (name.empty() || program.empty()) return cv::err(std::string("an agent needs a name and a command"));
  AddedAgent stored;
  CV_TRY(change_added(data_folder, [&](std::vector<AddedAgent>& list) -> Result<bool, std::string> {
    std::string id;
    const AddedAgent* before = nullptr;
    if (own.id) {
      // This pointer refers into the list, so it must be used before the list is changed below. A
      // record with a registry version is refused: only the user's own agents can be edited here.
      before = find_added(list, *own.id);
      if (!before || before->registry_version) return cv::err(*own.id + " is not an agent of your own");
      id = *own.id;
    } else {
      id = own_agent_id(name, list);
    }
    Launch::Command command{program, own.args, own.env};
    // A masked value that comes back from the dialog keeps the stored secret.
    if (before)
      if (const auto* old = std::get_if<Launch::Command>(&before->launch.kind))
        for (auto& [var, value] : command.env)
          if (value == kMasked)
            if (auto it = old->env.find(var); it != old->env.end()) value = it->second;
    stored = AddedAgent{id, name, std::nullopt, Launch{std::move(command)}};
    // An edited agent is overwritten where it stands and keeps its position; a new one falls
    // through to the append.
    for (AddedAgent& a : list)
      if (a.id == id) {
        a = stored;
        return true;
      }
    list.push_back(stored);
    return true;
  }));
  return stored;
}

// An unknown id is no error: the callback returns false, no folder is touched and the result is
// still Ok.
Result<void, std::string> remove_agent(const fs::path& data_folder, const std::string& id) {
  bool removed = false;
  CV_TRY(change_added(data_folder, [&](std::vector<AddedAgent>& list) -> Result<bool, std::string> {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->id == id) {
        list.erase(it);
        removed = true;
        return true;
      }
    return false;
  }));
  if (removed) {
    std::error_code ec;
    // Clears the folder named after the id as a whole. For an agent that never downloaded anything
    // there is nothing to delete, and remove_all accepts a missing path.
    fs::remove_all(data_folder / "agents" / safe_folder_name(id), ec);
  }
  return Ok{};
}

AddedAgentView added_view(const fs::path& data_folder, const AddedAgent& agent) {
  AddedAgentView v;
  v.id = agent.id;
  v.name = agent.name;
  v.source = agent.registry_version ? "registry" : "own";
  v.registry_version = agent.registry_version;
  // Only a downloaded binary has a folder of its own to show in the command line; the other kinds
  // pass none.
  std::optional<std::string> folder;
  if (std::holds_alternative<Launch::BinaryLaunch>(agent.launch.kind))
    folder = agent_dir(data_folder, agent).string();
  v.command = agent.launch.command_line(folder);
  // Program and arguments are given separately only for plain commands; npx, uvx and binary
  // launches show just the joined command line.
  if (const auto* c = std::get_if<Launch::Command>(&agent.launch.kind)) {
    v.program = c->program;
    v.args = c->args;
  }
  v.env = masked_env(agent.launch.env());
  LauncherNote n = launcher_note(data_folder, agent);
  v.available = n.available;
  v.note = std::move(n.note);
  v.needs = needs_of(agent.launch);
  return v;
}

std::vector<AddedAgentView> added_agents(const fs::path& data_folder) {
  std::vector<AddedAgentView> out;
  for (const AddedAgent& a : load_added(data_folder)) out.push_back(added_view(data_folder, a));
  return out;
}

}  // namespace cv::agent::catalog
