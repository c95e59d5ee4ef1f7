// The UI server's WebSocket side: a page's calls in, and its replies and
// the pushed events out, one write at a time from each session's queue.
#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cv/platform/outside_json.h"
#include "frame/ui_server_impl.h"

namespace cv::desktop {

void WsSession::push_locked(Frame f) {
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

void WsSession::push(Frame f) {
  std::lock_guard l(impl->mutex);
  push_locked(std::move(f));
}

bool WsSession::reading_paused() {
  std::lock_guard l(impl->mutex);
  return queued_bytes > kPauseReadingBytes && !closed;
}

void WsSession::end_overflowed() {
  overflow_timer = std::make_unique<asio::steady_timer>(ws.get_executor(), std::chrono::seconds(2));
  overflow_timer->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    beast::error_code ignored;
    beast::get_lowest_layer(self->ws).socket().close(ignored);
  });
}

void WsSession::write_next() {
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

void WsSession::reply(const Json& id, Reply r) {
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

}  // namespace cv::desktop
