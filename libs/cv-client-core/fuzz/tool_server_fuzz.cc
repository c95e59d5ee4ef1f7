// Fuzz target for the tool server an agent reaches over loopback HTTP: an
// input that starts like a request line is sent as raw bytes down one
// connection the server serves; any other input is the body of a POST /mcp
// under a stream's valid token. Every answer is a status with a JSON body
// or none, and every body the server writes parses; nothing crashes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/timeline/render.h"
#include "cv/platform/named_mutex.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::core;

struct Server {
  fs::path folder;
  std::shared_ptr<mcp::Endpoint> endpoint;
  std::string token;
};

Server* server = nullptr;

void remove_folder() {
  std::error_code ec;
  if (server) fs::remove_all(server->folder, ec);
}

Server* start() {
  auto* s = new Server;
  std::string pattern = (fs::temp_directory_path() / "cv-fuzz-tools-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  s->folder = pattern;
  server = s;
  std::atexit(remove_folder);
  auto conn = cv::store::Connection::open((s->folder / "corvane.sqlite3").string());
  if (!conn) std::abort();
  auto store = cv::store::Store::open(std::move(conn).value());
  if (!store) std::abort();
  auto engine = Engine::open(std::move(store).value(), "me");
  if (!engine) std::abort();
  auto shared = std::make_shared<Engine>(std::move(engine).value());
  auto stream = shared->insert_stream("fuzzed work", std::nullopt, std::nullopt, std::nullopt, 1000);
  if (!stream) std::abort();
  shared->services.renderer = std::make_shared<render::TimelineRenderer>();
  auto e = mcp::Endpoint::start(shared, std::make_shared<cv::platform::NamedMutex>("engine lock"));
  if (!e) std::abort();
  s->endpoint = std::move(e).value();
  auto entry = s->endpoint->server_entry(stream->id);
  s->token = entry["headers"][0]["value"].get<std::string>().substr(7);
  return s;
}

bool request_line(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && n < 8 && text[n] >= 'A' && text[n] <= 'Z') ++n;
  return n > 0 && n < text.size() && text[n] == ' ';
}

// The raw bytes down one connection: what comes back is a run of HTTP
// answers, each with a status line.
void raw(std::string_view bytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::string answer;
  std::thread peer([&] {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      auto r = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (r <= 0) break;
      sent += static_cast<std::size_t>(r);
    }
    ::shutdown(fds[1], SHUT_WR);
    char buf[4096];
    for (;;) {
      auto r = ::recv(fds[1], buf, sizeof buf, 0);
      if (r <= 0) break;
      answer.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[1]);
  });
  server->endpoint->serve_connection(fds[0]);
  peer.join();
  if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (request_line(text)) {
    raw(text);
    return 0;
  }
  mcp::EndpointRequest request;
  request.method = "POST";
  request.path = "/mcp";
  request.body = std::string(text);
  request.token = server->token;
  auto reply = server->endpoint->route(request);
  if (reply.status < 200 || reply.status > 599) __builtin_trap();
  if (reply.body) {
    auto again = nlohmann::json::parse(reply.body->dump(), nullptr, false);
    if (again.is_discarded()) __builtin_trap();
  }
  return 0;
}
