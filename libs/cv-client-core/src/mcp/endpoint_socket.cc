// The endpoint's sockets and its HTTP reader. The reader is written out here
// rather than taken from an HTTP library because its rules are exact (which
// three headers count, "+5" as a length, a header without a colon ending the
// connection) and the sockets must be opened close-on-exec atomically, so
// that agents and git started meanwhile never inherit them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>

#include "cv/core/mcp/endpoint.h"
#include "cv/model/cbor.h"
#include "cv/platform/thread.h"

namespace cv::core::mcp {

namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  // Just one sign is taken off: "+5" gives 5, while "+", "++5" and an empty value give nullopt.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product would wrap around. With n at 1844674407370955161
    // a final digit 5 passes and gives UINT64_MAX; for a 6 the bound falls to 1844674407370955160
    // and the length is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    default: return "Method Not Allowed";
  }
}

using Clock = std::chrono::steady_clock;

// Reads through an 8192-byte buffer; a receive time-out, or a read still
// waiting at the deadline, counts as an error.
class Reader {
 public:
  // The reader borrows the descriptor; serve_connection closes it.
  explicit Reader(int fd) : fd_(fd) {}

  // Waits for the next request's first byte, at most `seconds`.
  bool wait(int seconds) {
    // One receive can bring in the start of the next request. Those bytes have left the socket, so
    // poll would not report them and the wait could run out with a request in hand.
    if (pos_ < len_) return true;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, seconds * 1000);
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }
  void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  enum class Got { line, end, error, too_long };

  // One line with its line feed; a line cut off by the end of the stream
  // counts as the end.
  Got line(std::string& out, std::size_t limit) {
    out.clear();
    for (;;) {
      for (; pos_ < len_; ++pos_) {
        out.push_back(buf_[pos_]);
        // The limit counts the line feed too: with a limit of 10, a line of nine characters and
        // its line feed fits, and an eleventh byte gives too_long.
        if (out.size() > limit) return Got::too_long;
        if (buf_[pos_] == '\n') {
          ++pos_;
          return Got::line;
        }
      }
      auto r = fill();
      if (r < 0) return Got::error;
      if (r == 0) return Got::end;
    }
  }

  // Takes what the buffer still holds before it receives more, and is true at once for n = 0. It
  // reserves all of `n` up front, so the caller must have checked the length against its limit.
  bool exact(std::string& out, std::uint64_t n) {
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    while (out.size() < n) {
      if (pos_ == len_ && fill() <= 0) return false;
      // Never takes more than the body still needs; what follows stays in the buffer as the start
      // of the next request.
      auto take = std::min<std::size_t>(len_ - pos_, static_cast<std::size_t>(n - out.size()));
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return true;
  }

 private:
  // Returns what recv does: a positive count, 0 at the end of the stream, a negative number on
  // error. It overwrites the buffer from the start, so it may be called only once everything in it
  // has been used.
  long fill() {
    for (;;) {
      if (deadline_) {
        // The time left is worked out anew before each receive, so a peer that sends a byte now
        // and then cannot stretch the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        if (left <= 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        // The cap keeps the milliseconds within poll's int argument.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
      }
      auto r = ::recv(fd_, buf_, sizeof buf_, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(r);
      }
      return r;
    }
  }

  int fd_;
  std::optional<Clock::time_point> deadline_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would by
// default end the whole process. A send may take only part of the bytes, so the loop goes on from
// `sent`.
bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

// A present Host or Origin must name this endpoint, so a web page that a
// browser on this computer opens cannot reach the tools by DNS rebinding.
bool own_host(const std::optional<std::string>& host, const std::optional<std::string>& origin, std::uint16_t port) {
  // The port is part of the match: on port 5000, "localhost:5000" passes and a bare "localhost"
  // does not. A header that is absent passes.
  auto p = std::to_string(port);
  if (host && *host != "127.0.0.1:" + p && *host != "localhost:" + p) return false;
  if (origin && *origin != "http://127.0.0.1:" + p && *origin != "http://localhost:" + p) return false;
  return true;
}

// Gives the connection's place back when its thread's function ends, which is after
// serve_connection has closed the socket. The thread's own shared pointer keeps the counter alive
// until then.
struct Counted {
  std::atomic<int>& n;
  ~Counted() { n.fetch_sub(1); }
};

void accept_loop(int listener, std::shared_ptr<Endpoint> endpoint) {
  for (;;) {
    // Each connection is counted before the limit is tested. With a limit of 3, the third sees 2
    // and goes on, and the fourth sees 3 and needs a waiting one closed. The count can then stand
    // above the limit until the closed connection's thread has ended.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Full: the connection that waited longest makes room; when every place
    // is serving a request the new one is refused.
    if (endpoint->open_connections.fetch_add(1) >= max_connections && !endpoint->close_oldest_waiting()) {
      endpoint->open_connections.fetch_sub(1);
      ::close(fd);
      continue;
    }
    try {
      platform::start_thread("mcp-request", [endpoint, fd] {
        Counted counted{endpoint->open_connections};
        endpoint->serve_connection(fd);
      }).detach();
    } catch (const std::system_error&) {
      // The thread never started, so no Counted will give this place back and nothing else will
      // close the socket.
      endpoint->open_connections.fetch_sub(1);
      ::close(fd);
    }
  }
}

}  // namespace

