/*
 * Serves HTTP and WebSocket on the loopback address with one accepting thread and one blocking
 * thread for each connection. A request is parsed, logged, held back while paused, then taken as a
 * live upgrade, failed by a fault or passed to a route's handler, and the reply is written before
 * the next request is read. The threads and the public methods share the state in Impl under one
 * mutex, while handlers and upgrade checks run outside it, so they may call the server back. An
 * upgraded connection gets its own io_context, and other threads reach it just by posting work
 * there. Shutdown sets a flag, wakes every kind of wait and only then joins the threads.
 */
#include "standin.h"

#include <atomic>
#include <deque>
#include <list>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace cv::sync::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One upgraded connection, on a context of its own run by the connection's
// thread; writes from other threads are posted to it and queued.
struct LiveSocket {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer in;
  std::deque<std::string> out;
  bool writing = false;

  // Runs on the socket's own context thread. A WebSocket stream takes one outstanding write at a
  // time, so `writing` stays true until the queue is drained, and each completion starts the next
  // write.
  static void write_next(const std::shared_ptr<LiveSocket>& live) {
    live->writing = true;
    live->ws.text(true);
    // The buffer points into the front string, so that string may leave the queue only once the
    // write has completed; messages pushed at the back meanwhile do not move it.
    live->ws.async_write(asio::buffer(live->out.front()), [live](beast::error_code ec, std::size_t) {
      live->out.pop_front();
      if (ec || live->out.empty()) live->writing = false;
      else write_next(live);
    });
  }
};

}  // namespace

std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the "%": "%41" gives "A", while a cut-off "%4" at the
    // end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {

// Compares without regard to case, as HTTP field names require. The casts keep bytes above 127
// from reaching tolower as negative values, which it does not accept.
bool lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  // When a field was sent more than once, the first value is returned.
  for (const auto& [k, v] : headers)
    if (lower_equal(k, name)) return v;
  return std::nullopt;
}

// Walks the query part by part and decodes names before comparing them. For "a=1&b", "a" gives
// "1", "b" gives an empty string as it has no "=", and "c" gives nullopt. The first of several
// equal keys wins.
std::optional<std::string> Request::param(std::string_view key) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    auto eq = part.find('=');
    if (url_decode(part.substr(0, eq)) == key) return eq == std::string_view::npos ? "" : url_decode(part.substr(eq + 1));
    // The last part has no "&" after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string log_json(const std::vector<Request>& log) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : log) {
    nlohmann::json headers = nlohmann::json::object();
    // A JSON object holds one value for a name, so of repeated headers the last one is shown.
    for (const auto& [k, v] : r.headers) headers[k] = v;
    // Building the value does not check the text; dump() does, by throwing on bytes that are not
    // UTF-8. The trial dump finds this here, so that one binary body does not make the whole list
    // fail below.
    nlohmann::json body = r.body;
    try {
      (void)body.dump();
    } catch (const nlohmann::json::type_error&) {
      body = nullptr;  // not UTF-8: JSON cannot carry it as text
    }
    list.push_back({{"method", r.method},
                    {"target", r.target},
                    {"headers", headers},
                    {"body", body},
                    {"bodyBytes", r.body.size()}});
  }
  return list.dump();
}

Reply Reply::error(int status, std::string_view text) {
  return json(status, nlohmann::json{{"error", std::string(text)}}.dump());
}

