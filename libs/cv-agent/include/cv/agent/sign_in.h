// Signing the user in to an agent's own service: the fixed command of each
// built-in agent, the display line of a sign-in, and a new terminal window
// that runs it and stays open. Safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/platform/result.h"

namespace cv::agent::sign_in {

// A sign-in as words, never as one text to split: the variables it sets for
// the program only, then the program and its arguments.
struct SignInWords {
  std::vector<std::pair<std::string, std::string>> env;
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const SignInWords&, const SignInWords&) = default;
};

// The words as one line for the user to read or run: "env NAME=VALUE ..."
// in front when variables are set, each word quoted where needed; the value
// of every variable whose name `hide` accepts shows as `masked`.
std::string command_text(const SignInWords& words,
                         const std::function<bool(std::string_view)>& hide = {},
                         std::string_view masked = {});

// The sign-in of "claude", "codex" or "gemini" (exactly), run through the
// same pinned package as the agent's launch; none otherwise.
std::optional<SignInWords> login_command(std::string_view name);

// Opens a terminal window titled `title` that runs the words (each handed
// on as one argument, variables through the env program) and stays open
// after it. The terminal is the setting CORVANE_TERMINAL, or
// x-terminal-emulator, started with "-T" title "-e" and the words. Fails
// with "no terminal could be opened (...); run `shown` in one", `shown`
// being the line the user may see (secrets masked).
Result<void, std::string> open_terminal(std::string_view title, const SignInWords& words,
                                        std::string_view shown);

}  // namespace cv::agent::sign_in