// Content-Length counts the bytes of the body as written, since a client that keeps the connection
// open finds the end of the reply by it. A reply without a body gets length 0.
static std::string format_reply(const EndpointReply& reply) {
  std::string body = reply.body ? reply.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "";
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n";
  out += body;
  return out;
}

// The address of `listed` identifies the entry, so the flag must stay in place as long as the
// entry exists. Flag and list change together under waiting_lock_.
void Endpoint::list_waiting(int fd, bool& listed) {
  auto g = platform::lock_named(waiting_lock_);
  waiting_.push_back(Waiting{fd, &listed});
  listed = true;
}

void Endpoint::unlist_waiting(bool& listed) {
  auto g = platform::lock_named(waiting_lock_);
  // Already taken out, either by an earlier call or by close_oldest_waiting, so calling this twice
  // does no harm.
  if (!listed) return;
  listed = false;
  std::erase_if(waiting_, [&](const Waiting& w) { return w.listed == &listed; });
}

// Entries are added at the back, so the front has waited longest. Shutting the socket down wakes
// the thread blocked on it, which then closes the descriptor itself. False means that no
// connection is waiting.
bool Endpoint::close_oldest_waiting() {
  auto g = platform::lock_named(waiting_lock_);
  if (waiting_.empty()) return false;
  Waiting oldest = waiting_.front();
  waiting_.pop_front();
  *oldest.listed = false;
  // Under the lock: its thread closes the socket only after taking it out.
  ::shutdown(oldest.fd, SHUT_RDWR);
  return true;
}

