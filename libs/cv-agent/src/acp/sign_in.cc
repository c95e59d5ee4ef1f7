#include "cv/agent/sign_in.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cv/platform/process.h"
#include "cv/platform/thread.h"

namespace cv::agent::sign_in {

namespace {

// Runs the words given after it, then waits for Enter so the user can read
// what the sign-in printed. The words are positional parameters: the shell
// never parses them.
constexpr const char* kKeepOpen =
    "\"$@\"; printf '\\n%s' 'Press Enter to close this window. '; read -r _";

}  // namespace

std::optional<std::string> login_command(std::string_view name) {
  if (name == "claude") return "npx -y @agentclientprotocol/claude-agent-acp@0.85.1 /login";
  if (name == "codex") return "npx -y @agentclientprotocol/codex-acp@1.13.1 login";
  if (name == "gemini") return "npx -y @google/gemini-cli@0.61.0";
  return std::nullopt;
}

Result<void, std::string> open_terminal(std::string_view title, std::string_view command) {
  const char* setting = std::getenv("CORVANE_TERMINAL");
  std::string terminal = setting && *setting ? setting : "x-terminal-emulator";
  platform::SpawnOptions o;
  o.argv = {terminal, "-T", std::string(title), "-e", "sh", "-c", kKeepOpen, "sh"};
  std::string_view rest = command;
  for (;;) {
    auto space = rest.find(' ');
    o.argv.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  o.in = o.out = o.err = platform::Stdio::Null;
  // The window belongs to the user: it must outlive the workbench.
  o.new_session = true;
  auto child = platform::spawn(o);
  if (!child) {
    std::string cause = child.error();
    std::string prefix = "cannot start " + terminal + ": ";
    if (cause.compare(0, prefix.size(), prefix) == 0) cause.erase(0, prefix.size());
    return cv::err(fmt::format("no terminal could be opened ({}: {}); run `{}` in one", terminal,
                               cause, command));
  }
  // Someone has to reap the terminal when the user closes it.
  auto owned = std::make_shared<platform::Child>(std::move(*child));
  try {
    platform::start_thread("sign-in-term", [owned] { owned->wait(); }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the window still opens; it stays a zombie until exit.
    new platform::Child(std::move(*owned));
  }
  return Ok{};
}

}  // namespace cv::agent::sign_in