// The mutex guards everything from held_released down, apart from the condition variables.
// Handlers and upgrade checks are copied out under it and called after it is released.
struct StandIn::Impl {
  // Nothing runs this context: the acceptor and the plain sockets on it are used with blocking
  // calls only.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  mutable std::mutex mutex;
  std::condition_variable held_cv;
  // Stays true once set, so a Hold fault met after release_held() is answered at once.
  bool held_released = false;
  bool stopping = false;
  std::vector<std::pair<std::pair<std::string, std::string>, Handler>> routes;
  // By path or "*": the fault and how many requests it still has to fail.
  std::map<std::string, std::pair<Fault, int>> faults;
  std::vector<Request> log;
  std::list<std::thread> connections;
  // Kept so that the destructor can shut down sockets whose threads are blocked in a read.
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::map<std::string, std::function<bool(const Request&)>> live_paths;
  std::list<std::shared_ptr<LiveSocket>> lives;
  std::vector<std::string> live_received;
  // Also counts the upgrades that close_after_upgrade drops straight away.
  std::size_t live_opened = 0;
  std::size_t live_pongs = 0;
  bool close_after_upgrade = false;
  bool paused = false;
  std::condition_variable pause_cv;

  // The upgrade is taken on the socket's own descriptor, moved to a context
  // that this thread runs until the connection ends.
  void serve_live(tcp::socket& socket, const http::request<http::string_body>& req) {
    auto live = std::make_shared<LiveSocket>();
    beast::error_code ec;
    // From here `socket` no longer owns the connection, so shutting down the entries of `sockets`
    // does not reach it. The destructor closes it through `lives` instead.
    auto fd = socket.release(ec);
    if (ec) return;
    live->ws.next_layer().assign(tcp::v4(), fd, ec);
    if (ec) return;
    // Control frames are handled while a read is in progress, so pongs are counted only because a
    // read is kept pending below.
    live->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mutex);
      ++live_pongs;
    });
    // The upgrade request has already been read off the socket, so it is handed over rather than
    // read again.
    live->ws.accept(req, ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex);
      ++live_opened;
      // Tested under the same lock as the insertion: either the destructor finds this socket in
      // `lives`, or this thread sees `stopping`.
      if (close_after_upgrade || stopping) return;  // the socket closes with `live`
      lives.push_back(live);
    }
    // Capturing locals by reference works because the handlers run inside io.run() below, before
    // this function returns.
    std::function<void()> read_next = [&] {
      live->ws.async_read(live->in, [&](beast::error_code e, std::size_t) {
        if (e) return;
        if (live->ws.got_text()) {
          std::lock_guard lock(mutex);
          live_received.push_back(beast::buffers_to_string(live->in.data()));
        }
        // A read appends to the buffer, so without this the next message would be stored with the
        // earlier ones in front of it.
        live->in.consume(live->in.size());
        read_next();
      });
    };
    // The first read must be pending before run(), which returns as soon as the context has no
    // work left.
    read_next();
    live->io.run();
    std::lock_guard lock(mutex);
    lives.remove(live);
  }

  // With the lock held.
  template <class F>
  void post_live(F f) {
    // post() returns without running `f`, so holding the lock does not wait on a socket. Each call
    // then runs on its connection's thread, the one that uses the stream.
    for (auto& live : lives) asio::post(live->io, [live, f] { f(live); });
  }

  // Exact; a trailing "*" takes any rest; a "*" inside takes one segment.
  static bool matches(const std::string& pattern, const std::string& path) {
    auto star = pattern.find('*');
    if (star == std::string::npos) return pattern == path;
    const std::string_view prefix = std::string_view(pattern).substr(0, star);
    if (!path.starts_with(prefix)) return false;
    if (star + 1 == pattern.size()) return true;
    const std::string_view suffix = std::string_view(pattern).substr(star + 1);
    if (path.size() < prefix.size() + suffix.size() + 1 || !path.ends_with(suffix)) return false;
    return std::string_view(path).substr(prefix.size(), path.size() - prefix.size() - suffix.size()).find('/') ==
           std::string_view::npos;
  }

  // Searches from the newest route back, which lets a test override an earlier one. The handler is
  // returned as a copy, to be called without the lock.
  std::optional<Handler> route(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      const auto& [m, p] = it->first;
      if (m != method) continue;
      if (matches(p, path)) return it->second;
    }
    return std::nullopt;
  }

  // Uses up one count of the first fault that applies, the exact path before "*". With times = 2
  // the first request leaves 1, the second erases the entry and the third finds no fault. A count
  // that is not above zero is left alone and lasts until cleared.
  Fault take_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    for (const std::string& key : {path, std::string("*")}) {
      auto it = faults.find(key);
      if (it == faults.end() || it->second.first == Fault::None) continue;
      Fault f = it->second.first;
      if (it->second.second > 0 && --it->second.second == 0) faults.erase(it);
      return f;
    }
    return Fault::None;
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    // Outlives the single request, as a read may already have taken in the start of the next one
    // on the connection.
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u * 1024 * 1024);
      http::read(*socket, buffer, parser, ec);
      if (ec) break;
      auto& req = parser.get();
      Request logged;
      logged.method = std::string(req.method_string());
      logged.target = std::string(req.target());
      auto q = logged.target.find('?');
      logged.path = logged.target.substr(0, q);
      logged.query = q == std::string::npos ? "" : logged.target.substr(q + 1);
      for (const auto& field : req)
        logged.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      logged.body = req.body();
      // Only the log's copy is masked; handlers and upgrade checks get `logged` with the real
      // header. "Bearer abc" is logged as "Bearer ***", any other scheme as "***".
      Request masked = logged;
      for (auto& [k, v] : masked.headers)
        if (lower_equal(k, "authorization")) v = v.rfind("Bearer ", 0) == 0 ? "Bearer ***" : "***";
      {
        std::unique_lock lock(mutex);
        // Logged before the wait, so a test can see through count() or log() that a paused request
        // has arrived.
        log.push_back(std::move(masked));
        pause_cv.wait(lock, [&] { return !paused || stopping; });
        if (stopping) return;
      }
      if (websocket::is_upgrade(req)) {
        // Empty when the path is not live. A refused upgrade falls through to the faults and
        // routes, and gets its 401 there if no route takes it.
        std::optional<std::function<bool(const Request&)>> allow;
        {
          std::lock_guard lock(mutex);
          if (auto it = live_paths.find(logged.path); it != live_paths.end()) allow = it->second;
        }
        if (allow && (*allow)(logged)) {
          serve_live(*socket, req);
          return;
        }
      }
      // The program's control routes are how a test lifts a fault: a fault
      // of every path must not answer them too.
      Fault fault = logged.path.starts_with("/control/") ? Fault::None : take_fault(logged.path);
      Reply reply;
      switch (fault) {
        case Fault::Stop: {
          // Connections that are already open go on being served; only new ones and this one end.
          stop_listening();
          beast::error_code ignored;
          socket->close(ignored);
          return;
        }
        case Fault::Hold: {
          std::unique_lock lock(mutex);
          held_cv.wait(lock, [&] { return held_released || stopping; });
          if (stopping) return;
          reply = Reply::json(200, "null");
          break;
        }
        case Fault::Cut: {
          // Promises 4000 bytes and sends 13, so the client sees the body break off in the middle.
          std::string head =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"streams\": [";
          asio::write(*socket, asio::buffer(head), ec);
          beast::error_code ignored;
          socket->shutdown(tcp::socket::shutdown_both, ignored);
          socket->close(ignored);
          return;
        }
        case Fault::NotJson: reply = {200, "<html>not json</html>", "text/html"}; break;
        case Fault::Unauthorized: reply = Reply::error(401, "session expired"); break;
        case Fault::Plain500: reply = {500, "internal trouble", "text/plain"}; break;
        case Fault::Forbidden: reply = {403, "", "text/plain"}; break;
        case Fault::NoContent: reply = {204, "", ""}; break;
        case Fault::Missing: reply = Reply::error(404, "no route " + logged.path); break;
        // One character over 10 MiB between two quotes: the body is valid JSON, so its size is the
        // only thing wrong with it.
        case Fault::Oversize: reply = Reply::json(200, "\"" + std::string(10485761, 'x') + "\""); break;
        case Fault::None: {
          auto handler = route(logged.method, logged.path);
          if (!handler && websocket::is_upgrade(req)) reply = Reply::error(401, "sign in again");
          else reply = handler ? (*handler)(logged) : Reply::error(404, "no route " + logged.path);
          break;
        }
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
      if (reply.location) res.set(http::field::location, *reply.location);
      res.keep_alive(req.keep_alive());
      res.body() = std::move(reply.body);
      // Sets Content-Length from the body, so it has to come after the body is in place.
      res.prepare_payload();
      http::write(*socket, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    // `sockets` still holds this socket, so leaving the function would not close it; the shutdown
    // is what tells the client that the connection is over.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Wakes a blocked accept and refuses further connections.
  void stop_listening() { ::shutdown(acceptor.native_handle(), SHUT_RDWR); }

  void accept_loop() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // Taken after the blocking accept, not around it. As the destructor sets `stopping` under
      // this lock, no connection is added once it has done so.
      std::lock_guard lock(mutex);
      if (ec || stopping) return;
      sockets.push_back(socket);
      connections.emplace_back([this, socket] { serve(socket); });
    }
  }
};

