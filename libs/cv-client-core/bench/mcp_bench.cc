// The tool server's speed: a ping round trip over the endpoint against a
// bare loopback HTTP exchange of the same bytes in the same run (both on one
// kept-alive connection), and how long read_stream and review_status hold
// the engine lock on a stream of 10,000 events (the dispatcher holds it for
// the whole handler, so the handler's time is the hold).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/tools.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/timeline/render.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace mk = model;
namespace fs = std::filesystem;

// Defines one check named "build"; the prompts and gate results written by the fixture use the
// same name.
constexpr const char* kPolicy = "[[check]]\nname = \"build\"\ninstructions = \"make\"\n";

// Holds a stream of at least 10,000 events and an endpoint serving it. The constructor fills the
// log first and starts the endpoint last, and the benchmarks below only send requests that read or
// ping.
struct Fixture {
  fs::path dir;
  std::shared_ptr<core::Engine> engine;
  std::shared_ptr<core::mcp::Endpoint> endpoint;
  std::string stream;
  std::string token;

  Fixture() {
    // Prefers the memory-backed /dev/shm, which keeps disk speed out of the setup, and falls back
    // to the temp folder where it does not exist.
    std::string pattern = ((fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                           "cv-mcp-bench-XXXXXX")
                              .string();
    dir = ::mkdtemp(pattern.data());
    auto conn = store::Connection::open((dir / "s.sqlite3").string());
    auto st = store::Store::open(std::move(conn).value());
    engine = std::make_shared<core::Engine>(core::Engine::open(std::move(st).value(), "me").value());
    engine->services.renderer = std::make_shared<core::render::TimelineRenderer>();
    stream = engine->insert_stream("bench", std::nullopt, std::nullopt, std::nullopt, 1000).value().id;
    // The head is "h1", the commit that the gate results below also name.
    mk::BranchHead head{"feature", "origin/main", "h1", "b", "th", "tb", std::string(64, 'f'), std::string(kPolicy),
                        false};
    (void)core::review::seal_branch_head(*engine, stream, head, 1001);
    std::uint64_t ms = 2000;
    auto& log = *engine->stream_mut(stream).value();
    // Appends one event to both the store and the in-memory log, so the two stay in step. The
    // header comes from the log's present end, and the store goes first because the log's append
    // takes the bytes by move. Times rise by one per event: the first is 2001, after the head
    // sealed at 1001.
    auto put = [&](const mk::Kind& kind, mk::Bytes payload, std::string author) {
      mk::Uuid u{};
      u.fill(0x91);
      auto built = log.next_header(mk::DeviceId::from_bytes(u), {std::move(payload), kind, author, id::new_txn(), ++ms});
      auto [event, bytes] = std::move(built).value();
      (void)engine->store.append(event, mk::ByteView(bytes));
      (void)log.append(event, std::move(bytes));
    };
    // Turns of a prompt, messages and tool calls, a check turn every tenth.
    for (int t = 0; log.size() < 10000; ++t) {
      // A turn writes 19 events (start, prompt, 16 messages, end), or 20 with a gate result. The
      // size is tested only between turns, so the log can pass 10,000 by up to 19 events.
      const std::string turn = "t" + std::to_string(t);
      mk::TurnStart start;
      start.turn_id = turn;
      start.agent = "fake";
      put(mk::KnownKind::TurnStart, mk::event::encode_payload(start), "me");
      mk::Prompt p;
      p.turn_id = turn;
      p.text = "make the parser keep trailing commas, turn " + std::to_string(t);
      if (t % 10 == 9) p.check = "build";
      put(mk::KnownKind::Prompt, mk::event::encode_payload(p), "me");
      for (std::uint32_t b = 0; b < 16; ++b)
        put(mk::KnownKind::AgentMessage, mk::event::encode_payload(mk::AgentMessage{turn, b, std::string(200, 'w')}),
            "agent");
      if (t % 10 == 9) {
        // Check turns are 9, 19, 29 and so on. Those with t % 20 == 9 (9, 29, 49) end up pending
        // and the ones between (19, 39) pass, so both states occur in the stream.
        mk::GateResult g{"build", "h1", t % 20 == 9 ? "pending" : "pass", "ran", std::nullopt, std::nullopt, turn, false};
        put(mk::KnownKind::GateResult, mk::event::encode_payload(g), "me");
      }
      mk::TurnEnd e;
      e.turn_id = turn;
      put(mk::KnownKind::TurnEnd, mk::event::encode_payload(e), "me");
    }
    // The endpoint receives the engine only now, since the writes above take no engine lock and
    // must not run beside its requests.
    endpoint = core::mcp::Endpoint::start(engine, std::make_shared<platform::NamedMutex>("engine lock")).value();
    // Drops the 7 characters of "Bearer " from the header's value; ping_request puts them back in
    // front of the token.
    token = endpoint->server_entry(stream)["headers"][0]["value"].get<std::string>().substr(7);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Shared by the benchmarks that need the endpoint and built on the first call, outside the timed
// loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    // A caller that passes -1 on to exchange() gets false from it, because the send fails, and so
    // reports an error instead of a time.
    return -1;
  }
  return fd;
}

// Sends the request and reads one reply whose body is Content-Length long.
bool exchange(int fd, const std::string& request, std::string& buf) {
  // A short send counts as a failure and is not resumed. MSG_NOSIGNAL turns a closed peer into an
  // error return where SIGPIPE would end the process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  // One reply is read per request, so nothing left in the buffer belongs to a later reply;
  // clearing it lets the string be reused.
  buf.clear();
  char chunk[4096];
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto at = buf.find("Content-Length: ");
      // "Content-Length: " is 16 characters long, and stoul stops at the carriage return after the
      // digits. Without the header the body counts as empty.
      std::size_t length = at == std::string::npos ? 0 : std::stoul(buf.substr(at + 16));
      // For the bare server's reply the blank line is found at 67 and the body has 36 bytes, so
      // the reply is complete at 67 + 4 + 36 = 107 bytes. With fewer, the loop receives more.
      if (buf.size() >= end + 4 + length) return true;
    }
    auto r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(r));
  }
}

