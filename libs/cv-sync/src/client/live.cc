// The live WebSocket on Boost.Beast. Every operation is asynchronous on a
// context of the connection's own, run by the calling thread up to a
// deadline: so opening has a time limit, and a read that outlasts the read
// limit stays pending (to complete in a later read) while a subscribe is
// written beside it. Beast answers pings and the server's close itself.
#include "cv/sync/live.h"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "cv/sync/client.h"
#include "cv/sync/http.h"

namespace cv::sync {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Name resolution, TCP, TLS and the upgrade together.
constexpr std::chrono::seconds kOpenLimit{10};
constexpr std::chrono::seconds kSendLimit{10};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Target {
  bool secure = false;
  std::string host;       // without brackets
  std::string port;       // the scheme's default when the address has none
  std::string host_port;  // as the Host header gives it
  std::string path;       // path and query
};

// A ws or wss address; http and https count as their WebSocket schemes, as
// a redirect may name them so.
std::optional<Target> parse_target(std::string_view url) {
  auto u = urls::parse_uri(url);
  if (!u) return std::nullopt;
  const std::string scheme = lower(u->scheme());
  Target t;
  if (scheme == "wss" || scheme == "https") t.secure = true;
  else if (scheme != "ws" && scheme != "http") return std::nullopt;
  t.host = u->host_address();
  if (t.host.empty()) return std::nullopt;
  t.port = u->has_port() && !u->port().empty() ? std::string(u->port()) : t.secure ? "443" : "80";
  t.host_port = u->encoded_host_and_port();
  t.path = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
  if (u->has_query()) t.path += "?" + std::string(u->encoded_query());
  return t;
}

bool same_origin(const Target& a, const Target& b) {
  return a.secure == b.secure && lower(a.host) == lower(b.host) && a.port == b.port;
}

// The roots of the system's store, loaded once for the process.
ssl::context& tls_context() {
  static ssl::context* context = [] {
    auto* c = new ssl::context(ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    return c;
  }();
  return *context;
}

// Runs the context until `done` or the deadline; whether `done`.
bool run_until(asio::io_context& io, const bool& done, Clock::time_point deadline) {
  io.restart();
  while (!done)
    if (io.run_one_until(deadline) == 0) break;
  return done;
}

template <class Stream>
class Socket final : public LiveConnection {
 public:
  explicit Socket(std::chrono::milliseconds read_limit) : read_limit_(read_limit) {}

  // The error of a failed opening; `reply` holds the answer to a refused upgrade.
  beast::error_code open(const Target& t, const std::string& token, websocket::response_type& reply) {
    const auto deadline = Clock::now() + kOpenLimit;
    bool done = false;
    beast::error_code ec;
    tcp::resolver resolver(io_);
    tcp::resolver::results_type found;
    resolver.async_resolve(t.host, t.port, [&](beast::error_code e, tcp::resolver::results_type r) {
      ec = e;
      found = std::move(r);
      done = true;
    });
    if (!run_until(io_, done, deadline)) return asio::error::timed_out;
    if (ec) return ec;
    done = false;
    asio::async_connect(beast::get_lowest_layer(ws_), found, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done, deadline)) return asio::error::timed_out;
    if (ec) return ec;
    if constexpr (kSecure) {
      SSL* native = ws_.next_layer().native_handle();
      beast::error_code not_ip;
      asio::ip::make_address(t.host, not_ip);
      // SNI and the name check are not done by Beast or asio themselves.
      if (not_ip) {
        if (!SSL_set_tlsext_host_name(native, t.host.c_str()) || !SSL_set1_host(native, t.host.c_str()))
          return asio::error::invalid_argument;
      } else if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), t.host.c_str())) {
        return asio::error::invalid_argument;
      }
      done = false;
      ws_.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
      });
      if (!run_until(io_, done, deadline)) return asio::error::timed_out;
      if (ec) return ec;
    }
    ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      req.set(http::field::authorization, "Bearer " + token);
    }));
    done = false;
    ws_.async_handshake(reply, t.host_port, t.path, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done, deadline)) return asio::error::timed_out;
    return ec;
  }

  bool send(std::string_view text) override {
    out_.assign(text);
    bool done = false;
    beast::error_code ec;
    ws_.text(true);
    ws_.async_write(asio::buffer(out_), [&done, &ec](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // A write that does not finish leaves the connection to be dropped.
    return run_until(io_, done, Clock::now() + kSendLimit) && !ec;
  }

  LiveRead read() override {
    if (!reading_) {
      reading_ = true;
      ws_.async_read(in_, [this](beast::error_code e, std::size_t) {
        read_ec_ = e;
        read_done_ = true;
      });
    }
    if (!run_until(io_, read_done_, Clock::now() + read_limit_)) return {};
    reading_ = read_done_ = false;
    if (read_ec_) return {LiveRead::Kind::Gone, {}};
    LiveRead r;
    if (ws_.got_text()) r = {LiveRead::Kind::Text, beast::buffers_to_string(in_.data())};
    in_.consume(in_.size());
    return r;
  }

 private:
  static constexpr bool kSecure = !std::is_same_v<Stream, tcp::socket>;
  static websocket::stream<Stream> make(asio::io_context& io) {
    if constexpr (kSecure) return websocket::stream<Stream>(io, tls_context());
    else return websocket::stream<Stream>(io);
  }

  std::chrono::milliseconds read_limit_;
  asio::io_context io_;  // first: outlives the stream and its pending handlers
  websocket::stream<Stream> ws_{make(io_)};
  beast::flat_buffer in_;
  std::string out_;
  bool reading_ = false;
  bool read_done_ = false;
  beast::error_code read_ec_;
};

template <class Stream>
Result<std::unique_ptr<LiveConnection>, std::string> open_one(const Target& t, const std::string& token,
                                                              std::chrono::milliseconds read_limit,
                                                              websocket::response_type& reply) {
  auto socket = std::make_unique<Socket<Stream>>(read_limit);
  if (auto ec = socket->open(t, token, reply)) {
    if (ec == websocket::error::upgrade_declined)
      return cv::err("the live connection was refused: HTTP " + std::to_string(reply.result_int()));
    return cv::err("the live connection failed: " + ec.message());
  }
  return std::unique_ptr<LiveConnection>(std::move(socket));
}

class BeastConnector final : public LiveConnector {
 public:
  explicit BeastConnector(std::chrono::milliseconds read_limit) : read_limit_(read_limit) {}

  Result<std::unique_ptr<LiveConnection>, std::string> open(const std::string& url, const std::string& token) override {
    std::string current = url;
    auto t = parse_target(current);
    if (!t) return cv::err(std::string("the live address is not a WebSocket address"));
    if (!t->secure && !loopback_host(t->host))
      return cv::err(std::string("a plain live connection goes only to this computer"));
    for (int redirects = 0;; ++redirects) {
      websocket::response_type reply;
      auto opened = t->secure ? open_one<ssl::stream<tcp::socket>>(*t, token, read_limit_, reply)
                              : open_one<tcp::socket>(*t, token, read_limit_, reply);
      if (opened || reply.result_int() / 100 != 3) return opened;
      if (redirects == kLiveRedirects) return cv::err(std::string("the live connection was redirected too often"));
      auto location = reply.find(http::field::location);
      if (location == reply.end() || location->value().empty())
        return cv::err(std::string("the live connection was redirected without a Location"));
      auto base = urls::parse_uri(current);
      auto ref = urls::parse_uri_reference(location->value());
      urls::url next;
      if (!base || !ref || !urls::resolve(*base, *ref, next))
        return cv::err(std::string("the live connection was redirected to no address"));
      auto hop = parse_target(next.buffer());
      // Only to the same server, by the same kind of connection: the token
      // goes along in the bearer and the query.
      if (!hop || !same_origin(*t, *hop))
        return cv::err(std::string("the live connection was redirected to another server"));
      current = std::string(next.buffer());
      t = std::move(hop);
    }
  }

 private:
  std::chrono::milliseconds read_limit_;
};

}  // namespace

std::string live_url(std::string_view server_url, std::string_view token) {
  std::string base(server_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (auto at = base.find("http"); at != std::string::npos) base.replace(at, 4, "ws");
  return base + "/v1/live?token=" + percent_encode(token);
}

std::shared_ptr<LiveConnector> live_connector(std::chrono::milliseconds read_limit) {
  return std::make_shared<BeastConnector>(read_limit);
}

}  // namespace cv::sync
