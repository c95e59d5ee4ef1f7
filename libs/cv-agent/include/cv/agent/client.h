// AgentClient: the workbench's connection to one coding agent that speaks
// the Agent Client Protocol, either a child process (start) or an agent that
// runs on a thread of this process over two in-memory pipes
// (start_in_process). It runs the handshake before it is handed out, then
// opens, resumes and forks sessions, sets options, prompts, cancels and
// steers. Releasing it closes the agent's input, gives the agent 1.5 s to
// end, then kills its whole process group and reaps it.
// Share it by std::shared_ptr; every request may be made from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cv/agent/auth.h"
#include "cv/agent/command.h"
#include "cv/agent/config.h"
#include "cv/agent/error.h"
#include "cv/agent/handler.h"
#include "cv/agent/pipe.h"
#include "cv/agent/records.h"
#include "cv/agent/rpc.h"
#include "cv/platform/result.h"

namespace cv::platform {
class Child;
}

namespace cv::agent {

// The last lines of an agent's error output, at most 200, oldest dropped
// first, with a closed flag set at the end of that output.
class StderrTail {
 public:
  static constexpr std::size_t kMaxLines = 200;
  void push(std::string line);
  void close();
  // Waits up to `limit` for close(), then copies the lines, oldest first.
  std::vector<std::string> wait_lines(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;  // "stderr lock"
  std::condition_variable closed_cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

struct OpenedSession {
  std::string session_id;
  std::vector<ConfigOption> config_options;
};

// The value given to a configuration option.
using ConfigValue = std::variant<bool, std::string>;

struct PromptOutcome {
  std::optional<TokenUsage> usage;
  StopReason stop_reason;
};

struct AgentCapabilities {
  bool image = false;
  bool embedded_context = false;
  bool load_session = false;
  bool resume = false;
  bool fork = false;
  bool steering = false;
  McpHttp mcp_http = McpHttp::Unknown;
};

// The body of an agent that runs on a thread of this process: it reads the
// client's lines from `input` and writes its own to `output`; when it
// returns (and every other holder of `output` let it go) the client sees
// the end of the agent's output.
using InProcessAgent = std::function<void(pipe::PipeReader input, pipe::PipeWriter output)>;

// The protocol error of a program that sent Corvane's own opening request
// back instead of answering it, as a program that only echoes does.
inline constexpr const char* kEchoedRequest = "it sent Corvane's own request back instead of answering it";

class AgentClient {
 public:
  // Starts the agent process and runs the handshake. Errors: spawn when the
  // program cannot be started; otherwise those of "initialize".
  static Result<std::shared_ptr<AgentClient>, AgentError> start(
      const AgentCommand& command, std::shared_ptr<ClientHandler> handler);
  // The same, but an agent that has not answered "initialize" within
  // `limit` is ended and reported as exited with what it printed.
  static Result<std::shared_ptr<AgentClient>, AgentError> start_with_timeout(
      const AgentCommand& command, std::shared_ptr<ClientHandler> handler,
      std::chrono::nanoseconds limit);
  // Runs `agent` on a new thread named `thread_name` (the scripted test
  // agent: "fake-acp-agent"), joins it over two in-memory pipes and runs the
  // handshake. Fails with spawn when the thread cannot be started.
  static Result<std::shared_ptr<AgentClient>, AgentError> start_in_process(
      std::shared_ptr<ClientHandler> handler, InProcessAgent agent,
      const std::string& thread_name = "fake-acp-agent");

  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // What the handshake read.
  const std::optional<std::string>& agent_name() const { return agent_name_; }
  const std::optional<std::string>& agent_version() const { return agent_version_; }
  std::uint64_t protocol_version() const { return protocol_version_; }
  const AgentCapabilities& capabilities() const { return caps_; }
  const std::vector<AuthMethod>& auth_methods() const { return auth_methods_; }
  PromptCapabilities prompt_capabilities() const { return {caps_.image, caps_.embedded_context}; }

  // "session/new"; when refused for want of sign-in ("auth" in the message)
  // tries the agent's environment sign-ins, then asks once more.
  Result<OpenedSession, AgentError> new_session(const std::string& cwd, const SessionAddOns& add_ons);
  Result<OpenedSession, AgentError> new_bare_session(const std::string& cwd);
  // "session/resume", else "session/load", else a protocol error.
  Result<OpenedSession, AgentError> resume_session(const std::string& session_id,
                                                   const std::string& cwd,
                                                   const SessionAddOns& add_ons);
  Result<std::string, AgentError> fork_session(const std::string& session_id, const std::string& cwd,
                                               const std::string& message_id);
  Result<std::vector<ConfigOption>, AgentError> set_config_option(const std::string& session_id,
                                                                  const std::string& config_id,
                                                                  const ConfigValue& value);
  // Waits until the agent ends the turn; its updates reach the handler.
  // `sent` runs once the prompt is written: a cancel from then on reaches
  // the turn, one written before it finds no turn to cancel.
  Result<PromptOutcome, AgentError> prompt(const std::string& session_id,
                                           const std::vector<PromptBlock>& blocks, const SentHook& sent = {});
  Result<PromptOutcome, AgentError> prompt_text(const std::string& session_id, std::string text);
  // "session/cancel", never waiting behind a write in progress; its failure
  // is returned as it is (closed, not exited).
  Result<void, AgentError> cancel(const std::string& session_id);
  // "_session/steering"; true when the message was injected into the
  // running turn. The hook runs on the reader thread before the caller wakes.
  Result<bool, AgentError> steer(const std::string& session_id, const std::vector<PromptBlock>& blocks,
                                 ReplyHook hook = {});

  // True once the connection has ended (the agent's output ended, a message
  // over the limits, an input it stopped reading, kill()): no request can
  // be answered any more.
  bool closed() const { return !rpc_ || rpc_->is_closed(); }

  // The agent's process id; this process's own for an in-process agent.
  std::uint32_t pid() const;
  // Ends the agent (its whole group) at once and fails every waiting call.
  void kill();

  // A failed call's error as the caller sees it: a closed connection turns
  // into exited with the agent's last error output (waiting up to 2 s for
  // that output to end).
  AgentError call_error(AgentError error) const;
  // The last lines the agent wrote to its error output so far, oldest first,
  // waiting up to `settle` for it to end (an agent that just refused a
  // request may still be writing why).
  std::vector<std::string> last_error_lines(std::size_t count, std::chrono::milliseconds settle) const;

 private:
  AgentClient();
  static Result<std::shared_ptr<AgentClient>, AgentError> spawn(
      const AgentCommand& command, std::shared_ptr<ClientHandler> handler,
      std::optional<std::chrono::nanoseconds> limit);
  static Result<std::shared_ptr<AgentClient>, AgentError> initialize(
      std::shared_ptr<AgentClient> client);
  Result<nlohmann::json, AgentError> request(std::string_view method, nlohmann::json params,
                                             ReplyHook hook = {}, const SentHook& sent = {});
  void shutdown();

  std::vector<AuthMethod> auth_methods_;
  std::optional<std::string> agent_name_;
  std::optional<std::string> agent_version_;
  std::uint64_t protocol_version_ = 0;
  AgentCapabilities caps_;
  std::optional<Rpc> rpc_;
  std::shared_ptr<StderrTail> stderr_;
  mutable std::mutex child_lock_;  // "child lock"
  std::unique_ptr<platform::Child> child_;
  // The thread of an agent that runs in this process, and its end.
  struct AgentDone {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void finish();
    bool wait_for(std::chrono::milliseconds limit);
  };
  std::thread agent_thread_;
  std::shared_ptr<AgentDone> agent_done_;
};

}  // namespace cv::agent