StandIn::StandIn(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read back after bind, since for port 0 the system has only then chosen one.
  port_ = impl_->acceptor.local_endpoint().port();
  // Started last, when the acceptor is listening and port_ is set.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

// The order matters: set the flag, shut down the sockets to end blocked reads, wake the held and
// paused requests, then join.
StandIn::~StandIn() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    beast::error_code ignored;
    impl_->stop_listening();
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ignored);
    impl_->post_live([](const std::shared_ptr<LiveSocket>& live) {
      beast::error_code ignored_too;
      live->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored_too);
      live->ws.next_layer().close(ignored_too);
    });
  }
  impl_->held_cv.notify_all();
  impl_->pause_cv.notify_all();
  // Joined before the connection threads, as it is the one that adds to their list.
  impl_->accept_thread.join();
  // Joined from a local list with the lock released, because the threads need the mutex to finish.
  std::list<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  for (auto& t : connections) t.join();
}

std::string StandIn::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandIn::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({{std::move(method), std::move(path)}, std::move(handler)});
}

void StandIn::fault(std::string path, Fault fault, int times) {
  std::lock_guard lock(impl_->mutex);
  // A new fault replaces the path's earlier one together with what was left of its count.
  if (fault == Fault::None) impl_->faults.erase(path);
  else impl_->faults[std::move(path)] = {fault, times};
}

