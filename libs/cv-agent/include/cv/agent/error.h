// AgentError: the one error of the agent client. Every failure to start an
// agent, to reach it or to get a usable answer from it is one of its six
// variants, whose text() is the sentence the user sees, unchanged.
// A plain value: copy it, move it between threads, render it at any time.
#pragma once

#include <cstdint>
#include <string>

namespace cv::agent {

class AgentError {
 public:
  enum class Kind { Spawn, Closed, Exited, Rejected, Protocol, Timeout };

  // The platform could not start the agent (or a thread it needs).
  static AgentError spawn(std::string system_message);
  static AgentError closed();
  // The connection ended; `last_output` is the kept tail of the agent's
  // error output, lines joined by "\n".
  static AgentError exited(std::string last_output);
  static AgentError rejected(std::string method, std::int64_t code, std::string message);
  static AgentError protocol(std::string text);
  // The agent did not answer `method` within `seconds`.
  static AgentError timeout(std::string method, std::int64_t seconds);

  Kind kind() const { return kind_; }
  // Spawn: the system's message; Exited: the last output; Rejected: the
  // message; Protocol: the text; Timeout: the seconds; Closed: empty.
  const std::string& detail() const { return detail_; }
  const std::string& method() const { return method_; }
  std::int64_t code() const { return code_; }

  std::string text() const;

  friend bool operator==(const AgentError&, const AgentError&) = default;

 private:
  Kind kind_ = Kind::Closed;
  std::string detail_;
  std::string method_;
  std::int64_t code_ = 0;
};

}  // namespace cv::agent
