// The serve tests' HTTP and WebSocket clients, the one place they compile
// Boost.Beast.
#include "serve_program.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace cv::desktop::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

HttpReply http_get(std::uint16_t port, const std::string& target, const std::string& host,
                   std::optional<std::string> origin, bool upgrade) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The 11 is HTTP/1.1. The Host header is the caller's and independent of the address connected
  // to, so a test can present a foreign one.
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  if (origin) req.set(http::field::origin, *origin);
  if (upgrade) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  }
  http::write(socket, req);
  // Shared by both reads below, since reading the header may already take in part of the body.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(false);
  http::read_header(socket, buffer, parser);
  HttpReply r;
  r.status = parser.get().result_int();
  // After a 101 the connection no longer speaks HTTP, so there is no body to wait for and r.body
  // stays empty.
  if (r.status != 101) {
    http::read(socket, buffer, parser);
    r.body = parser.get().body();
  }
  return r;
}

// Keeps the Beast types out of the header. io comes first because ws is built on it and must be
// destroyed before it.
struct Page::Socket {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
};

Page::Page(const Served& s) : socket_(std::make_unique<Socket>()) {
  auto& ws = socket_->ws;
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port));
  // Must be set before the handshake, whose request it alters. The port is captured by value
  // because the stream keeps the decorator after s may be gone.
  ws.set_option(websocket::stream_base::decorator([port = s.port](websocket::request_type& req) {
    req.set(http::field::origin, fmt::format("http://127.0.0.1:{}", port));
  }));
  // Zero lifts Beast's limit on message size, so a large reply does not end the connection.
  ws.read_message_max(0);
  ws.handshake(fmt::format("127.0.0.1:{}", s.port), "/ipc?token=" + s.token);
}

// Defaulted here, where Socket is complete, as unique_ptr needs that to delete it. A moved-from
// Page holds no socket and may only be assigned to or destroyed.
Page::Page(Page&&) noexcept = default;
Page& Page::operator=(Page&&) noexcept = default;
Page::~Page() = default;

void Page::send_text(const std::string& text) {
  // The text or binary mode persists on the stream, so each sender sets its own before writing.
  socket_->ws.text(true);
  socket_->ws.write(asio::buffer(text));
}

void Page::send_binary(const std::string& bytes) {
  socket_->ws.binary(true);
  socket_->ws.write(asio::buffer(bytes));
}

std::optional<std::string> Page::next() {
  beast::flat_buffer b;
  beast::error_code ec;
  socket_->ws.read(b, ec);
  // Any read error counts as the end, a dropped connection as well as a clean close.
  if (ec) return std::nullopt;
  return beast::buffers_to_string(b.data());
}

int Page::close_code() {
  // Reading on is what takes in the close frame; messages still queued are discarded. Without a
  // close frame the code stays 0.
  while (next()) {
  }
  return socket_->ws.reason().code;
}

}  // namespace cv::desktop::serve