// Handles one request per turn of the loop until the peer stops, something breaks a rule or
// keep-alive ends. Malformed or oversized input closes the connection without a reply; statuses
// such as 401 or 403 are sent only for requests read in full.
void Endpoint::serve_connection(int fd) {
  timeval idle{idle_seconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  Reader reader(fd);
  std::string line;
  bool listed = false;
  for (;;) {
    // The connection stays listed while its head and body are still coming in, so a slow sender
    // can be closed to make room as well as an idle one.
    list_waiting(fd, listed);
    reader.set_deadline(std::nullopt);
    if (!reader.wait(idle_seconds)) break;
    // The clock starts with the first byte and covers the whole head, not each line.
    reader.set_deadline(Clock::now() + std::chrono::seconds(head_seconds));
    std::size_t head = 0;
    if (reader.line(line, max_head_bytes) != Reader::Got::line || !model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))) break;
    head += line.size();
    EndpointRequest request;
    {
      std::string_view rest = line;
      std::vector<std::string_view> words;
      for (;;) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::size_t n = 0;
        while (n < rest.size() && !is_space(rest[n])) ++n;
        words.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      if (words.empty()) break;
      // "POST /mcp HTTP/1.1" gives the method "POST" and the path "/mcp"; further words are
      // ignored.
      request.method = std::string(words[0]);
      if (words.size() > 1) request.path = std::string(words[1]);
    }
    std::uint64_t length = 0;
    std::optional<std::string> host, origin;
    bool broken = false;
    std::size_t lines = 0;
    for (;;) {
      // The request line already counts in `head`, so all lines together share max_head_bytes.
      // Stopping here also keeps the limit passed to the next read above zero.
      if (++lines > max_head_lines || head >= max_head_bytes) {
        broken = true;
        break;
      }
      auto got = reader.line(line, max_head_bytes - head);
      // The end of the stream closes the head just as an empty line does, and the request read so
      // far goes on.
      if (got == Reader::Got::end) break;
      if (got != Reader::Got::line) {
        broken = true;
        break;
      }
      head += line.size();
      std::string_view l = line;
      while (!l.empty() && is_space(l.back())) l.remove_suffix(1);
      if (l.empty()) break;
      auto colon = l.find(':');
      if (colon == std::string_view::npos) {
        broken = true;
        break;
      }
      auto name = lower(l.substr(0, colon));
      auto value = trim(l.substr(colon + 1));
      if (name == "connection") {
        request.keep_alive = lower(value) != "close";
      } else if (name == "authorization") {
        // The scheme must be written exactly so. Any other value clears a token from an earlier
        // header, so the last Authorization header decides.
        if (value.starts_with("Bearer "))
          request.token = std::string(value.substr(7));
        else
          request.token.reset();
      } else if (name == "content-length") {
        auto n = parse_length(value);
        if (!n) {
          broken = true;
          break;
        }
        length = *n;
      } else if (name == "host") {
        host = std::string(value);
      } else if (name == "origin") {
        origin = std::string(value);
      }
    }
    // Comes before the body is read, so a length over the limit never reaches the reservation in
    // exact().
    if (broken || length > max_body_bytes) break;
    // The body gets the fixed head_seconds plus the time it takes at body_floor_bytes a second:
    // one twice that size has two seconds more.
    reader.set_deadline(Clock::now() + std::chrono::seconds(head_seconds) +
                        std::chrono::milliseconds(length * 1000 / body_floor_bytes));
    if (!reader.exact(request.body, length)) break;
    // Serving it: the connection keeps its place until the reply is out.
    unlist_waiting(listed);
    EndpointReply reply = own_host(host, origin, port_) ? route(request)
                                                        : EndpointReply{403, nlohmann::json{{"error", "forbidden"}}};
    if (!send_all(fd, format_reply(reply)) || !request.keep_alive) break;
  }
  // Must come before the close: once closed, the number may belong to a new connection, and
  // close_oldest_waiting would shut that one down.
  unlist_waiting(listed);
  ::close(fd);
}

Result<std::shared_ptr<Endpoint>, std::string> Endpoint::start(std::shared_ptr<Engine> engine,
                                                               std::shared_ptr<platform::NamedMutex> engine_lock) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return err(os_error("socket"));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back into `sa`.
  // Binding to the loopback address keeps other machines out.
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // Taken before close, which may overwrite errno.
    auto e = os_error("listen on 127.0.0.1");
    ::close(listener);
    return err(e);
  }
  auto port = ntohs(sa.sin_port);
  auto endpoint =
      std::make_shared<Endpoint>(std::move(engine), std::move(engine_lock), "127.0.0.1:" + std::to_string(port), port);
  try {
    // The detached thread holds its own reference, so the endpoint lives on as long as the loop
    // runs, even if the caller drops the one returned.
    platform::start_thread("mcp", [listener, endpoint] { accept_loop(listener, endpoint); }).detach();
  } catch (const std::system_error& e) {
    ::close(listener);
    return err(std::string(e.what()));
  }
  return endpoint;
}

}  // namespace cv::core::mcp
