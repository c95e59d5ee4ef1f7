#include "cv/agent/builtin.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cv::agent::client {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNeedsNode = "Needs Node.js: npx must be on the PATH.";

struct Builtin {
  const char* name;
  const char* package;
  std::vector<std::string> extra_args;
  std::vector<std::pair<std::string, std::string>> env;
};

const std::vector<Builtin>& builtins() {
  static const std::vector<Builtin> list = {
      {"claude", "@agentclientprotocol/claude-agent-acp@0.85.1", {}, {{"CLAUDE_CODE_DISABLE_BACKGROUND_TASKS", "1"}}},
      {"codex", "@agentclientprotocol/codex-acp@1.13.1", {}, {}},
      {"gemini", "@google/gemini-cli@0.61.0", {"--acp"}, {}},
  };
  return list;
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
  AgentSummary gemini{"gemini", "Gemini", "built-in", npx, no_node};
  if (npx && !gemini_key)
    gemini.note =
        "Gemini CLI signs in with GEMINI_API_KEY or Vertex AI; Google no longer accepts a personal "
        "account from it.";
  out.push_back(std::move(gemini));
  return out;
}

}  // namespace cv::agent::client