// HTTP/1.1 keeps a connection open unless told otherwise, so the request needs no Connection
// header to be sent repeatedly on one socket.
std::string ping_request(const std::string& token) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_PingRoundTrip(benchmark::State& state) {
  auto& f = fixture();
  // Connected before the loop, so the measured time holds only the exchanges.
  int fd = connect_to(f.endpoint->port());
  const auto request = ping_request(f.token);
  std::string buf;
  for (auto _ : state)
    if (!exchange(fd, request, buf)) state.SkipWithError("the endpoint closed");
  ::close(fd);
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

// The baseline: a loopback server that reads each request's head and body
// and writes a fixed reply of the ping's size, on a thread of its own.
void BM_BareLoopbackExchange(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(listener, 4);
  // The port was left at 0, so bind chose a free one; getsockname writes it back into sa for the
  // client to use.
  socklen_t len = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  // The socket is already listening when the thread starts, so the client's connect can wait in
  // the queue even if accept4 has not been reached. The thread serves that one connection and
  // ends.
  std::thread server([listener] {
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const std::string body = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string buf;
    char chunk[4096];
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto at = buf.find("Content-Length: ");
        std::size_t length = std::stoul(buf.substr(at + 16));
        if (buf.size() >= end + 4 + length) {
          // Removes just the request being answered; bytes of a following one stay, and the
          // continue below checks them before receiving again.
          buf.erase(0, end + 4 + length);
          ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
          continue;
        }
      }
      auto r = ::recv(c, chunk, sizeof chunk, 0);
      if (r <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(r));
    }
    ::close(c);
  });
  // sa holds the port in network order and connect_to converts it again, so it is turned back to
  // host order first.
  int fd = connect_to(ntohs(sa.sin_port));
  const auto request = ping_request("00000000-0000-4000-8000-000000000000");
  std::string buf;
  for (auto _ : state)
    if (!exchange(fd, request, buf)) state.SkipWithError("the bare server closed");
  ::close(fd);
  // The client socket has to be closed before this: that close makes the server's recv return 0
  // and ends its loop, without which join would wait forever.
  server.join();
  ::close(listener);
}
BENCHMARK(BM_BareLoopbackExchange)->Unit(benchmark::kMicrosecond);

void BM_ReadStreamLockHold(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Calls the dispatcher in this process with no socket between, so the time is that of the tool
    // call and not of an HTTP exchange.
    auto out = core::mcp::dispatch_rest(*f.endpoint, f.stream, "read_stream", {{"limit", 400}});
    if (!out.ok) state.SkipWithError(out.text.c_str());
    benchmark::DoNotOptimize(out.text.size());
  }
}
BENCHMARK(BM_ReadStreamLockHold)->Unit(benchmark::kMillisecond);

void BM_ReviewStatusLockHold(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Passes an empty JSON object; a default-constructed json value would be null instead.
    auto out = core::mcp::dispatch_rest(*f.endpoint, f.stream, "review_status", nlohmann::json::object());
    if (!out.ok) state.SkipWithError(out.text.c_str());
    benchmark::DoNotOptimize(out.text.size());
  }
}
BENCHMARK(BM_ReviewStatusLockHold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
