// The only translation unit of the program that includes Beast: it compiles
// slowly, so everything else reaches the server through ui_server.h.
#include "frame/ui_server.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "cv/platform/outside_json.h"
#include "cv/platform/thread.h"

namespace cv::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string make_ui_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("no random bytes for the interface token");
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<IpcCall> read_ipc_call(std::string_view text) {
  auto parsed = platform::parse_outside_json<Json>(text);
  Json& call = parsed.value;
  if (call.is_discarded() || !call.is_object()) return std::nullopt;
  auto id = call.find("id");
  auto cmd = call.find("cmd");
  auto args = call.find("args");
  if (id == call.end() || !(id->is_number_integer() || id->is_number_unsigned()) || cmd == call.end() ||
      !cmd->is_string() || (args != call.end() && !args->is_object()))
    return std::nullopt;
  IpcCall out;
  out.id = *id;
  out.too_deep = parsed.too_deep;
  if (out.too_deep) return out;
  out.cmd = cmd->get<std::string>();
  if (args != call.end()) out.args = std::move(*args);
  return out;
}

namespace {

struct Frame {
  enum class Kind { Text, Binary, Close } kind = Kind::Text;
  std::string data;
  websocket::close_code code = websocket::close_code::normal;
};

std::string json_text(std::string_view s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Pages, agents, git and the store share one descriptor table: the soft
// limit goes up to the hard one.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool tokens_equal(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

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
  void push_locked(Frame f) {
    if (closed) return;
    if (f.kind == Frame::Kind::Close) closed = true;
    queued_bytes += f.data.size();
    if (queued_bytes > kMaxQueuedBytes) {
      // A page that takes nothing is cut off before it holds the program's
      // memory: nothing more is queued for it.
      queue.clear();
      queued_bytes = 0;
      closed = true;
      f = Frame{Frame::Kind::Close, {}, websocket::close_code::policy_error};
      asio::post(ws.get_executor(), [self = shared_from_this()] { self->end_overflowed(); });
    }
    queue.push_back(std::move(f));
    if (!writing) {
      writing = true;
      asio::post(ws.get_executor(), [self = shared_from_this()] { self->write_next(); });
    }
  }
  void push(Frame f) {
    std::lock_guard l(impl->mutex);
    push_locked(std::move(f));
  }

  bool reading_paused() {
    std::lock_guard l(impl->mutex);
    return queued_bytes > kPauseReadingBytes && !closed;
  }

  // The close frame waits behind a write the page may never take: after a
  // grace the socket itself is closed.
  void end_overflowed() {
    overflow_timer = std::make_unique<asio::steady_timer>(ws.get_executor(), std::chrono::seconds(2));
    overflow_timer->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws).socket().close(ignored);
    });
  }

  void write_next() {
    {
      std::lock_guard l(impl->mutex);
      if (queue.empty()) {
        writing = false;
        return;
      }
      current = std::move(queue.front());
      queue.pop_front();
    }
    auto self = shared_from_this();
    if (current.kind == Frame::Kind::Close) {
      ws.async_close(websocket::close_reason(current.code), [self](beast::error_code) {
        std::lock_guard l(self->impl->mutex);
        self->writing = false;
        self->queue.clear();
      });
      return;
    }
    ws.binary(current.kind == Frame::Kind::Binary);
    ws.async_write(asio::buffer(current.data), [self](beast::error_code ec, std::size_t) {
      std::lock_guard l(self->impl->mutex);
      if (ec) {
        self->closed = true;
        self->writing = false;
        self->queue.clear();
        self->queued_bytes = 0;
        return;
      }
      self->queued_bytes -= std::min(self->queued_bytes, self->current.data.size());
      self->current.data.clear();
      asio::post(self->ws.get_executor(), [self] { self->write_next(); });
    });
  }

  void reply(const Json& id, Reply r) {
    Frame f;
    switch (r.kind) {
      case Reply::Kind::Json:
        f.data = fmt::format("{{\"id\":{},\"ok\":{}}}", id.dump(), r.body);
        break;
      case Reply::Kind::Error:
        f.data = fmt::format("{{\"id\":{},\"err\":{}}}", id.dump(), json_text(r.body));
        break;
      case Reply::Kind::Bytes: {
        f.kind = Frame::Kind::Binary;
        std::uint64_t n = id.is_number_unsigned() ? id.get<std::uint64_t>()
                                                  : static_cast<std::uint64_t>(id.get<std::int64_t>());
        for (int i = 0; i < 8; ++i) f.data += static_cast<char>((n >> (8 * i)) & 0xFF);
        f.data += r.body;
        break;
      }
    }
    push(std::move(f));
  }
};

