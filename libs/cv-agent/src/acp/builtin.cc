#include "cv/agent/builtin.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cv/platform/process.h"

namespace cv::agent::client {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNeedsNode = "Needs Node.js: npx must be on the PATH.";

struct Builtin {
  const char* name;
  const char* package;
  std::vector<std::string> extra_args;
  std::vector<std::pair<std::string, std::string>> env;
  // The oldest Node.js major version its pinned package runs on; 0 when
  // none is known. An older one only warns while npx installs it, and the
  // agent then fails with words that do not say why.
  int node_major = 0;
};

const std::vector<Builtin>& builtins() {
  static const std::vector<Builtin> list = {
      {"claude", "@agentclientprotocol/claude-agent-acp@0.85.1", {}, {{"CLAUDE_CODE_DISABLE_BACKGROUND_TASKS", "1"}}, 22},
      {"codex", "@agentclientprotocol/codex-acp@1.13.1", {}, {}},
      {"gemini", "@google/gemini-cli@0.61.0", {"--acp"}, {}, 20},
  };
  return list;
}

// "v20.20.2" as node prints it: the version without its "v", and its major.
std::optional<std::pair<std::string, int>> read_node_version(std::string_view out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.remove_suffix(1);
  if (!out.starts_with('v')) return std::nullopt;
  out.remove_prefix(1);
  int major = 0;
  std::size_t i = 0;
  for (; i < out.size() && out[i] >= '0' && out[i] <= '9' && major < 10000; ++i) major = major * 10 + (out[i] - '0');
  if (i == 0 || (i < out.size() && out[i] != '.')) return std::nullopt;
  return std::pair{std::string(out), major};
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool set_non_empty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

AgentCommand npx_launch(const std::vector<std::string>& package_args, std::string cwd) {
  AgentCommand c{"npx", {"--yes"}, {}, std::move(cwd)};
  c.args.insert(c.args.end(), package_args.begin(), package_args.end());
  return c;
}

std::optional<AgentCommand> builtin_launch(std::string_view name, std::string cwd) {
  for (const auto& b : builtins()) {
    if (name != b.name) continue;
    std::vector<std::string> args{b.package};
    args.insert(args.end(), b.extra_args.begin(), b.extra_args.end());
    AgentCommand c = npx_launch(args, std::move(cwd));
    c.env = b.env;
    return c;
  }
  return std::nullopt;
}

AgentCommand claude_launch(std::string cwd) { return *builtin_launch("claude", std::move(cwd)); }

bool find_on_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return is_file(fs::path(name));
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && is_file(fs::path(dir) / name)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> node_version() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string node = cv::platform::find_program("node", path);
  if (node.empty()) return std::nullopt;
  // Asked once per program file as it stands: the lists of agents are read
  // often, and a node installed anew has another modification time.
  std::error_code ec;
  auto stamp = fs::last_write_time(fs::path(node), ec);
  static std::mutex lock;
  static std::map<std::string, std::pair<fs::file_time_type, std::optional<std::string>>> asked;
  {
    std::lock_guard l(lock);
    auto it = asked.find(node);
    if (it != asked.end() && !ec && it->second.first == stamp) return it->second.second;
  }
  cv::platform::SpawnOptions o;
  o.argv = {node, "--version"};
  o.err = cv::platform::Stdio::Null;
  std::optional<std::string> version;
  auto ran = cv::platform::run(std::move(o), {}, std::chrono::milliseconds(5000));
  if (ran && ran->status.success() && !ran->timed_out)
    if (auto v = read_node_version(ran->out)) version = v->first;
  std::lock_guard l(lock);
  if (!ec) asked[node] = {stamp, version};
  return version;
}

std::optional<std::string> node_shortfall(std::string_view name) {
  for (const auto& b : builtins()) {
    if (name != b.name || b.node_major == 0) continue;
    auto have = node_version();
    if (!have) return std::nullopt;
    auto parsed = read_node_version("v" + *have);
    if (!parsed || parsed->second >= b.node_major) return std::nullopt;
    return fmt::format("Node.js {} or newer; this computer has {}", b.node_major, *have);
  }
  return std::nullopt;
}

std::vector<AgentSummary> readiness() {
  bool npx = find_on_path("npx");
  bool codex_signed_in = [] {
    const char* home = std::getenv("HOME");
    if (!home) home = std::getenv("USERPROFILE");
    std::error_code ec;
    if (home && fs::exists(fs::symlink_status(fs::path(home) / ".codex" / "auth.json", ec))) return true;
    return set_non_empty("OPENAI_API_KEY") || set_non_empty("CODEX_API_KEY");
  }();
  bool gemini_key = set_non_empty("GEMINI_API_KEY") || set_non_empty("GOOGLE_API_KEY") ||
                    set_non_empty("GOOGLE_GENAI_USE_VERTEXAI");
  std::optional<std::string> no_node = npx ? std::nullopt : std::optional<std::string>(kNeedsNode);
  std::vector<AgentSummary> out;
  out.push_back({"claude", "Claude", "built-in", npx, no_node});
  AgentSummary codex{"codex", "Codex", "built-in", npx && codex_signed_in, no_node};
  if (npx && !codex_signed_in) codex.note = "Sign in first with `codex login`, or set OPENAI_API_KEY.";
  out.push_back(std::move(codex));
  // Without a key Gemini stops at its first prompt, as Codex without a
  // sign-in would: neither is offered as ready.
  AgentSummary gemini{"gemini", "Gemini", "built-in", npx && gemini_key, no_node};
  if (npx && !gemini_key)
    gemini.note =
        "Gemini CLI signs in with GEMINI_API_KEY or Vertex AI; Google no longer accepts a personal "
        "account from it.";
  out.push_back(std::move(gemini));
  // A Node.js too old for an agent's package: it cannot start here, whatever
  // else it would need, and that is what the user can act on.
  if (npx)
    for (auto& a : out)
      if (auto old = node_shortfall(a.id)) {
        a.available = false;
        a.note = fmt::format("{} needs {}.", a.name, *old);
      }
  return out;
}

}  // namespace cv::agent::client
