#include "cv/agent/rpc.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "cv/platform/outside_json.h"
#include "cv/platform/thread.h"
#include "json_read.h"
#include "cv/agent/text.h"

namespace cv::agent {

using nlohmann::json;

// Named rather than file-local: `Rpc::State` holds these, and a type with
// external linkage should not hold file-local ones.
namespace rpc_calls {

// The one-shot hand-over between the reader thread and one waiting call:
// either a reply arrives, or the entry is discarded, which wakes the caller
// with no reply.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::optional<RpcReply> reply;
  bool done = false;

  void finish(std::optional<RpcReply> r) {
    {
      std::lock_guard lock(m);
      if (done) return;
      reply = std::move(r);
      done = true;
    }
    cv.notify_all();
  }
  std::optional<RpcReply> wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return std::move(reply);
  }
  // False when the deadline passed first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m);
    return cv.wait_until(lock, deadline, [&] { return done; });
  }
};

struct PendingCall {
  std::shared_ptr<Channel> channel;
  ReplyHook hook;
  PendingCall(std::shared_ptr<Channel> c, ReplyHook h) : channel(std::move(c)), hook(std::move(h)) {}
  PendingCall(PendingCall&&) = default;
  PendingCall& operator=(PendingCall&&) = default;
  ~PendingCall() {
    if (channel) channel->finish(std::nullopt);
  }
};

}  // namespace rpc_calls

namespace {

using rpc_calls::Channel;
using rpc_calls::PendingCall;

constexpr const char* kReaderThread = "acp-reader";
constexpr const char* kRequestThread = "acp-request";
constexpr const char* kPostThread = "acp-post";
// JSON-RPC's "invalid request": a message nested past the reader's limit.
constexpr std::int64_t kInvalidRequest = -32600;

std::string too_deep_text() {
  return fmt::format("the message nests deeper than {} levels", platform::kMaxJsonDepth);
}

}  // namespace

struct Rpc::State {
  std::mutex writer_lock;  // "writer lock"
  std::unique_ptr<ByteWriter> writer;
  std::mutex pending_lock;  // "pending lock"
  std::unordered_map<std::uint64_t, PendingCall> pending;
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<bool> closed{false};
  std::atomic<int> serving{0};
  std::mutex reason_lock;
  std::optional<std::string> reason;
  std::mutex reader_lock;  // "reader lock"
  std::thread reader_thread;
  std::weak_ptr<ByteReader> reader;

  // The reader thread holds the state: it may be the one that lets it go.
  ~State() { join_reader(); }

  void join_reader() {
    std::thread t;
    {
      std::lock_guard lock(reader_lock);
      t = std::move(reader_thread);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // it ends with this call
    } else {
      t.join();
    }
  }

  Result<void, AgentError> send(const json& message) {
    std::lock_guard lock(writer_lock);
    return write_locked(message);
  }

  // Call with writer_lock held.
  Result<void, AgentError> write_locked(const json& message) {
    // Once the agent's output has ended the connection is over, even while
    // the dying process still holds its input open and a write would land.
    if (!writer || closed.load()) return cv::err(AgentError::closed());
    std::string line;
    try {
      line = message.dump();
    } catch (const json::exception& e) {
      return cv::err(AgentError::protocol(e.what()));
    }
    line.push_back('\n');
    if (!writer->write_all(line) || !writer->flush()) {
      // An agent that stopped reading its input (or closed it) can take no
      // more messages: the connection ends, so nothing waits on it.
      if (writer->timed_out()) {
        std::lock_guard r(reason_lock);
        if (!reason) reason = "the agent stopped reading its input; the connection was closed";
      }
      close();
      return cv::err(AgentError::closed());
    }
    return Ok{};
  }

  void discard_pending() {
    std::unordered_map<std::uint64_t, PendingCall> gone;
    {
      std::lock_guard lock(pending_lock);
      gone.swap(pending);
    }
    // Destroying the entries wakes their callers with no reply.
  }

  void close() {
    closed.store(true);
    discard_pending();
  }
};

