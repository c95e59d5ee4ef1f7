// Signing the user in to a built-in agent's own service: the fixed command
// of each, and a new terminal window that runs a command and stays open.
// Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/platform/result.h"

namespace cv::agent::sign_in {

// The sign-in command line of "claude", "codex" or "gemini" (exactly), run
// through the same pinned package as the agent's launch; none otherwise.
std::optional<std::string> login_command(std::string_view name);

// Opens a terminal window titled `title` that runs `command` (split at each
// single space into argument words, never given to a shell to parse) and
// stays open after it. The terminal is the setting CORVANE_TERMINAL, or
// x-terminal-emulator, started with "-T" title "-e" and the words. Fails
// with "no terminal could be opened (...); run `command` in one".
Result<void, std::string> open_terminal(std::string_view title, std::string_view command);

}  // namespace cv::agent::sign_in
