/*
 * Builds errors through one factory per kind and turns them into a message in text(). The fields
 * are shared between kinds, so what detail_ and code_ mean depends on kind_, and a change to a
 * factory must be matched in text().
 */
#include "cv/agent/error.h"

#include <fmt/format.h>

namespace cv::agent {

AgentError AgentError::spawn(std::string system_message) {
  AgentError e;
  e.kind_ = Kind::Spawn;
  e.detail_ = std::move(system_message);
  return e;
}

// Relies on a default-built error already having the Closed kind.
AgentError AgentError::closed() { return AgentError{}; }

AgentError AgentError::exited(std::string last_output) {
  AgentError e;
  e.kind_ = Kind::Exited;
  e.detail_ = std::move(last_output);
  return e;
}

AgentError AgentError::rejected(std::string method, std::int64_t code, std::string message) {
  AgentError e;
  e.kind_ = Kind::Rejected;
  e.method_ = std::move(method);
  e.code_ = code;
  e.detail_ = std::move(message);
  return e;
}

AgentError AgentError::protocol(std::string text) {
  AgentError e;
  e.kind_ = Kind::Protocol;
  e.detail_ = std::move(text);
  return e;
}

AgentError AgentError::timeout(std::string method, std::int64_t seconds) {
  AgentError e;
  e.kind_ = Kind::Timeout;
  e.method_ = std::move(method);
  // code_ holds the seconds here, not an error code: timeout("initialize", 30) reads "the agent
  // did not answer initialize within 30 s".
  e.code_ = seconds;
  return e;
}

std::string AgentError::text() const {
  switch (kind_) {
    case Kind::Spawn:
      return "cannot start the agent: " + detail_;
    case Kind::Closed:
      return "connection to the agent is closed";
    case Kind::Exited:
      return "the agent exited; last output:\n" + detail_;
    case Kind::Rejected:
      return fmt::format("agent rejected {} ({}): {}", method_, code_, detail_);
    case Kind::Protocol:
      return "agent protocol error: " + detail_;
    case Kind::Timeout:
      return fmt::format("the agent did not answer {} within {} s", method_, code_);
  }
  // Reached only if kind_ holds no listed value.
  return {};
}

}  // namespace cv::agent
