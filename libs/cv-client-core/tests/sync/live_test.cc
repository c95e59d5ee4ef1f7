// The "sync-live" thread: its waits over a scripted clock and socket (the
// back-off, a connection that breaks at once counted as a failure, the
// reset after a steady one), what it subscribes and what wakes "sync", and
// a real loopback WebSocket from the stand-in that wakes a pull on a second
// computer.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <thread>

#include "../engine/engine_fixture.h"
#include "cv/core/sync/live.h"
#include "cv/core/sync/pass.h"
#include "cv/model/prompt_records.h"
#include "cv/sync/secret.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::core::sync_pass {
namespace {

using namespace std::chrono_literals;
using sync::LiveRead;

// Sleeps move the clock; after `sleeps` of them the loop is told to stop.
class ScriptedPacer final : public LivePacer {
 public:
  explicit ScriptedPacer(std::size_t sleeps) : sleeps_(sleeps) {}
  Instant now() override { return t; }
  bool sleep(Duration d) override {
    slept.push_back(d);
    t += d;
    return slept.size() < sleeps_;
  }
  std::vector<Duration> slept;
  Instant t = Instant() + 1h;

 private:
  std::size_t sleeps_;
};

// One scripted read: what it gives and how long it took.
struct Step {
  LiveRead read;
  Duration takes = 0s;
  std::function<void()> then = {};  // run after the read, before the settings are read again
};
Step text(std::string t) { return {{LiveRead::Kind::Text, std::move(t)}}; }
Step quiet(Duration takes = 2s) { return {{LiveRead::Kind::Nothing, {}}, takes}; }
Step gone(Duration takes = 0s) { return {{LiveRead::Kind::Gone, {}}, takes}; }

// Each attempt opens the next scripted connection (none: the attempt
// fails); a connection's reads past its script are Gone.
class ScriptedConnector final : public sync::LiveConnector {
 public:
  explicit ScriptedConnector(ScriptedPacer& pacer) : pacer_(pacer) {}
  std::deque<std::optional<std::vector<Step>>> attempts;
  std::vector<std::string> urls;
  std::vector<std::string> sent;  // subscribe texts, across connections

  Result<std::unique_ptr<sync::LiveConnection>, std::string> open(const std::string& url,
                                                                  const std::string& token) override {
    urls.push_back(url + " " + token);
    if (attempts.empty() || !attempts.front()) {
      if (!attempts.empty()) attempts.pop_front();
      return cv::err(std::string("refused"));
    }
    auto steps = std::move(*attempts.front());
    attempts.pop_front();
    return std::unique_ptr<sync::LiveConnection>(std::make_unique<Connection>(*this, std::move(steps)));
  }

 private:
  class Connection final : public sync::LiveConnection {
   public:
    Connection(ScriptedConnector& owner, std::vector<Step> steps) : owner_(owner), steps_(std::move(steps)) {}
    bool send(std::string_view t) override {
      owner_.sent.emplace_back(t);
      return true;
    }
    LiveRead read() override {
      if (next_ >= steps_.size()) return {LiveRead::Kind::Gone, {}};
      Step& s = steps_[next_++];
      owner_.pacer_.t += s.takes;
      if (s.then) s.then();
      return s.read;
    }

   private:
    ScriptedConnector& owner_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
  };
  ScriptedPacer& pacer_;
};

std::size_t pending(const WakeReceiver& r) {
  std::lock_guard l(r.state().mutex);
  return r.state().pending;
}

class LiveLoopTest : public testing::EngineTest {
 protected:
  void configure(std::string_view url = "https://team.example//", std::string_view token = "t0ken") {
    ASSERT_TRUE(engine->store.meta_set("server_url", url));
    ASSERT_TRUE(engine->store.meta_set("server_token", token));
  }
  std::string shared_stream() {
    std::string s = new_stream();
    EXPECT_TRUE(engine->store.share_stream(*parse_stream_id(s)));
    return s;
  }
  // Runs the loop until the pacer stops it; the sleeps it made.
  std::vector<Duration> run(std::vector<std::optional<std::vector<Step>>> attempts) {
    connector->attempts.assign(attempts.begin(), attempts.end());
    live_loop({{*engine, lock}, channel.sender, connector, pacer});
    return pacer->slept;
  }
  void give_pacer(std::size_t sleeps) {
    pacer = std::make_shared<ScriptedPacer>(sleeps);
    connector = std::make_shared<ScriptedConnector>(*pacer);
  }

