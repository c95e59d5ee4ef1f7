// A stand-in for the team server, for tests only: an HTTP server on
// 127.0.0.1 (port chosen by the system) that answers the routes tests give
// it, logs every request (Authorization masked) and can be told to fail a
// route in the ways a real server or network fails. Handlers run on the
// connection's own thread; all members are safe to call from any thread.
// WebSocket upgrades on a live path stay open as live sockets: their text
// messages are kept, and tests send messages to all of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cv::sync::standin {

// %XX escapes and "+" of a query value resolved.
std::string url_decode(std::string_view text);

struct Request {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;    // without the query
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // Authorization masked in the log
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view key) const;  // a query value, decoded
};

// The request log as the control route answers it: a JSON list of
// {method, target, headers, body, bodyBytes}, where a body that is not
// UTF-8 text (a git pack, say) is null and only its size is told.
std::string log_json(const std::vector<Request>& log);

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::optional<std::string> location;  // a Location header

  static Reply json(int status, std::string body) { return {status, std::move(body), "application/json"}; }
  static Reply error(int status, std::string_view text);  // {"error": text}
};

enum class Fault {
  None,
  Cut,           // the status and half the body, then the connection closes
  NotJson,       // 200 with a body that is not JSON
  Unauthorized,  // 401 {"error": "session expired"}
  Plain500,      // 500 with the plain text "internal trouble"
  Forbidden,     // 403 with an empty body
  Missing,       // 404 as for a route the server does not have
  NoContent,     // 204
  Hold,          // no reply until release_held()
  Oversize,      // 200 with a body over 10 MiB
  Stop,          // stops listening and drops the connection
};

class StandIn {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // On `port` of 127.0.0.1, or one the system chooses for 0; a port in use
  // throws, as the stand-in cannot serve.
  explicit StandIn(std::uint16_t port = 0);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // http://127.0.0.1:<port>

  // Answers `method` on `path` (exact, without the query); a path ending in
  // "*" matches every path with that prefix, a "*" inside one path segment
  // ("/v1/streams/*/queue"). Later routes win.
  void on(std::string method, std::string path, Handler handler);
  // Fails every request of `path` (exact, or "*" for all but the control
  // routes under /control/) `times` times (-1: until cleared with Fault::None).
  void fault(std::string path, Fault fault, int times = -1);
  void release_held();

  // WebSocket upgrades of `path` (exact) that `allow` lets in become live
  // sockets; the others are answered 401.
  void live(std::string path, std::function<bool(const Request&)> allow);
  void send_live(const std::string& text);  // to every open live socket
  void ping_live();
  std::vector<std::string> live_received() const;  // text messages, in order of arrival
  std::size_t live_opened() const;                 // upgrades taken so far
  std::size_t live_pongs() const;
  // Every later upgrade is taken, then the connection dropped at once.
  void close_after_upgrade(bool on);
  // While paused, requests wait (logged) before they are answered.
  void pause(bool on);

  std::vector<Request> log() const;
  void clear_log();
  std::size_t count(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace cv::sync::standin