namespace {

using State = Rpc::State;

// The "error" member of a response read as an RpcError: unusable codes read
// as -32603, a missing message as "error", and a "data" detail (its own
// message when it holds JSON) is added after ": ".
RpcError read_error(const json& e) {
  RpcError r{-32603, "error"};
  if (!e.is_object()) return r;
  if (auto c = e.find("code"); c != e.end())
    if (auto v = json_read::as_i64(*c)) r.code = *v;
  if (auto m = e.find("message"); m != e.end() && m->is_string()) r.message = m->get<std::string>();
  std::optional<std::string> candidate;
  if (auto d = e.find("data"); d != e.end()) {
    if (d->is_string()) {
      candidate = d->get<std::string>();
    } else if (d->is_object()) {
      if (auto dm = d->find("message"); dm != d->end() && dm->is_string())
        candidate = dm->get<std::string>();
    }
  }
  if (!candidate) return r;
  std::string trimmed(text::trim_unicode(*candidate));
  if (trimmed.empty() || trimmed == r.message) return r;
  std::string detail = trimmed;
  json parsed = platform::parse_outside_json(trimmed).value;
  if (!parsed.is_discarded()) {
    static const json::json_pointer kInner("/error/message");
    const json* found = nullptr;
    if (parsed.is_object() && parsed.contains(kInner)) {
      found = &parsed.at(kInner);
    } else if (parsed.is_object() && parsed.contains("message")) {
      found = &parsed["message"];
    }
    if (found && found->is_string()) detail = found->get<std::string>();
  }
  r.message += ": " + detail;
  return r;
}

json response_for(const json& id, Result<json, RpcError> outcome) {
  if (outcome) return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(*outcome)}};
  const RpcError& e = outcome.error();
  return {{"error", {{"code", e.code}, {"message", e.message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

void serve_request(const std::shared_ptr<State>& s, const std::shared_ptr<Incoming>& handler,
                   std::string method, json params, json id) {
  Result<json, RpcError> outcome = cv::err(RpcError{-32603, "the request failed"});
  try {
    outcome = handler->request(method, std::move(params));
  } catch (const std::exception& e) {
    outcome = cv::err(RpcError{-32603, e.what()});
  }
  (void)s->send(response_for(id, std::move(outcome)));
}

void dispatch(const std::shared_ptr<State>& s, const std::shared_ptr<Incoming>& handler, json msg) {
  if (!msg.is_object()) return;
  std::optional<std::string> method;
  if (auto m = msg.find("method"); m != msg.end() && m->is_string()) method = m->get<std::string>();
  json id;
  if (auto i = msg.find("id"); i != msg.end()) id = *i;
  json params;
  if (auto p = msg.find("params"); p != msg.end()) params = std::move(*p);

  if (method && id.is_null()) {
    try {
      handler->notification(*method, std::move(params));
    } catch (const std::exception&) {
      // A failing handler loses that one notification, not the connection.
    }
    return;
  }
  if (method) {
    if (s->serving.fetch_add(1) >= Rpc::kMaxConcurrentRequests) {
      s->serving.fetch_sub(1);
      (void)s->send(response_for(id, cv::err(RpcError{-32603, "too many requests at once"})));
      return;
    }
    try {
      std::thread t = platform::start_thread(
          kRequestThread, [s, handler, m = std::move(*method), p = std::move(params), id]() mutable {
            serve_request(s, handler, std::move(m), std::move(p), id);
            s->serving.fetch_sub(1);
          });
      t.detach();
    } catch (const std::system_error& e) {
      s->serving.fetch_sub(1);
      (void)s->send(response_for(
          id, cv::err(RpcError{-32603, std::string("cannot serve the request: ") + e.what()})));
    }
    return;
  }
  auto rid = json_read::as_u64(id);
  if (!rid) return;
  RpcReply reply;
  if (auto e = msg.find("error"); e != msg.end()) {
    reply.emplace<RpcError>(read_error(*e));
  } else if (auto r = msg.find("result"); r != msg.end()) {
    reply.emplace<json>(std::move(*r));
  }
  std::optional<PendingCall> entry;
  {
    std::lock_guard lock(s->pending_lock);
    auto node = s->pending.extract(*rid);
    if (!node) return;
    entry.emplace(std::move(node.mapped()));
  }
  if (entry->hook) {
    try {
      entry->hook(reply);
    } catch (const std::exception&) {
    }
    entry->hook = nullptr;
  }
  entry->channel->finish(std::move(reply));
}

// A message that cannot be taken as it is (nested past the limit, or with
// text that is not valid) is refused as that one message: a request is
// answered with an error, an answer to one of our calls fails that call, a
// notification is dropped. The connection goes on.
void refuse_message(const std::shared_ptr<State>& s, const std::shared_ptr<Incoming>& handler, json msg,
                    const std::string& why) {
  if (!msg.is_object()) return;
  auto m = msg.find("method");
  auto i = msg.find("id");
  bool has_id = i != msg.end() && !i->is_null();
  if (m != msg.end() && m->is_string()) {
    if (has_id) {
      (void)s->send(response_for(*i, cv::err(RpcError{kInvalidRequest, why})));
    } else {
      std::fprintf(stderr, "corvane: dropped the agent's %s notification: %s\n",
                   text::lossy_utf8(m->get<std::string>()).c_str(), why.c_str());
    }
    return;
  }
  if (!has_id) return;
  msg.erase("result");
  msg["error"] = {{"code", kInvalidRequest}, {"message", why}};
  dispatch(s, handler, std::move(msg));
}

// The four hex digits of a \u escape at `at`, as a code unit.
std::optional<unsigned> hex_unit(std::string_view line, std::size_t at) {
  if (at + 4 > line.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = line[k];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

// A line whose strings do not decode (a lone surrogate, an unknown or cut
// escape, a control character not escaped), with each such part replaced by
// U+FFFD, and what the first of them was; none when the strings hold none.
// Only the mended line's method and id are used: its text is never served.
struct Mended {
  std::string line;
  std::string fault;
};
std::optional<Mended> mend_strings(std::string_view line) {
  Mended out;
  out.line.reserve(line.size());
  auto replace = [&](std::string what) {
    if (out.fault.empty()) out.fault = std::move(what);
    out.line += "\\ufffd";
  };
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!in_string || c == '"') {
      in_string = in_string != (c == '"');
      out.line += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      replace(fmt::format("a control character (U+{:04X}) that is not escaped", static_cast<unsigned>(c)));
    } else if (c != '\\' || i + 1 == line.size()) {
      out.line += c;
    } else if (const char e = line[i + 1]; std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
      out.line.append(line.substr(i, 2));
      ++i;
    } else if (e != 'u') {
      replace(static_cast<unsigned char>(e) < 0x80 ? fmt::format("an unknown escape (\\{})", e)
                                                   : std::string("an unknown escape"));
      ++i;
    } else if (auto unit = hex_unit(line, i + 2); !unit) {
      replace("an escape \\u without four hex digits");
      ++i;
    } else if (const auto low = line.substr(i + 6, 2) == "\\u" ? hex_unit(line, i + 8).value_or(0) : 0;
               *unit >= 0xD800 && *unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      out.line.append(line.substr(i, 12));  // a whole surrogate pair
      i += 11;
    } else if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      replace(fmt::format("a lone surrogate ({})", line.substr(i, 6)));
      i += 5;
    } else {
      out.line.append(line.substr(i, 6));
      i += 5;
    }
  }
  if (out.fault.empty()) return std::nullopt;
  return out;
}

// A line that does not parse because of its strings is refused as that one
// message, saying why; any other line that does not parse is skipped.
void refuse_invalid_text(const std::shared_ptr<State>& s, const std::shared_ptr<Incoming>& handler,
                         std::string_view line) {
  auto mended = mend_strings(line);
  if (!mended) return;
  auto parsed = platform::parse_outside_json(mended->line);
  if (parsed.value.is_discarded()) return;
  refuse_message(s, handler, std::move(parsed.value), "the text is not valid: it holds " + mended->fault);
}

void read_loop(std::shared_ptr<State> s, std::shared_ptr<ByteReader> reader,
               std::shared_ptr<Incoming> handler) {
  {
    LineReader lines(*reader, Rpc::kMaxLineBytes);
    std::string line;
    for (;;) {
      LineStatus st = lines.read_line(line);
      if (st == LineStatus::TooLong) {
        std::lock_guard lock(s->reason_lock);
        s->reason = fmt::format("the agent sent a message longer than {} MiB; the connection was closed",
                                Rpc::kMaxLineBytes >> 20);
        break;
      }
      if (st != LineStatus::Line) break;
      if (!is_utf8(line)) {
        // Output that is not UTF-8 ends the connection, but a request in it
        // is still answered, so that the agent waits on nothing.
        refuse_message(s, handler, platform::parse_outside_json(text::lossy_utf8(line)).value,
                       "the text is not valid: it holds bytes that are not UTF-8");
        break;
      }
      if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
      auto parsed = platform::parse_outside_json(line);
      if (parsed.value.is_discarded()) {
        refuse_invalid_text(s, handler, line);
        continue;
      }
      if (parsed.too_deep) {
        refuse_message(s, handler, std::move(parsed.value), too_deep_text());
        continue;
      }
      dispatch(s, handler, std::move(parsed.value));
    }
  }
  reader.reset();
  s->close();
}

Result<void, AgentError> start_peer(std::unique_ptr<ByteReader> reader,
                                   std::unique_ptr<ByteWriter> writer,
                                   std::shared_ptr<Incoming> handler,
                                   std::shared_ptr<State> state) {
  state->writer = std::move(writer);
  std::shared_ptr<ByteReader> shared_reader(std::move(reader));
  state->reader = shared_reader;
  try {
    std::lock_guard lock(state->reader_lock);
    state->reader_thread = platform::start_thread(kReaderThread, [state, shared_reader, handler] {
      read_loop(state, shared_reader, handler);
    });
  } catch (const std::system_error& e) {
    return cv::err(AgentError::spawn(std::string("spawn ACP reader thread: ") + e.what()));
  }
  return Ok{};
}

}  // namespace

Result<Rpc, AgentError> Rpc::start(std::unique_ptr<ByteReader> reader,
                                   std::unique_ptr<ByteWriter> writer,
                                   std::shared_ptr<Incoming> handler) {
  auto state = std::make_shared<State>();
  CV_TRY(start_peer(std::move(reader), std::move(writer), std::move(handler), state));
  return Rpc(state);
}

Result<Rpc, AgentError> Rpc::start_on_pipe(pipe::PipeReader reader, pipe::PipeWriter writer,
                                           std::shared_ptr<Incoming> handler) {
  return start(std::make_unique<pipe::PipeReader>(std::move(reader)),
               std::make_unique<pipe::PipeWriter>(std::move(writer)), std::move(handler));
}

Result<json, AgentError> Rpc::call(std::string_view method, json params, ReplyHook hook,
                                   std::optional<std::chrono::milliseconds> limit, const SentHook& sent) const {
  std::uint64_t id = s_->next_id.fetch_add(1);
  auto channel = std::make_shared<Channel>();
  {
    std::lock_guard lock(s_->pending_lock);
    s_->pending.emplace(id, PendingCall(channel, std::move(hook)));
  }
  // True when the call was still waiting: no answer will reach it now.
  auto forget = [&] {
    std::lock_guard lock(s_->pending_lock);
    auto node = s_->pending.extract(id);
    if (node) node.mapped().channel.reset();  // nobody waits on it: no wake-up needed
    return !node.empty();
  };
  if (s_->closed.load()) {
    forget();
    return cv::err(AgentError::closed());
  }
  json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (auto written = s_->send(request); !written) {
    forget();
    return cv::err(std::move(written).error());
  }
  if (sent) sent();
  // An answer taken by the reader between the deadline and forget() is
  // about to be handed over: the wait below is short.
  if (limit && !channel->wait_until(std::chrono::steady_clock::now() + *limit) && forget())
    return cv::err(AgentError::timeout(std::string(method),
                                       std::chrono::duration_cast<std::chrono::seconds>(*limit).count()));
  std::optional<RpcReply> reply = channel->wait();
  if (!reply) return cv::err(AgentError::closed());
  if (auto* e = std::get_if<RpcError>(&*reply))
    return cv::err(AgentError::rejected(std::string(method), e->code, std::move(e->message)));
  return std::get<json>(std::move(*reply));
}

Result<void, AgentError> Rpc::notify(std::string_view method, json params) const {
  return s_->send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

Result<void, AgentError> Rpc::send(const json& message) const { return s_->send(message); }

Result<void, AgentError> Rpc::notify_unblocked(std::string_view method, json params) const {
  json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  {
    std::unique_lock lock(s_->writer_lock, std::try_to_lock);
    if (lock.owns_lock()) return s_->write_locked(message);
  }
  // Another write holds the writer (an agent slow to read a large message):
  // this one follows it from a thread of its own.
  try {
    platform::start_thread(kPostThread, [s = s_, m = std::move(message)] { (void)s->send(m); }).detach();
  } catch (const std::system_error& e) {
    return cv::err(AgentError::spawn(e.what()));
  }
  return Ok{};
}

void Rpc::close_writer() const {
  std::unique_ptr<ByteWriter> gone;
  std::lock_guard lock(s_->writer_lock);
  gone = std::move(s_->writer);
}

void Rpc::close() const { s_->close(); }

void Rpc::stop_reader() const {
  if (auto reader = s_->reader.lock()) reader->interrupt();
  s_->join_reader();
}

bool Rpc::is_closed() const { return s_->closed.load(); }

std::optional<std::string> Rpc::close_reason() const {
  std::lock_guard lock(s_->reason_lock);
  return s_->reason;
}

std::size_t Rpc::pending_calls() const {
  std::lock_guard lock(s_->pending_lock);
  return s_->pending.size();
}

}  // namespace cv::agent