  platform::NamedMutex lock{"engine lock"};
  WakeChannel channel = wake_channel();
  std::shared_ptr<ScriptedPacer> pacer;
  std::shared_ptr<ScriptedConnector> connector;
};

TEST_F(LiveLoopTest, WaitsAfterFailedAttemptsAndShortConnections) {
  configure();
  struct Case {
    const char* name;
    std::vector<std::optional<std::vector<Step>>> attempts;
    std::size_t sleeps;
    std::vector<Duration> slept;
  };
  const auto no = std::nullopt;
  std::vector<Case> cases;
  cases.push_back({"every attempt fails", {}, 8, {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}});
  // A server that drops each connection right after the upgrade is backed off from.
  cases.push_back({"closed after the upgrade", {std::vector<Step>{gone()}, std::vector<Step>{quiet(), gone()}, no}, 3,
                   {2s, 4s, 8s}});
  // Ten seconds of life, or one message, make a connection steady: the back-off starts again.
  cases.push_back({"steady by its age",
                   {no, no, std::vector<Step>{quiet(), quiet(), quiet(), quiet(), quiet(), gone()}, no},
                   3,
                   {2s, 4s, 2s}});
  cases.push_back({"steady by a message", {no, std::vector<Step>{text("hello"), gone()}, no}, 2, {2s, 2s}});
  for (auto& c : cases) {
    give_pacer(c.sleeps);
    EXPECT_EQ(run(std::move(c.attempts)), c.slept) << c.name;
  }
  // The address is built from the stored one; the token goes as it is stored too (encoded in the query).
  EXPECT_EQ(connector->urls.front(), "wss://team.example/v1/live?token=t0ken t0ken");
}

TEST_F(LiveLoopTest, WithoutAServerItOnlyLooksEveryTenSeconds) {
  give_pacer(3);
  EXPECT_EQ(run({std::vector<Step>{}}), (std::vector<Duration>{10s, 10s, 10s}));
  EXPECT_TRUE(connector->urls.empty());
}

TEST_F(LiveLoopTest, SubscribesEachStreamOnceAndWakesOnEveryChange) {
  configure();
  std::string a = shared_stream();
  std::string b = shared_stream();
  auto [first, second] = std::minmax(a, b);
  std::string c;
  give_pacer(1);
  std::vector<Step> steps = {
      text(R"({"type":"changed","stream":"elsewhere","head":3})"),  // never subscribed: still a pass
      {{LiveRead::Kind::Nothing, {}}, 2s, [&] { c = shared_stream(); }},
      text(R"({"type":"subscribe","streams":[]})"),
      text(R"({"type":"changed","stream":"x"})"),  // no head: not a message
      text("hello"),
      text(R"({"head":7,"stream":"x","type":"changed"})"),
      quiet(),
  };
  run({steps, std::nullopt});
  // The two changes, and the connection lost after them (the server may be
  // gone); the failed attempt after it wakes nothing.
  EXPECT_EQ(pending(channel.receiver), 3u);
  ASSERT_EQ(connector->sent.size(), 2u);
  EXPECT_EQ(connector->sent[0], R"({"type":"subscribe","streams":[")" + first + R"(",")" + second + R"("]})");
  EXPECT_EQ(connector->sent[1], R"({"type":"subscribe","streams":[")" + c + R"("]})");
}

TEST_F(LiveLoopTest, ANewSignInOrASignOutEndsTheConnection) {
  configure("http://127.0.0.1:9", "one");
  give_pacer(1);
  std::vector<Step> first = {quiet(), {{LiveRead::Kind::Nothing, {}}, 0s, [&] { configure("http://127.0.0.1:9", "two"); }},
                             quiet()};
  // The new token is taken up at once, with no wait; signing out ends the
  // next connection and leaves the thread looking every 10 s.
  std::vector<Step> second = {{{LiveRead::Kind::Nothing, {}}, 0s, [&] {
                                 ASSERT_TRUE(engine->store.meta_set("server_token", std::nullopt));
                               }},
                              quiet()};
  EXPECT_EQ(run({first, second}), std::vector<Duration>{10s});
  EXPECT_EQ(connector->urls, (std::vector<std::string>{"ws://127.0.0.1:9/v1/live?token=one one",
                                                       "ws://127.0.0.1:9/v1/live?token=two two"}));
  EXPECT_TRUE(connector->sent.empty());  // nothing shared, nothing subscribed
}

// Two computers of one account, the second with both threads running over
// a real loopback WebSocket: A's push makes the stand-in say "changed", which
// wakes B's pass well before its 10 s timer.
TEST_F(LiveLoopTest, AChangeOnTheServerWakesAPullOnTheOtherComputer) {
  sync::standin::StandIn server;
  sync::standin::Team team{server};
  sync::standin::Streams streams{server, [&](const sync::standin::Request& r) { return team.who(r); }};
  // The data folder, as the program makes it at its start.
  std::filesystem::create_directories(dir.file("data"));
  sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
  team.add("alice@example.org", "alice", "Alice", "pw-alice-1");
  std::string s = new_stream();
  ASSERT_TRUE(account::sign_in({*engine, lock}, server.url(), "alice", "pw-alice-1"));
  ASSERT_TRUE(sync_all({*engine, lock}));

  auto conn = store::Connection::open(dir.file("b.sqlite3"));
  ASSERT_TRUE(conn.ok());
  auto store_b = store::Store::open(std::move(conn).value());
  ASSERT_TRUE(store_b.ok());
  auto opened = Engine::open(std::move(store_b).value(), "b-user");
  ASSERT_TRUE(opened.ok());
  Engine b = std::move(opened).value();
  platform::NamedMutex b_lock{"engine lock"};
  Shared on_b{b, b_lock};
  ASSERT_TRUE(account::sign_in(on_b, server.url(), "alice", "pw-alice-1"));

  struct Statuses final : SyncSink {
    std::atomic<int> passes = 0;
    void stream_changed(std::string_view) override {}
    void sync_status(const Status&) override { ++passes; }
  };
  auto sink = std::make_shared<Statuses>();
  // The real connector, with reads that end once the test is over.
  std::atomic<bool> over = false;
  struct Ending final : sync::LiveConnector {
    std::shared_ptr<sync::LiveConnector> real = sync::live_connector(200ms);
    std::atomic<bool>* over;
    struct Wrapped final : sync::LiveConnection {
      std::unique_ptr<sync::LiveConnection> inner;
      std::atomic<bool>* over;
      bool send(std::string_view t) override { return inner->send(t); }
      LiveRead read() override { return *over ? LiveRead{LiveRead::Kind::Gone, {}} : inner->read(); }
    };
    Result<std::unique_ptr<sync::LiveConnection>, std::string> open(const std::string& url,
                                                                    const std::string& token) override {
      CV_TRY_ASSIGN(auto c, real->open(url, token));
      auto w = std::make_unique<Wrapped>();
      w->inner = std::move(c);
      w->over = over;
      return std::unique_ptr<sync::LiveConnection>(std::move(w));
    }
  };
  struct Stopping final : LivePacer {
    std::atomic<bool>* over;
    Instant now() override { return std::chrono::steady_clock::now(); }
    bool sleep(Duration d) override {
      if (*over) return false;
      std::this_thread::sleep_for(std::min<Duration>(d, 100ms));
      return !*over;
    }
  };
  auto connector = std::make_shared<Ending>();
  connector->over = &over;
  auto live_pacer = std::make_shared<Stopping>();
  live_pacer->over = &over;

  std::optional<std::thread> sync_thread, live_thread;
  {
    auto [sender, receiver] = wake_channel();
    sync_thread.emplace([&, receiver = std::move(receiver)]() mutable {
      run_loop({on_b, sink, real_pacer(), {}}, std::move(receiver));
    });
    live_thread.emplace([&, l = LiveShared{on_b, sender, connector, live_pacer}]() mutable { live_loop(std::move(l)); });
  }
  auto wait_for = [](auto done) {
    for (auto until = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
      if (done()) return true;
    return false;
  };
  auto b_holds = [&] {
    auto guard = platform::lock_named(b_lock);
    auto found = b.stream(s);
    return found ? (*found)->size() : 0u;
  };
  // B's first pass follows the stream; its live socket subscribes it.
  const std::string subscribe = R"({"type":"subscribe","streams":[")" + s + R"("]})";
  EXPECT_TRUE(wait_for([&] {
    auto got = server.live_received();
    return b_holds() > 0 && std::find(got.begin(), got.end(), subscribe) != got.end();
  }));
  const std::size_t before = b_holds();
  const int passes = sink->passes;
  model::Prompt p;
  p.turn_id = "t-1";
  p.text = "for the other computer";
  testing::ok(engine->seal(s, p, testing::new_txn(), 5000));
  const auto pushed = std::chrono::steady_clock::now();
  ASSERT_TRUE(sync_all({*engine, lock}));
  EXPECT_TRUE(wait_for([&] { return b_holds() == before + 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - pushed, 5s);
  // The pass that stored it reports its status once its listing step is done.
  EXPECT_TRUE(wait_for([&] { return sink->passes.load() > passes; }));
  EXPECT_EQ(server.live_opened(), 1u);
  // The upgrade carried the bearer (masked in the log) and no agent name.
  for (const auto& r : server.log())
    if (r.path == "/v1/live") {
      EXPECT_EQ(r.header("Authorization"), "Bearer ***");
      EXPECT_FALSE(r.header("User-Agent"));
    }
  over = true;
  live_thread->join();
  sync_thread->join();
}

}  // namespace
}  // namespace cv::core::sync_pass
