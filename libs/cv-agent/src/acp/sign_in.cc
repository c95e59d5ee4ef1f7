#include "cv/agent/sign_in.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cv/agent/launch.h"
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

std::string command_text(const SignInWords& words, const std::function<bool(std::string_view)>& hide,
                         std::string_view masked) {
  std::string line;
  if (!words.env.empty()) {
    line = "env";
    for (const auto& [name, value] : words.env) {
      bool secret = hide && !value.empty() && hide(name);
      line += " " + quote_word(name + "=" + (secret ? std::string(masked) : value));
    }
    line.push_back(' ');
  }
  line += quote_word(words.program);
  for (const auto& a : words.args) line += " " + quote_word(a);
  return line;
}

std::optional<SignInWords> login_command(std::string_view name) {
  if (name == "claude") return SignInWords{{}, "npx", {"-y", "@agentclientprotocol/claude-agent-acp@0.85.1", "/login"}};
  if (name == "codex") return SignInWords{{}, "npx", {"-y", "@agentclientprotocol/codex-acp@1.13.1", "login"}};
  if (name == "gemini") return SignInWords{{}, "npx", {"-y", "@google/gemini-cli@0.61.0"}};
  return std::nullopt;
}

Result<void, std::string> open_terminal(std::string_view title, const SignInWords& words,
                                        std::string_view shown) {
  const char* setting = std::getenv("CORVANE_TERMINAL");
  std::string terminal = setting && *setting ? setting : "x-terminal-emulator";
  platform::SpawnOptions o;
  o.argv = {terminal, "-T", std::string(title), "-e", "sh", "-c", kKeepOpen, "sh"};
  if (!words.env.empty()) {
    o.argv.emplace_back("env");
    for (const auto& [name, value] : words.env) o.argv.push_back(name + "=" + value);
  }
  o.argv.push_back(words.program);
  o.argv.insert(o.argv.end(), words.args.begin(), words.args.end());
  o.in = o.out = o.err = platform::Stdio::Null;
  // The window belongs to the user: it must outlive the workbench.
  o.new_session = true;
  auto child = platform::spawn(o);
  if (!child) {
    std::string cause = child.error();
    std::string prefix = "cannot start " + terminal + ": ";
    if (cause.compare(0, prefix.size(), prefix) == 0) cause.erase(0, prefix.size());
    return cv::err(fmt::format("no terminal could be opened ({}: {}); run `{}` in one", terminal,
                               cause, shown));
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
