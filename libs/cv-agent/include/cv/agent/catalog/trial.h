// Starting an agent without a session: trying it once to see that it
// answers as an ACP agent and what it offers, and building and running the
// command that signs it in, in a terminal window of its own. Each starts the
// agent with a 180 s limit, reads its "initialize" answer and stops it.
// Blocking: run on a worker thread; safe on any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/agent/builtin.h"
#include "cv/agent/catalog/commands.h"
#include "cv/agent/client.h"
#include "cv/agent/sign_in.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog {

inline constexpr std::chrono::seconds kProbeLimit{180};

// What a tried agent offers.
struct AgentProbe {
  std::optional<std::string> name;
  std::optional<std::string> version;
  bool resumes = false;
  bool images = false;
  std::optional<bool> tools;  // HTTP tool servers; none when the agent did not say
  std::vector<std::string> sign_in;
  bool terminal_sign_in = false;
};

// The handler of a tried agent: updates ignored, file requests refused
// ("not now"), permission requests cancelled.
class ProbeHandler final : public ClientHandler {
 public:
  void on_update(const std::string&, SessionUpdate) override {}
  Result<std::string, std::string> read_text_file(const ReadTextFile&) override;
  Result<void, std::string> write_text_file(const WriteTextFile&) override;
  std::optional<std::string> request_permission(const PermissionRequest&) override {
    return std::nullopt;
  }
};

// Tries `agent` when given (not saved; `id` ignored), else the agent `id`.
Result<AgentProbe, std::string> try_agent(const std::filesystem::path& data_folder,
                                          const std::optional<std::string>& id,
                                          const std::optional<OwnAgent>& agent,
                                          std::chrono::nanoseconds limit = kProbeLimit);

// Starts the agent and runs the handshake; failures worded for the user.
Result<std::shared_ptr<AgentClient>, std::string> probe_agent(
    const AgentCommand& command, std::chrono::nanoseconds limit = kProbeLimit);

// The sign-in command of an added agent: the words to run, and their line
// with secret-looking values masked, for showing.
struct SignInCommand {
  sign_in::SignInWords words;
  std::string shown;
};
Result<SignInCommand, std::string> sign_in_command(const std::filesystem::path& data_folder,
                                                   const std::string& id,
                                                   std::chrono::nanoseconds limit = kProbeLimit);

// Signs `id` in: a built-in agent's fixed command, else sign_in_command,
// run in a terminal titled "Sign in to " and the agent's name in `known`
// (the id when it is not there). Gives the command text, masked.
Result<std::string, std::string> sign_in_agent(const std::filesystem::path& data_folder,
                                               const std::string& id,
                                               const std::vector<AgentSummary>& known);

}  // namespace cv::agent::catalog
