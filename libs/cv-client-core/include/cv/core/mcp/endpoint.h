// The program's one listening socket: a small HTTP/1.1 server on the IPv4
// loopback interface. Agents reach the tool server through it under a bearer
// token per stream; the console bridge posts to its "/relay" routes under the
// relay token. Started once per process and never stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cv/core/queue/services.h"
#include "cv/core/relay/records.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}
namespace cv::core::agent {
class EventSink;
}

namespace cv::core::mcp {

// One request as the HTTP layer read it.
struct EndpointRequest {
  std::string method;
  std::string path = "/";
  std::string body;
  std::optional<std::string> token;
  bool keep_alive = true;
};

// Status and an optional JSON body, written compactly.
struct EndpointReply {
  int status = 200;
  std::optional<nlohmann::json> body;
};

// The desktop side of the relay routes. Called from connection threads, so
// possibly at the same time.
class RelayHandler {
 public:
  virtual ~RelayHandler() = default;
  virtual void deliver(relay::Observation observation) = 0;
  virtual std::optional<relay::SessionAddOns> session_add_ons(const relay::SessionAsk& ask) = 0;
  virtual std::optional<relay::PromptAddOns> prompt_add_ons(const relay::PromptAsk& ask) = 0;
};

// What relay.json carries for the bridge.
using Bridge = relay::Bridge;

// Limits of the HTTP layer.
inline constexpr std::uint64_t max_body_bytes = 1048576;
inline constexpr std::size_t max_head_bytes = 16 * 1024;
inline constexpr std::size_t max_head_lines = 100;
inline constexpr int idle_seconds = 120;
inline constexpr int max_connections = 64;
// Once a request's first byte came, its line and headers arrive within
// head_seconds and its body no slower than body_floor_bytes a second (and
// head_seconds more): a sender slower than that loses its connection. When
// all places are taken, the connection that has waited longest for its
// next request, or is still sending one, is closed for the new one.
inline constexpr int head_seconds = 10;
inline constexpr std::uint64_t body_floor_bytes = 16 * 1024;

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  // Binds 127.0.0.1 at a port the system picks and starts the accepting
  // thread "mcp". The engine is locked through `engine_lock` by the tools.
  static Result<std::shared_ptr<Endpoint>, std::string> start(std::shared_ptr<Engine> engine,
                                                              std::shared_ptr<platform::NamedMutex> engine_lock);

  // "127.0.0.1:<port>".
  const std::string& addr() const { return addr_; }
  std::uint16_t port() const { return port_; }

  // The "corvane" entry of an agent session's MCP servers: one token per
  // owner (a stream id, or "relay:" and a relay key), kept for the process.
  nlohmann::json server_entry(const std::string& owner);
  nlohmann::json relay_server_entry(const std::string& key);
  void set_relayed(const std::string& key, const std::string& stream);

  // Fills the relay slot once; later calls keep the first handler and token.
  Bridge enable_relay(std::unique_ptr<RelayHandler> handler);

  // The agent engine's sink, through which tools report what they change;
  // set once, later calls keep the first.
  void set_events(std::shared_ptr<agent::EventSink> events);
  std::shared_ptr<agent::EventSink> events() const { return events_.load(); }

  // The turn in which the land tool told the stream's agent to land it now:
  // report_check records a "landing" verdict in that turn too.
  void set_landing_turn(const std::string& stream, const std::string& turn);
  std::optional<std::string> landing_turn(const std::string& stream);
  // What a passing "landing" verdict starts on a thread of its own: the land
  // plan read again, a fetch and a watch pass. Set once; none before.
  void set_landing_refresh(std::function<void(const std::string&)> refresh);
  std::function<void(const std::string&)> landing_refresh();

  // What the merge_queue tool hands the queue's steps, and the wake of the
  // queue's worker after a join or a leave. Set once; before, the steps get
  // no services and nothing is woken.
  void set_queue(queue::QueueServices services, std::function<void()> wake);
  queue::QueueServices queue_services();
  void queue_changed();

  // The meaning of one request; never fails.
  EndpointReply route(const EndpointRequest& request);

  // The stream a session token works on: none for an unknown token, the
  // empty text for a relayed session whose stream is not known yet.
  std::optional<std::string> stream_of(const std::string& token);

  // The engine, locked for the holder's life.
  class Locked {
   public:
    explicit Locked(Endpoint& e) : guard_(*e.engine_lock_), engine_(*e.engine_) {}
    Engine& operator*() const { return engine_; }
    Engine* operator->() const { return &engine_; }

   private:
    platform::NamedMutex::Guard guard_;
    Engine& engine_;
  };
  Locked lock_engine() { return Locked(*this); }
  // For the services that take the engine lock themselves, around their
  // reads only.
  Engine& engine() const { return *engine_; }
  platform::NamedMutex& engine_lock() const { return *engine_lock_; }

  // Serves one accepted connection until it ends; owns and closes `fd`.
  void serve_connection(int fd);

  Endpoint(std::shared_ptr<Engine> engine, std::shared_ptr<platform::NamedMutex> engine_lock, std::string addr,
           std::uint16_t port);

 private:
  struct Relay {
    std::string token;
    std::unique_ptr<RelayHandler> handler;
  };
  EndpointReply relay_route(const EndpointRequest& request);
  EndpointReply tool_route(const EndpointRequest& request);

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<platform::NamedMutex> engine_lock_;
  std::string addr_;
  std::uint16_t port_ = 0;

  // Keyed by the token's SHA-256, so a lookup does not compare the secret
  // itself byte by byte; the owner's token is kept to answer server_entry.
  platform::NamedMutex tokens_lock_{"tokens lock"};
  std::map<std::string, std::pair<std::string, std::string>> tokens_;  // digest -> (token, owner)
  std::map<std::string, std::string> token_of_owner_;

  platform::NamedMutex relayed_lock_{"relayed lock"};
  std::map<std::string, std::string> relayed_;

  std::atomic<std::shared_ptr<agent::EventSink>> events_;

  platform::NamedMutex landing_lock_{"landing turns lock"};
  std::map<std::string, std::string> landing_turns_;
  std::function<void(const std::string&)> landing_refresh_;
  std::optional<queue::QueueServices> queue_services_;
  std::function<void()> queue_wake_;

  std::once_flag relay_once_;
  std::atomic<Relay*> relay_{nullptr};
  std::unique_ptr<Relay> relay_owned_;

 public:
  std::atomic<int> open_connections{0};

  // The connections between requests or still sending one, oldest first:
  // a connection's thread lists its socket while it reads a request and
  // takes it out before it closes it. `listed` is that thread's own flag.
  struct Waiting {
    int fd;
    bool* listed;
  };
  void list_waiting(int fd, bool& listed);
  void unlist_waiting(bool& listed);
  // Shuts the oldest listed connection down, so that its thread ends it;
  // false when none is listed.
  bool close_oldest_waiting();

 private:
  platform::NamedMutex waiting_lock_{"connections lock"};
  std::list<Waiting> waiting_;
};

// A fresh random UUID of version 4 in its lower-case hyphenated form.
std::string new_token();
// Equal texts, in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace cv::core::mcp
