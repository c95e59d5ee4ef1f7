// The live WebSocket on Boost.Beast, over a plain or a TLS stream. Every
// operation is asynchronous on a context of the connection's own, run by the
// calling thread up to a deadline: so opening has a time limit, and a read
// that outlasts the read limit stays pending (to complete in a later read)
// while a subscribe is written beside it. Beast answers pings and the
// server's close itself. Included by the two halves only (live_plain.cc,
// live_tls.cc), each instantiating it for its own stream.
#pragma once

#include <optional>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "live_open.h"

namespace cv::sync::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The roots of the system's store, loaded once for the process (live_tls.cc).
ssl::context& tls_context();

// Runs the context until `done` or the deadline; whether `done`.
inline bool run_until(asio::io_context& io, const bool& done, Clock::time_point deadline) {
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
Opening open_one(const Target& t, const std::string& token, std::chrono::milliseconds read_limit) {
  websocket::response_type reply;
  auto socket = std::make_unique<Socket<Stream>>(read_limit);
  auto ec = socket->open(t, token, reply);
  const int status = static_cast<int>(reply.result_int());
  auto location = reply.find(http::field::location);
  std::string where = location == reply.end() ? std::string() : std::string(location->value());
  if (ec) {
    std::string error = ec == websocket::error::upgrade_declined
                            ? "the live connection was refused: HTTP " + std::to_string(reply.result_int())
                            : "the live connection failed: " + ec.message();
    return {cv::err(std::move(error)), status, std::move(where)};
  }
  return {std::unique_ptr<LiveConnection>(std::move(socket)), status, std::move(where)};
}

}  // namespace cv::sync::live
