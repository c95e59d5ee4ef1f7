// An engine on a store in a temporary folder with the endpoint started over
// it, and a raw loopback client that sends exact bytes and reads until the
// endpoint closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../engine/engine_fixture.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/timeline/render.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::testing {

// Sends `bytes`, closes the sending side and returns all the endpoint wrote.
inline std::string exchange(std::uint16_t port, const std::string& bytes) {
  // The connect below is checked with EXPECT, so a failure is reported while the exchange still
  // runs on and returns whatever arrived, as a rule an empty string.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::size_t sent = 0;
  // One send may take just part of the bytes, so the loop moves on by the count it accepted.
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would end the whole test process.
  while (sent < bytes.size()) {
    auto r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) break;
    sent += static_cast<std::size_t>(r);
  }
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  // The reply's length is not looked at: reading ends when recv gives 0 at the endpoint's close,
  // or at an error. A connection the endpoint kept open would hold the test here.
  for (;;) {
    auto r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

// The length is counted from the body in bytes, so a body of {} gives Content-Length: 2.
inline std::string reply_bytes(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class EndpointTest : public EngineTest {
 protected:
  std::shared_ptr<Engine> shared;
  std::shared_ptr<mcp::Endpoint> endpoint;
  std::string stream;
  std::string token;

  void SetUp() override {
    EngineTest::SetUp();
    stream = new_stream("parser work");
    // The engine moves out of the base fixture into shared ownership with the endpoint. The
    // emptied pointer is then reset, so tests here must reach the engine through shared or
    // lock_engine, not through engine.
    shared = std::make_shared<Engine>(std::move(*engine));
    engine.reset();
    auto e = mcp::Endpoint::start(shared, std::make_shared<platform::NamedMutex>("engine lock"));
    ASSERT_TRUE(e.ok()) << e.error();
    endpoint = std::move(e).value();
    token = token_of(endpoint->server_entry(stream));
  }

  // Drops the seven characters of "Bearer " from the first header's value, so "Bearer abc" gives
  // abc; post puts the same prefix back. The entry must list its authorization header first.
  static std::string token_of(const nlohmann::json& entry) {
    return entry["headers"][0]["value"].get<std::string>().substr(7);
  }

  std::string post(const std::string& body, const std::string& tok, const std::string& path = "/mcp") {
    return "POST " + path + " HTTP/1.1\r\nAuthorization: Bearer " + tok +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The body of the one reply to a JSON-RPC request over a fresh connection.
  nlohmann::json rpc(const nlohmann::json& request, const std::string& tok) {
    // A reply without the blank line that ends the headers gives JSON null, and a body that does
    // not parse gives a discarded value, so neither throws here.
    auto raw = exchange(endpoint->port(), post(request.dump(), tok));
    auto at = raw.find("\r\n\r\n");
    if (at == std::string::npos) return nullptr;
    return nlohmann::json::parse(raw.substr(at + 4), nullptr, false);
  }

  // Takes the result member of the reply. A JSON-RPC error has no such member, and the lookup then
  // gives null.
  nlohmann::json call(const std::string& tool, const nlohmann::json& args, const std::string& tok) {
    return rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}},
               tok)["result"];
  }
};

// Tools called over the endpoint, with the turns they run in sealed as the
// agent engine seals them.
struct ToolsTest : EndpointTest {
  void SetUp() override {
    EndpointTest::SetUp();
    // The base SetUp must come first, as it is what fills shared.
    shared->services.renderer = std::make_shared<render::TimelineRenderer>();
  }
  // The tool's text, "error: " before a failure's.
  std::string text(const std::string& tool, const nlohmann::json& args) {
    // Calls with the token of the fixture's own stream; a test that acts on another stream's token
    // has to use call.
    auto r = call(tool, args, token);
    return std::string(r.value("isError", false) ? "error: " : "") + r["content"][0]["text"].get<std::string>();
  }
  nlohmann::json data(const std::string& tool, const nlohmann::json& args) {
    auto t = text(tool, args);
    // A failure's text starts with "error: " and is no JSON, so data also asserts that the tool
    // succeeded and prints the text when it did not.
    auto j = nlohmann::json::parse(t, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << t;
    return j;
  }
  // Seals the start and then the prompt at the same time. The turn stays under way until end_turn;
  // a check name in the prompt makes it that check's turn, and without one it counts as an
  // ordinary turn.
  void start_turn(const std::string& turn, std::optional<std::string> check = std::nullopt,
                  std::string prompt = "do the work", std::uint64_t ms = 2000) {
    model::TurnStart s;
    s.turn_id = turn;
    s.agent = "fake";
    s.session = "s1";
    ok(shared->seal(stream, s, new_txn(), ms));
    model::Prompt p;
    p.turn_id = turn;
    p.text = std::move(prompt);
    p.check = std::move(check);
    ok(shared->seal(stream, p, new_txn(), ms));
  }
  void end_turn(const std::string& turn, std::optional<std::string> stop = std::nullopt,
                std::optional<std::string> error = std::nullopt, std::uint64_t ms = 2500) {
    model::TurnEnd e;
    e.turn_id = turn;
    e.stop_reason = std::move(stop);
    e.error = std::move(error);
    ok(shared->seal(stream, e, new_txn(), ms));
  }
};

}  // namespace cv::core::testing