void StandIn::release_held() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held_released = true;
  }
  impl_->held_cv.notify_all();
}

void StandIn::live(std::string path, std::function<bool(const Request&)> allow) {
  std::lock_guard lock(impl_->mutex);
  impl_->live_paths[std::move(path)] = std::move(allow);
}

// Reaches the sockets open at this moment. The queue and `writing` are touched only on each
// connection's thread, so they need no lock of their own.
void StandIn::send_live(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  impl_->post_live([text](const std::shared_ptr<LiveSocket>& live) {
    live->out.push_back(text);
    if (!live->writing) LiveSocket::write_next(live);
  });
}

void StandIn::ping_live() {
  std::lock_guard lock(impl_->mutex);
  impl_->post_live([](const std::shared_ptr<LiveSocket>& live) {
    // The handler holds `live` so that the stream exists until the ping is sent; the pong is
    // counted by the control callback.
    live->ws.async_ping({}, [live](beast::error_code) {});
  });
}

std::vector<std::string> StandIn::live_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live_received;
}

std::size_t StandIn::live_opened() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live_opened;
}

std::size_t StandIn::live_pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live_pongs;
}

void StandIn::close_after_upgrade(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->close_after_upgrade = on;
}

void StandIn::pause(bool on) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->paused = on;
  }
  impl_->pause_cv.notify_all();
}

std::vector<Request> StandIn::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void StandIn::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Compares without the query, so "/v1/browse?q=a" counts for "/v1/browse". Requests answered by a
// fault count too.
std::size_t StandIn::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& r : impl_->log) n += r.path == path;
  return n;
}

}  // namespace cv::sync::standin
