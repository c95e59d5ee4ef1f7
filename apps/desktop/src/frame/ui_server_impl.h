// The UI server's insides, shared by its two translation units (the server
// with its HTTP side, ui_server.cc, and its WebSocket side, ui_server_ws.cc),
// which compile side by side: each instantiates its own half of Beast's
// templates. Only these two include Asio and Beast.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "frame/ui_server.h"

namespace cv::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Frame {
  enum class Kind { Text, Binary, Close } kind = Kind::Text;
  std::string data;
  websocket::close_code code = websocket::close_code::normal;
};

// A text as a JSON string, any bad UTF-8 replaced.
std::string json_text(std::string_view s);

struct WsSession;

struct UiServer::Impl {
  Options options;
  CallHandler calls;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string policy;
  std::thread thread;
  // Guards the session list and every session's outgoing queue, so that an
  // event goes into all queues at one point of the program's order.
  std::mutex mutex;
  std::vector<std::weak_ptr<WsSession>> sessions;
  // Connections being served (HTTP or WebSocket), and those only answered
  // that the server is full; only the io thread counts.
  std::size_t open_connections = 0;
  std::size_t refused_connections = 0;
  bool told_descriptors = false;
  // The connections that have not shown the token, oldest first; only the
  // io thread touches it. `listed` lives in the connection's coroutine and
  // says whether it is still here.
  struct Tokenless {
    beast::tcp_stream* stream;
    bool* listed;
    bool* refused;
  };
  std::list<Tokenless> tokenless;
  // Takes the place of the oldest connection that showed no token: it is
  // answered that the server is full once its request comes (closed at once
  // while too many wait for that). False when there is none.
  bool free_oldest_tokenless() {
    if (tokenless.empty()) return false;
    Tokenless oldest = tokenless.front();
    tokenless.pop_front();
    *oldest.listed = false;
    if (refused_connections < kMaxRefused) {
      *oldest.refused = true;
      --open_connections;
      ++refused_connections;
      return true;
    }
    beast::error_code ignored;
    oldest.stream->socket().close(ignored);
    return true;
  }

  bool host_ok(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_ok(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) ||
           origin == fmt::format("http://localhost:{}", port);
  }
  asio::awaitable<void> accept_loop();
  // `refused`: the connection is only answered that the server is full.
  asio::awaitable<void> serve(tcp::socket socket, bool refused);
  asio::awaitable<void> run_ipc(websocket::stream<beast::tcp_stream> ws,
                                http::request<http::string_body> req);
};

struct WsSession : std::enable_shared_from_this<WsSession> {
  WsSession(UiServer::Impl* server, websocket::stream<beast::tcp_stream> s)
      : impl(server), ws(std::move(s)) {}
  UiServer::Impl* impl;
  websocket::stream<beast::tcp_stream> ws;
  // Under impl->mutex:
  std::deque<Frame> queue;
  std::size_t queued_bytes = 0;  // in the queue and the write in progress
  bool writing = false;
  bool closed = false;
  // Owned by the writer (one write at a time):
  Frame current;
  // Ends a connection that was told to close for its queue but never reads.
  std::unique_ptr<asio::steady_timer> overflow_timer;

  // Call with impl->mutex held.
  void push_locked(Frame f);
  void push(Frame f);

  bool reading_paused();

  // The close frame waits behind a write the page may never take: after a
  // grace the socket itself is closed.
  void end_overflowed();

  void write_next();

  void reply(const Json& id, Reply r);
};

}  // namespace cv::desktop
