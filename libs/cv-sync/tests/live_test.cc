// The live WebSocket client against the stand-in on loopback: the address
// it is given, the bearer on the upgrade, messages both ways, pings
// answered, redirects followed only on the same server and at most three
// times, and the refusals that make an attempt fail.
#include <gtest/gtest.h>

#include <thread>

#include "cv/sync/live.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::sync {
namespace {

using namespace std::chrono_literals;

TEST(LiveUrl, BuiltFromTheStoredAddress) {
  struct Case {
    const char* server;
    const char* token;
    const char* url;
  };
  for (const auto& c : std::vector<Case>{
           {"https://team.example", "t", "wss://team.example/v1/live?token=t"},
           {"https://team.example//", "t", "wss://team.example/v1/live?token=t"},
           {"http://127.0.0.1:8080/", "t", "ws://127.0.0.1:8080/v1/live?token=t"},
           {"ftp://team.example", "t", "ftp://team.example/v1/live?token=t"},
           {"https://team.example", "a b+/&=é", "wss://team.example/v1/live?token=a%20b%2B%2F%26%3D%C3%A9"},
       })
    EXPECT_EQ(live_url(c.server, c.token), c.url) << c.server << " " << c.token;
}

class LiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token = team.session(team.add("alice@example.org", "alice", "Alice", "pw").id);
  }
  std::string url(std::string_view path = "/v1/live?token=") const {
    return "ws://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
  }
  // Reads until a text arrives or a second has passed.
  static LiveRead text_within(LiveConnection& c) {
    for (int i = 0; i < 10; ++i) {
      auto r = c.read();
      if (r.kind != LiveRead::Kind::Nothing) return r;
    }
    return {};
  }
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }

  standin::StandIn server;
  standin::Team team{server};
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
  std::string token;
  std::shared_ptr<LiveConnector> connector = live_connector(100ms);
};

TEST_F(LiveClientTest, MessagesBothWaysOverTheBearersUpgrade) {
  // The bearer alone lets it in: the query's token here is not a session's.
  auto c = connector->open(url("/v1/live?token=nothing"), token);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)->read().kind, LiveRead::Kind::Nothing);  // silence within the read limit
  ASSERT_TRUE((*c)->send(R"({"type":"subscribe","streams":["s"]})"));
  EXPECT_TRUE(eventually([&] { return server.live_received().size() == 1; }));
  EXPECT_EQ(server.live_received(), std::vector<std::string>{R"({"type":"subscribe","streams":["s"]})"});
  server.ping_live();
  server.send_live("first");
  server.send_live("second");
  auto one = text_within(**c);
  EXPECT_EQ(one.kind, LiveRead::Kind::Text);
  EXPECT_EQ(one.text, "first");
  EXPECT_EQ(text_within(**c).text, "second");
  EXPECT_TRUE(eventually([&] { return server.live_pongs() == 1; }));
  const auto upgrade = server.log().back();
  EXPECT_EQ(upgrade.header("Authorization"), "Bearer ***");
  EXPECT_FALSE(upgrade.header("User-Agent"));
}

TEST_F(LiveClientTest, ACloseAfterTheUpgradeIsAConnectionGone) {
  server.close_after_upgrade(true);
  auto c = connector->open(url(), token);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(text_within(**c).kind, LiveRead::Kind::Gone);
}

TEST_F(LiveClientTest, RedirectsOnTheSameServerAtMostThree) {
  auto hop = [&](std::string from, std::string to) {
    server.on("GET", std::move(from), [to](const standin::Request&) {
      standin::Reply r{307, "", ""};
      r.location = to;
      return r;
    });
  };
  hop("/r1", "/v1/live?token=x");
  hop("/r2", "/r1");
  hop("/r3", "http://127.0.0.1:" + std::to_string(server.port()) + "/r2");  // same origin, spelt as http
  hop("/r4", "/r3");
  hop("/away", "ws://localhost:" + std::to_string(server.port()) + "/v1/live?token=x");
  server.on("GET", "/bare", [](const standin::Request&) { return standin::Reply{302, "", ""}; });
  auto three = connector->open(url("/r3"), token);
  EXPECT_TRUE(three) << three.error();
  struct Case {
    const char* path;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"/r4", "the live connection was redirected too often"},
           {"/away", "the live connection was redirected to another server"},
           {"/bare", "the live connection was redirected without a Location"},
           {"/v1/nothing", "the live connection was refused: HTTP 401"},
       }) {
    auto r = connector->open(url(c.path), token);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(LiveClientTest, RefusedAttempts) {
  const std::string revoked = token;
  team.revoke(revoked);
  struct Case {
    std::string url;
    std::string error;  // its start
  };
  for (const auto& c : std::vector<Case>{
           {url("/v1/live?token=" + revoked), "the live connection was refused: HTTP 401"},
           {"ws://team.example/v1/live?token=t", "a plain live connection goes only to this computer"},
           {"ftp://team.example/v1/live?token=t", "the live address is not a WebSocket address"},
           // TLS to a plain server fails in its handshake.
           {"wss://127.0.0.1:" + std::to_string(server.port()) + "/v1/live?token=t", "the live connection failed: "},
       }) {
    auto r = connector->open(c.url, revoked);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("token="), std::string::npos);
  }
}

}  // namespace
}  // namespace cv::sync
