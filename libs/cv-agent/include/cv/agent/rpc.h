// Rpc: the JSON-RPC 2.0 peer through which the agent client speaks with one
// agent, one compact JSON object per line. It writes the client's requests
// and notifications, reads the agent's output on its "acp-reader" thread,
// hands each response to the call waiting for it and passes the agent's own
// requests (each on a thread of its own) and notifications (in order, on the
// reader thread) to an Incoming handler. It knows no protocol method.
// An Rpc is a shared handle: every operation is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "cv/agent/byte_stream.h"
#include "cv/agent/error.h"
#include "cv/agent/pipe.h"
#include "cv/platform/result.h"

namespace cv::agent {

// A failure of one request: what the agent answered, or what an Incoming
// handler answers to refuse an agent's request.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// One response as read: a result or an error.
using RpcReply = std::variant<nlohmann::json, RpcError>;

// Runs on the reader thread with the reply before the caller is woken and
// before the agent's next message is read. Must not wait on the agent.
using ReplyHook = std::function<void(const RpcReply&)>;
// Runs on the caller's thread once the request is written, before the
// wait for its answer.
using SentHook = std::function<void()>;

// What the agent sends unasked. Called from several threads at once.
class Incoming {
 public:
  virtual ~Incoming() = default;
  virtual Result<nlohmann::json, RpcError> request(const std::string& method,
                                                   nlohmann::json params) = 0;
  virtual void notification(const std::string& method, nlohmann::json params) = 0;
};

class Rpc {
 public:
  // A line longer than this closes the connection: an agent cannot make
  // the workbench hold unbounded memory for one message.
  static constexpr std::size_t kMaxLineBytes = 64u << 20;
  // Agent requests served at once on one connection; more are refused.
  static constexpr int kMaxConcurrentRequests = 64;
  // How long the program waits for the agent's answer to a request made on
  // a command's behalf (every request but a prompt and the handshake).
  static constexpr std::chrono::seconds kRequestLimit{30};

  // Starts the peer over a child's output (reader) and input (writer) and its
  // "acp-reader" thread. Fails with AgentError::spawn when the thread cannot
  // be started.
  static Result<Rpc, AgentError> start(std::unique_ptr<ByteReader> reader,
                                       std::unique_ptr<ByteWriter> writer,
                                       std::shared_ptr<Incoming> handler);
  // The same over the in-memory pipes of an agent that runs in this process:
  // reads the agent-to-client pipe, writes the client-to-agent pipe.
  static Result<Rpc, AgentError> start_on_pipe(pipe::PipeReader reader, pipe::PipeWriter writer,
                                               std::shared_ptr<Incoming> handler);

  // Sends one request and waits for its answer or the end of the connection
  // (close() from another thread ends the wait), at most `limit` when one is
  // given; an answer after that is dropped. Errors: closed, rejected
  // (method, code, message), protocol, timeout.
  Result<nlohmann::json, AgentError> call(std::string_view method, nlohmann::json params,
                                          ReplyHook hook = {},
                                          std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                          const SentHook& sent = {}) const;
  // Sends one notification; does not look at the closed flag.
  Result<void, AgentError> notify(std::string_view method, nlohmann::json params) const;
  // The same, but never waits behind another write: while one holds the
  // writer, the notification is written after it from a thread of its own.
  Result<void, AgentError> notify_unblocked(std::string_view method, nlohmann::json params) const;
  // Writes one JSON object as one line, members sorted by name.
  Result<void, AgentError> send(const nlohmann::json& message) const;

  // Releases the writer, which closes the agent's input; later sends fail
  // with closed.
  void close_writer() const;
  // Marks the peer closed and wakes every waiting call with closed. The
  // writer and the reader thread are left alone.
  void close() const;
  // Ends the reading of the agent's output and waits for the "acp-reader"
  // thread to finish the message it was handing on (at once when called
  // from it): the reader hands nothing more to the Incoming handler. The
  // agent's requests already on their own threads run to their end.
  void stop_reader() const;
  bool is_closed() const;
  // Set when the peer closed itself for a reason the user should read (a
  // line over the limit, an input the agent stopped reading); none for an ordinary end of the agent's output.
  std::optional<std::string> close_reason() const;
  // Calls waiting for an answer (for tests and diagnostics).
  std::size_t pending_calls() const;

  struct State;

 private:
  explicit Rpc(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace cv::agent