asio::awaitable<void> UiServer::Impl::accept_loop() {
  // No accept error ends the loop: a full descriptor table (EMFILE, ENFILE)
  // passes once connections close, and the interface must answer again.
  asio::steady_timer pause(io);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      // Full: a connection that showed no token makes room, the oldest
      // first. When every place holds a page, the new one is told so.
      if (open_connections >= kMaxConnections && !free_oldest_tokenless()) {
        if (refused_connections < kMaxRefused) {
          ++refused_connections;
          asio::co_spawn(io, serve(std::move(socket), true), asio::detached);
          continue;
        }
        beast::error_code ignored;
        socket.close(ignored);
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      ++open_connections;
      asio::co_spawn(io, serve(std::move(socket), false), asio::detached);
      continue;
    }
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && !told_descriptors) {
      told_descriptors = true;
      std::fprintf(stderr, "corvane: the interface cannot take more connections (%s); it tries again\n",
                   ec.message().c_str());
    }
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> UiServer::Impl::serve(tcp::socket socket, bool refused) {
  beast::tcp_stream stream(std::move(socket));
  bool listed = !refused;
  if (listed) tokenless.push_back(Tokenless{&stream, &listed, &refused});
  auto unlist = [this, &listed] {
    if (!listed) return;
    listed = false;
    std::erase_if(tokenless, [&](const Tokenless& t) { return t.listed == &listed; });
  };
  // Runs last, however the connection ends: it gives back the place it holds.
  struct Unlist {
    std::function<void()> run;
    ~Unlist() { run(); }
  } counted{[this, &refused] { --(refused ? refused_connections : open_connections); }}, unlisted{unlist};
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    stream.expires_after(kRequestLimit);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    http::request<http::string_body> req = parser.release();

    auto respond = [&](http::status status, std::string body, std::string_view type,
                       bool html) -> http::response<http::string_body> {
      http::response<http::string_body> res{status, req.version()};
      res.set(http::field::content_type, type);
      res.set("X-Content-Type-Options", "nosniff");
      if (html) {
        res.set("Content-Security-Policy", policy);
        res.set(http::field::cache_control, "no-cache");
      }
      res.keep_alive(req.keep_alive());
      res.body() = std::move(body);
      res.prepare_payload();
      return res;
    };
    auto send = [&](http::response<http::string_body> res) -> asio::awaitable<bool> {
      bool keep = res.keep_alive();
      if (req.method() == http::verb::head) {
        http::response<http::empty_body> head{res.result(), res.version()};
        for (const auto& f : res.base()) head.set(f.name_string(), f.value());
        co_await http::async_write(stream, head, asio::use_awaitable);
      } else {
        co_await http::async_write(stream, res, asio::use_awaitable);
      }
      co_return keep;
    };

    auto origin = req.find(http::field::origin);
    if (!host_ok(req[http::field::host]) || (origin != req.end() && !origin_ok(origin->value()))) {
      if (!co_await send(respond(http::status::forbidden, "forbidden\n", "text/plain", false))) break;
      continue;
    }
    if (refused) {
      // The page reads why from a plain request to the same address, as a
      // browser shows nothing of a refused WebSocket handshake.
      auto res = respond(http::status::service_unavailable, std::string(kFullText), "text/plain", false);
      res.set(http::field::retry_after, "5");
      res.keep_alive(false);
      (void)co_await send(std::move(res));
      break;
    }
    auto target = boost::urls::parse_origin_form(req.target());
    if (!target) {
      if (!co_await send(respond(http::status::bad_request, "bad request\n", "text/plain", false))) break;
      continue;
    }
    std::string path = target->path();
    if (path == "/ipc") {
      std::string token;
      auto params = target->params();
      auto it = params.find("token");
      if (it != params.end() && (*it).has_value) token = (*it).value;
      if (!tokens_equal(token, options.token)) {
        if (!co_await send(respond(http::status::forbidden, "forbidden\n", "text/plain", false))) break;
        continue;
      }
      if (!websocket::is_upgrade(req)) {
        if (!co_await send(respond(http::status::upgrade_required, "upgrade required\n", "text/plain",
                                   false)))
          break;
        continue;
      }
      // The page's own connection: it keeps its place for as long as it is open.
      unlist();
      stream.expires_never();
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      co_await run_ipc(std::move(ws), std::move(req));
      co_return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = respond(http::status::method_not_allowed, "method not allowed\n", "text/plain", false);
      res.set(http::field::allow, "GET, HEAD");
      if (!co_await send(std::move(res))) break;
      continue;
    }
    if (options.files) {
      if (auto file = options.files(path)) {
        // Not the page: nothing in it may run, even opened on its own.
        auto res = respond(http::status::ok, std::move(file->body), file->content_type, false);
        res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
        res.set(http::field::cache_control, "no-cache");
        if (!co_await send(std::move(res))) break;
        continue;
      }
    }
    std::optional<Asset> asset = options.assets->load(path);
    if (!asset) {
      if (!co_await send(respond(http::status::not_found, "not found\n", "text/plain", false))) break;
      continue;
    }
    bool html = asset->path.ends_with(".html");
    if (!co_await send(respond(http::status::ok, std::move(asset->body), asset->content_type, html))) break;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> UiServer::Impl::run_ipc(websocket::stream<beast::tcp_stream> ws,
                                              http::request<http::string_body> req) {
  // A page may sit idle for hours: pings keep its connection open while the
  // peer answers, and find it gone when it does not.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(kMaxMessageBytes);
  co_await ws.async_accept(req, asio::use_awaitable);
  auto session = std::make_shared<WsSession>(this, std::move(ws));
  {
    std::lock_guard l(mutex);
    std::erase_if(sessions, [](const auto& w) { return w.expired(); });
    sessions.push_back(session);
  }
  auto bad_frame = [&] { session->push(Frame{Frame::Kind::Close, {}, websocket::close_code::bad_payload}); };
  beast::flat_buffer buffer;
  asio::steady_timer paused(io);
  for (;;) {
    buffer.clear();
    // A page that sends without reading waits until its replies drain.
    while (session->reading_paused()) {
      paused.expires_after(std::chrono::milliseconds(5));
      co_await paused.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    auto [ec, n] = co_await session->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) break;  // closed, or too big (the stream itself closes with 1009)
    if (!session->ws.got_text()) {
      bad_frame();
      break;
    }
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    auto call = read_ipc_call(text);
    if (!call) {
      bad_frame();
      break;
    }
    Json call_id = call->id;
    if (call->too_deep) {
      // Refused before any command sees it: nothing changes.
      session->reply(call_id, Reply::error(fmt::format("the call nests deeper than {} levels",
                                                       platform::kMaxJsonDepth)));
      continue;
    }
    std::weak_ptr<WsSession> weak = session;
    Responder reply([weak, call_id](Reply r) {
      if (auto s = weak.lock()) s->reply(call_id, std::move(r));
    });
    try {
      calls(call->cmd, std::move(call->args), std::move(reply));
    } catch (...) {
      report_panic(panic_info(std::current_exception()));
    }
  }
  // Keep the session alive until its writer is done with it.
  for (;;) {
    {
      std::lock_guard l(mutex);
      if (!session->writing) {
        session->closed = true;
        break;
      }
    }
    asio::steady_timer t(io, std::chrono::milliseconds(10));
    co_await t.async_wait(asio::use_awaitable);
  }
}

UiServer::UiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UiServer::~UiServer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<UiServer>, std::string> UiServer::start(Options options, CallHandler calls) {
  raise_descriptor_limit();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->calls = std::move(calls);
  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
  auto fail = [&](std::string_view what) {
    return err(fmt::format("cannot {} 127.0.0.1:{} for the interface: {}", what, impl->options.port,
                           ec.message()));
  };
  impl->acceptor.open(at.protocol(), ec);
  if (ec) return fail("open");
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl->acceptor.bind(at, ec);
  if (ec) return fail("listen on");
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen on");
  impl->port = impl->acceptor.local_endpoint().port();
  impl->policy = impl->options.policy ? impl->options.policy(impl->port) : std::string();
  Impl* raw = impl.get();
  asio::co_spawn(raw->io, raw->accept_loop(), [](std::exception_ptr) {});
  raw->thread = platform::start_thread("ui-server", [raw] { raw->io.run(); });
  return std::unique_ptr<UiServer>(new UiServer(std::move(impl)));
}

std::uint16_t UiServer::port() const { return impl_->port; }

void UiServer::emit(std::string_view event, const Json& payload) {
  Frame f;
  f.data = fmt::format("{{\"event\":{},\"payload\":{}}}", json_text(event),
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::lock_guard l(impl_->mutex);
  for (const auto& w : impl_->sessions) {
    if (auto s = w.lock()) s->push_locked(f);
  }
}

std::size_t UiServer::connections() const {
  std::lock_guard l(impl_->mutex);
  std::size_t n = 0;
  for (const auto& w : impl_->sessions) {
    if (auto s = w.lock(); s && !s->closed) ++n;
  }
  return n;
}

}  // namespace cv::desktop
