// The UI server under a page that misbehaves: calls nested past the limit,
// a page that sends and never reads, a descriptor table run dry. The server
// runs in this process over a small stand-in for the dispatcher.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame/assets.h"
#include "frame/ui_server.h"
#include "serve_program.h"

using namespace cv::desktop::serve;
using cv::desktop::Json;
using cv::desktop::Reply;
using cv::desktop::Responder;
using cv::desktop::UiServer;

namespace {

// Fixture that starts a real server for each test and answers its calls from a lambda: "big"
// replies with a 1 MiB string and is counted, while any other command gets its own name back, so a
// "ping" that returns "ping" proves the connection still works.
class UiLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    UiServer::Options o;
    // Port 0 lets the system pick a free port, so the real one is read back from the server below.
    o.port = 0;
    o.token = cv::desktop::make_ui_token();
    o.assets = &cv::desktop::AssetTable::embedded();
    auto started = UiServer::start(o, [this](const std::string& cmd, Json, Responder reply) {
      if (cmd == "big") {
        ++big_calls_;
        reply.ok(Json(std::string(1 << 20, 'b')));
      } else {
        reply.ok(Json(cmd));
      }
    });
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
    served_ = Served{server_->port(), o.token};
  }
  // Polls for up to about a second (200 × 5 ms) and returns without failing if the count is never
  // reached.
  void wait_connections(std::size_t n) {
    for (int i = 0; i < 200 && server_->connections() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::unique_ptr<UiServer> server_;
  Served served_;
  std::atomic<int> big_calls_{0};
};

// Balanced arrays: nested(3) gives "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(UiLimits, ACallNestedTooDeepGetsAnErrorAndTheConnectionGoesOn) {
  Page page(served_);
  page.send_text(R"({"id":5,"cmd":"set_agent_option","args":{"stream":"x","id":"x","value":)" + nested(100000) +
                 "}}");
  EXPECT_EQ(json::parse(page.next().value()), (json{{"id", 5}, {"err", "the call nests deeper than 128 levels"}}));
  EXPECT_EQ(page.call(6, "ping")["ok"], "ping");
}

TEST_F(UiLimits, APageThatNeverReadsIsReadNoFurtherThenClosedWith1008) {
  Page page(served_);
  for (int i = 0; i < 100; ++i) page.send_text(fmt::format(R"({{"id":{},"cmd":"big","args":{{}}}})", i));
  // Time for the server to run as many calls as it is willing to before the count is read.
  // Answering all of them would queue 100 MiB.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Some 16 MiB wait in its queue; the rest of its calls are not read yet.
  EXPECT_LT(big_calls_.load(), 60);
  // Reading drains the queue, so the held-back calls must now run, and none may be lost.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(page.next()) << i;
  EXPECT_EQ(big_calls_.load(), 100);

  Page deaf(served_);
  // The first page is still open, so the new one makes two; events emitted before it is counted
  // could miss it.
  wait_connections(2);
  const Json payload = std::string(2 << 20, 'e');
  // 320 MiB of events in all, which the server produces itself and so cannot hold back by reading
  // less.
  for (int i = 0; i < 160; ++i) server_->emit("stream-changed", payload);
  EXPECT_EQ(deaf.close_code(), 1008);
}

TEST_F(UiLimits, AcceptingGoesOnAfterTheDescriptorsRanOut) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free descriptor. If that is 12, the limit becomes 52 and descriptors 12
  // to 51 remain, shared by the client sockets here and the server's accepted ends.
  int probe = ::dup(0);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe + 40);
  ::close(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> flood;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(served_.port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    flood.push_back(fd);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : flood) ::close(fd);
  // Only the soft limit was lowered, so it can be raised again without privilege.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(http_get(served_.port, "/", fmt::format("127.0.0.1:{}", served_.port)).status, 200u);
  Page page(served_);
  EXPECT_EQ(page.call(1, "ping")["ok"], "ping");
}

}  // namespace
