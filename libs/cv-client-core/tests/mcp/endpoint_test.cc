/*
 * Talks to a running endpoint over loopback sockets and compares what comes back, in the first
 * test down to the byte. That test fixes how requests are framed and refused, the second that an
 * idle client does not hold up another, the third which token opens which route and what the
 * JSON-RPC methods answer. A relay handler that records what reaches it lets the relay routes be
 * checked from both sides, the reply and the delivery.
 */
#include <gtest/gtest.h>

#include <thread>

#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;

TEST_F(EndpointTest, ExactBytesOfTheHttpLayer) {
  const std::string T = token;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  const std::string host = "127.0.0.1:" + std::to_string(endpoint->port());
  auto with = [&](const std::string& headers, const std::string& body) {
    return "POST /mcp HTTP/1.1\r\n" + headers + "\r\n" + body;
  };
  auto auth = "Authorization: Bearer " + T + "\r\n";
  auto len = [](const std::string& b) { return "Content-Length: " + std::to_string(b.size()) + "\r\n"; };
  // Exactly the largest body that is read: 1048576 blanks are taken in and then refused as not
  // JSON. One byte more is refused on the announced length, with no body sent at all.
  std::string mib(1048576, ' ');
  std::string too_many;
  for (int i = 0; i < 101; ++i) too_many += "X-Filler: " + std::to_string(i) + "\r\n";

  struct Case {
    const char* name;
    std::string request;
    // Empty where the server gives no answer at all.
    std::string reply;
  };
  // "+5" counts as five, so [1,2] is read and answered 202, while "5b" ends the exchange without a
  // reply. "Content-Length : 2" is not taken as a length, so the body counts as empty and not as
  // {}. Of two Authorization headers the last decides, whichever scheme it has. After Connection:
  // Close the second of two pipelined requests gets no reply.
  const Case cases[] = {
      {"no token", with(len(ping), ping), reply_bytes(401, "Unauthorized", R"({"error":"unknown session"})")},
      {"notification", with(auth + len(note), note),
       reply_bytes(202, "Accepted", "")},
      {"GET", "GET /mcp HTTP/1.1\r\n" + auth + "\r\n", reply_bytes(405, "Method Not Allowed", "")},
      {"DELETE", "DELETE /mcp HTTP/1.1\r\n" + auth + "\r\n", reply_bytes(200, "OK", "")},
      {"pipelined", with(auth + len(ping), ping) + with(auth + len(ping), ping),
       reply_bytes(200, "OK", pong) + reply_bytes(200, "OK", pong)},
      {"plus length", with(auth + "Content-Length: +5\r\n", "[1,2]"), reply_bytes(202, "Accepted", "")},
      {"minus length", with(auth + "Content-Length: -1\r\n", ""), ""},
      {"length with unit", with(auth + "Content-Length: 5b\r\n", "[1,2]"), ""},
      {"one MiB", with(auth + len(mib), mib), reply_bytes(400, "Bad Request", R"({"error":"not JSON"})")},
      {"over one MiB", with(auth + "Content-Length: 1048577\r\n", ""), ""},
      {"header without colon", with(auth + "Broken\r\n" + len(ping), ping), ""},
      {"blank before colon", with(auth + "Content-Length : 2\r\n", "{}"),
       reply_bytes(400, "Bad Request", R"({"error":"not JSON"})")},
      {"second authorization decides",
       with(auth + "Authorization: Basic abc\r\n" + len(ping), ping),
       reply_bytes(401, "Unauthorized", R"({"error":"unknown session"})")},
      {"second bearer wins", with("Authorization: Basic abc\r\n" + auth + len(ping), ping),
       reply_bytes(200, "OK", pong)},
      {"lower-case scheme", with("Authorization: bearer " + T + "\r\n" + len(ping), ping),
       reply_bytes(401, "Unauthorized", R"({"error":"unknown session"})")},
      {"connection close", with(auth + "Connection: Close\r\n" + len(ping), ping) + with(auth + len(ping), ping),
       reply_bytes(200, "OK", pong)},
      {"own host", with("Host: " + host + "\r\n" + auth + len(ping), ping), reply_bytes(200, "OK", pong)},
      {"foreign host", with("Host: evil.example:80\r\n" + auth + len(ping), ping),
       reply_bytes(403, "Forbidden", R"({"error":"forbidden"})")},
      {"foreign origin", with("Origin: http://evil.example\r\n" + auth + len(ping), ping),
       reply_bytes(403, "Forbidden", R"({"error":"forbidden"})")},
      {"too many header lines", with(auth + too_many + len(ping), ping), ""},
      {"oversized header", with(auth + "X-Big: " + std::string(17000, 'a') + "\r\n" + len(ping), ping), ""},
      {"one-word request line", "POST\r\n" + auth + len(ping) + "\r\n" + ping, reply_bytes(200, "OK", pong)},
      {"blank request line", "\r\n" + with(auth + len(ping), ping), ""},
      {"relay before it is set up", "POST /relay HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
       reply_bytes(401, "Unauthorized", R"({"error":"no relays here"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(endpoint->port(), c.request), c.reply) << c.name;
}

TEST_F(EndpointTest, ConnectionsAreServedInParallel) {
  // An idle connection keeps its thread; another client is still answered.
  int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(endpoint->port());
  // Connects and sends nothing. A server that took one connection at a time would wait on this
  // socket, and the ping below would get no answer.
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(rpc({{"id", 3}, {"method", "ping"}}, token), json::parse(R"({"id":3,"jsonrpc":"2.0","result":{}})"));
  ::close(idle);
}

// Keeps what it is given as text, written out again by relay::write, so the test sees the parsed
// value and not the request's own spelling. A session ask gets one server back, which makes a 200
// with a body; a prompt ask gets nothing, which makes an empty 202.
struct Recording : mcp::RelayHandler {
  // Shared because the endpoint takes ownership of the handler; the test reads through its own
  // copy of the pointer.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  void deliver(relay::Observation o) override { seen->push_back(relay::write(o)); }
  std::optional<relay::SessionAddOns> session_add_ons(const relay::SessionAsk& a) override {
    seen->push_back(relay::write(a));
    return relay::SessionAddOns{{json{{"type", "http"}}}, std::nullopt};
  }
  std::optional<relay::PromptAddOns> prompt_add_ons(const relay::PromptAsk& a) override {
    seen->push_back(relay::write(a));
    return std::nullopt;
  }
};

TEST_F(EndpointTest, TokensAndRoutes) {
  auto handler = std::make_unique<Recording>();
  auto seen = handler->seen;
  auto bridge = endpoint->enable_relay(std::move(handler));
  EXPECT_EQ(bridge.url, "http://" + endpoint->addr() + "/relay");
  // A second call returns the first token, and its handler is not put to use: the deliveries below
  // still reach the first one's list.
  EXPECT_EQ(endpoint->enable_relay(std::make_unique<Recording>()).token, bridge.token);

  // One token per owner; the entry in its exact form.
  auto entry = endpoint->server_entry(stream);
  EXPECT_EQ(entry.dump(), R"({"headers":[{"name":"Authorization","value":"Bearer )" + token +
                              R"("}],"name":"corvane","type":"http","url":"http://)" + endpoint->addr() + R"(/mcp"})");
  // 36 characters with a 4 at index 14 fit the text form of a version 4 UUID.
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4');
  auto other = token_of(endpoint->server_entry("another"));
  EXPECT_NE(other, token);
  // A relayed session is an owner like a stream, under its key with relay: in front, so both calls
  // give the same token.
  EXPECT_EQ(endpoint->relay_server_entry("k"), endpoint->server_entry("relay:k"));

  // Joins the status line and the body with one blank, so an expected reply without a body ends in
  // a blank. The 4 skips the two line ends after the headers.
  auto status_of = [&](const std::string& path, const std::string& tok, const std::string& body) {
    auto raw = exchange(endpoint->port(), post(body, tok, path));
    return raw.substr(0, raw.find("\r\n")) + " " + raw.substr(raw.find("\r\n\r\n") + 4);
  };
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ping = R"({"id":1,"method":"ping"})";
  // A token opens its own side alone: the bridge's is unknown to /mcp and a stream's to /relay.
  // The paths / and /anything are served as /mcp is. With a slash at its end /relay/session/ takes
  // an observation, like /relay, and not a session ask. A session ask without claude is refused,
  // while client and agent may be left out.
  struct Route {
    std::string path, tok, body, want;
  } routes[] = {
      {"/mcp", bridge.token, ping, R"(HTTP/1.1 401 Unauthorized {"error":"unknown session"})"},
      {"/relay", token, "{}", R"(HTTP/1.1 401 Unauthorized {"error":"unknown relay"})"},
      {"/mcp", upper, ping, R"(HTTP/1.1 401 Unauthorized {"error":"unknown session"})"},
      {"/mcp", "nope", ping, R"(HTTP/1.1 401 Unauthorized {"error":"unknown session"})"},
      {"/", token, ping, R"(HTTP/1.1 200 OK {"id":1,"jsonrpc":"2.0","result":{}})"},
      {"/anything", token, ping, R"(HTTP/1.1 200 OK {"id":1,"jsonrpc":"2.0","result":{}})"},
      {"/mcp", token, "", R"(HTTP/1.1 400 Bad Request {"error":"not JSON"})"},
      {"/mcp", token, R"([{"id":1,"method":"ping"}])", "HTTP/1.1 202 Accepted "},
      {"/relay", bridge.token, R"({"kind":"x","relay":"r"})", R"(HTTP/1.1 400 Bad Request {"error":"unknown kind `x`"})"},
      {"/relay", bridge.token, R"({"relay":"r","kind":"hello"})", "HTTP/1.1 202 Accepted "},
      {"/relay/session/", bridge.token, R"({"kind":"write","relay":"r","session":"s","path":"p"})",
       "HTTP/1.1 202 Accepted "},
      {"/relay/session", bridge.token, R"({"relay":"r","cwd":"/w","claude":false})",
       R"(HTTP/1.1 200 OK {"mcp_servers":[{"type":"http"}],"meta":null})"},
      {"/relay/session", bridge.token, R"({"relay":"r","cwd":"/w"})",
       R"(HTTP/1.1 400 Bad Request {"error":"missing field `claude`"})"},
      {"/relay/prompt", bridge.token, R"({"relay":"r","session":"s","cwd":"/w","first":true,"claude":true})",
       "HTTP/1.1 202 Accepted "},
  };
  for (const auto& r : routes) EXPECT_EQ(status_of(r.path, r.tok, r.body), r.want) << r.path << " " << r.body;
  // Four deliveries for the whole table: the unknown kind and the ask without claude were refused
  // before they reached the handler. Optional fields the sender left out are written as null.
  EXPECT_EQ(*seen, (std::vector<std::string>{
                       R"({"kind":"hello","relay":"r","client":null,"agent":null,"agent_version":null})",
                       R"({"kind":"write","relay":"r","session":"s","path":"p"})",
                       R"({"relay":"r","cwd":"/w","client":null,"agent":null,"claude":false})",
                       R"({"relay":"r","session":"s","cwd":"/w","client":null,"first":true,"claude":true})"}));
  // The 24 characters are the status line; the body is left open.
  EXPECT_EQ(status_of("/relay", bridge.token, "{").substr(0, 24), "HTTP/1.1 400 Bad Request");
  auto get = exchange(endpoint->port(), "GET /relay HTTP/1.1\r\nAuthorization: Bearer " + bridge.token +
                                            "\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(get, reply_bytes(405, "Method Not Allowed", ""));

  // The JSON-RPC methods.
  for (const json& id : {json("abc"), json(7), json(nullptr)})
    EXPECT_EQ(rpc({{"id", id}, {"method", "ping"}}, token), (json{{"id", id}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
  auto version = [&](const json& params) {
    json req{{"id", 1}, {"method", "initialize"}};
    if (!params.is_null()) req["params"] = params;
    return rpc(req, token)["result"]["protocolVersion"];
  };
  // The text comes back as asked; a number, or no params, gets the server's own version.
  EXPECT_EQ(version({{"protocolVersion", "2024-11-05"}}), "2024-11-05");
  EXPECT_EQ(version({{"protocolVersion", 3}}), "2025-06-18");
  EXPECT_EQ(version(nullptr), "2025-06-18");
  auto init = rpc({{"id", 1}, {"method", "initialize"}}, token)["result"];
  EXPECT_EQ(init["capabilities"], json::parse(R"({"tools":{}})"));
  EXPECT_EQ(init["serverInfo"], json::parse(R"({"name":"corvane","version":"0.1.0"})"));
  EXPECT_EQ(init["instructions"], "Tools for the Corvane stream this session works on, and the project's other streams.");
  // With an id this is a request for a method that does not exist, -32601 in JSON-RPC; the same
  // name without an id is answered 202 in the first test.
  EXPECT_EQ(rpc({{"id", 1}, {"method", "notifications/initialized"}}, token)["error"],
            json::parse(R"({"code":-32601,"message":"no method notifications/initialized"})"));
  EXPECT_EQ(rpc({{"id", 1}}, token)["error"]["message"], "no method ");

  // Relayed sessions: no stream until one is recorded, then the latest.
  auto relayed = token_of(endpoint->relay_server_entry("vscode-1"));
  // The missing stream is reported before the name is looked at, so an unknown tool gets this
  // answer too.
  EXPECT_EQ(call("no_such_tool", json::object(), relayed),
            json::parse(R"({"content":[{"text":"There is no Corvane stream for this session yet: its first prompt makes one.","type":"text"}],"isError":true})"));
  endpoint->set_relayed("vscode-1", "gone");
  // gone is no stream; the call below succeeds because the later record replaces it.
  endpoint->set_relayed("vscode-1", stream);
  // operator[] gives null for a missing key, so this holds when isError is absent.
  EXPECT_EQ(call("list_streams", json::object(), relayed)["isError"], nullptr);
}

}  // namespace
}  // namespace cv::core::testing
