// ClientHandler: how the rest of the system acts for an agent on one
// connection: it receives the session updates and serves the agent's file
// reads, file writes and permission requests. The agent engine, the turn
// summarizer and the catalog's trial start each implement it.
// Called from several threads at once (updates in order on the reader
// thread, each request on a thread of its own): implementations must be
// thread-safe, and on_update must not wait for an answer of the same agent.
#pragma once

#include <optional>
#include <string>

#include "cv/agent/records.h"
#include "cv/agent/update.h"
#include "cv/platform/result.h"

namespace cv::agent {

class ClientHandler {
 public:
  virtual ~ClientHandler() = default;
  virtual void on_update(const std::string& session_id, SessionUpdate update) = 0;
  // The file's text, or an error text the agent receives.
  virtual Result<std::string, std::string> read_text_file(const ReadTextFile& request) = 0;
  virtual Result<void, std::string> write_text_file(const WriteTextFile& request) = 0;
  // The chosen option's id, or none when the request ends without a choice.
  virtual std::optional<std::string> request_permission(const PermissionRequest& request) = 0;
};

}  // namespace cv::agent
