// The server's lifetime, its accepting, each connection's HTTP requests and
// the pushed events; the WebSocket side is in ui_server_ws.cc. Beast and
// Asio stay in these two files: they compile slowly, so everything else
// reaches the server through ui_server.h.
#include "frame/ui_server.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <optional>

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "cv/platform/outside_json.h"
#include "cv/platform/thread.h"
#include "frame/ui_server_impl.h"

// GCC 12 pairs the aligned_alloc inside Asio's coroutine frame allocator
// with the frame's own operator delete, which frees it through the same
// allocator's free: a false report where serve() inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cv::desktop {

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

std::string json_text(std::string_view s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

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
  // The port lies among those the system hands out to outgoing connections:
  // one of this computer's (to the team server, say) may hold it for a
  // moment while nothing listens there. That one ends soon; a listener does
  // not, and is refused at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    impl->acceptor.bind(at, ec);
    if (ec != asio::error::address_in_use || impl->options.port == 0 || std::chrono::steady_clock::now() >= until)
      break;
    beast::error_code probe;
    tcp::socket knock(impl->io);
    knock.connect(at, probe);
    if (!probe) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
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
