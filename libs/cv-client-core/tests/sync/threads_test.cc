// The "sync" thread's schedule over a scripted clock: the first pass after
// 100 ms, the back-off from 2 s to 4 s while the server cannot be reached
// and to 60 s after other failures, 10 s after a success or with no
// server, 60 s after a sign-out; the changed streams reported before each
// status, and the four status shapes.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "../engine/engine_fixture.h"
#include "../engine/fake_wait_clock.h"
#include "cv/core/sync/threads.h"

namespace cv::core::sync_pass {
namespace {

using namespace std::chrono_literals;
using sync::SyncError;

// Every wait runs out at once (no wake-up), moving the clock by its limit;
// after the script's passes the channel reads as closed.
class ScriptedPacer final : public Pacer {
 public:
  explicit ScriptedPacer(std::size_t passes) : passes_(passes) {}
  Instant now() override { return t_; }
  bool wait(const WakeReceiver&, Duration timeout, Instant, Duration) override {
    waits.push_back(timeout);
    if (waits.size() > passes_) return false;
    t_ += timeout;
    return true;
  }
  std::vector<Duration> waits;

 private:
  std::size_t passes_;
  Instant t_ = Instant() + 1h;
};

using FakeClock = testing::FakeWaitClock;

class Recorder final : public SyncSink {
 public:
  void stream_changed(std::string_view stream) override { lines.push_back("changed " + std::string(stream)); }
  void sync_status(const Status& status) override {
    statuses.push_back(status);
    lines.push_back("status");
  }
  std::vector<std::string> lines;
  std::vector<Status> statuses;
};

using Outcome = Result<SyncReport, SyncError>;

class ThreadsTest : public testing::EngineTest {
 protected:
  void configure() {
    ASSERT_TRUE(engine->store.meta_set("server_url", std::string_view("https://team.example")));
    ASSERT_TRUE(engine->store.meta_set("server_token", std::string_view("t0ken")));
  }
  // Runs the loop over the outcomes; the waits it asked for.
  std::vector<Duration> run(std::vector<Outcome> outcomes) {
    auto pacer = std::make_shared<ScriptedPacer>(outcomes.size());
    std::deque<Outcome> script(outcomes.begin(), outcomes.end());
    LoopShared loop{{*engine, lock}, recorder, pacer, [&script]() {
                      Outcome o = std::move(script.front());
                      script.pop_front();
                      return o;
                    }};
    auto [sender, receiver] = wake_channel();
    run_loop(std::move(loop), std::move(receiver));
    return pacer->waits;
  }

  // Runs the loop with the real wait over a fake clock: wake-ups at their
  // times, passes that take `pass_takes` and end as `outcomes` say (then
  // succeed), every sender gone at `end`; when each pass began.
  std::vector<Duration> run_on_clock(std::vector<Outcome> outcomes, Duration pass_takes,
                                     const std::vector<Duration>& wakes, Duration end) {
    FakeClock clock;
    std::vector<Duration> began;
    std::deque<Outcome> script(outcomes.begin(), outcomes.end());
    LoopShared loop{{*engine, lock}, recorder, clock_pacer(clock), [&]() -> Outcome {
                      began.push_back(clock.since_start());
                      clock.advance(pass_takes);
                      if (script.empty()) return SyncReport{};
                      Outcome o = std::move(script.front());
                      script.pop_front();
                      return o;
                    }};
    auto [sender, receiver] = wake_channel();
    std::optional<WakeSender> held(std::move(sender));
    for (auto w : wakes) clock.at(w, [&] { held->wake(); });
    clock.at(end, [&] { held.reset(); });
    run_loop(std::move(loop), std::move(receiver));
    return began;
  }

  platform::NamedMutex lock{"engine lock"};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

Outcome fails() { return cv::err(SyncError::unreachable("connection refused")); }
Outcome store_fails() { return cv::err(SyncError::core("disk full")); }
Outcome passes(std::vector<std::string> changed = {}) { return SyncReport{std::move(changed)}; }

TEST_F(ThreadsTest, WaitsFollowHowEachPassEnded) {
  configure();
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::vector<Duration> waits;  // the first is before the first pass
  };
  std::vector<Case> cases;
  cases.push_back({"failing from the start",
                   {fails(), fails(), fails(), fails(), fails(), fails(), fails()},
                   {100ms, 2s, 4s, 4s, 4s, 4s, 4s, 4s}});
  cases.push_back({"failing after a success", {passes(), fails(), fails(), fails(), fails()}, {100ms, 10s, 4s, 4s, 4s, 4s}});
  // A failure here, not of the server, waits ever longer.
  cases.push_back({"failing in the store",
                   {store_fails(), store_fails(), store_fails(), store_fails(), store_fails(), store_fails()},
                   {100ms, 2s, 4s, 8s, 16s, 32s, 60s}});
  cases.push_back({"signed out, then failing",
                   {cv::err(SyncError::signed_out("session expired")), fails(), passes()},
                   {100ms, 60s, 4s, 10s}});
  cases.push_back({"not set up", {cv::err(SyncError::not_set_up())}, {100ms, 10s}});
  for (auto& c : cases) EXPECT_EQ(run(std::move(c.outcomes)), c.waits) << c.name;
}

TEST_F(ThreadsTest, PassesBeginOnTheScheduleOfTheRealWait) {
  configure();
  std::vector<Duration> burst;
  for (int i = 0; i < 10; ++i) burst.push_back(300ms + i * 5ms);
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    Duration pass_takes;
    std::vector<Duration> wakes;
    Duration end;
    std::vector<Duration> began;
  };
  std::vector<Case> cases;
  cases.push_back({"no wake-up", {}, 0ms, {}, 25s, {100ms, 10100ms, 20100ms}});
  // The burst ends the wait, the rest of the 500 ms gap is slept out, and
  // the one pass that follows answers all ten: none is left for later.
  cases.push_back({"ten wake-ups in 50 ms", {}, 0ms, burst, 15s, {100ms, 600ms, 10600ms}});
  cases.push_back({"a wake-up during a long pass", {}, 800ms, {500ms}, 5s, {100ms, 900ms}});
  cases.push_back({"a wake-up during a short pass", {}, 100ms, {150ms}, 5s, {100ms, 600ms}});
  cases.push_back({"failing passes", {fails(), fails(), fails()}, 0ms, {}, 15s, {100ms, 2100ms, 6100ms, 10100ms}});
  cases.push_back({"woken while signed out", {cv::err(SyncError::signed_out("gone"))}, 0ms, {5s}, 12s, {100ms, 5s}});
  for (auto& c : cases) EXPECT_EQ(run_on_clock(std::move(c.outcomes), c.pass_takes, c.wakes, c.end), c.began) << c.name;
}

// Signed out by the server, and again once it no longer is, every shared
// stream is told changed: whose verdicts count there is known, or no longer.
// No server set up (signed out by hand) is no answer: it changes neither.
TEST_F(ThreadsTest, ChangedStreamsComeBeforeTheStatusOfEachShape) {
  configure();
  const std::string shared = new_stream();
  ASSERT_TRUE(engine->store.share_stream(*parse_stream_id(shared)));
  run({passes({"a", "b"}), fails(), cv::err(SyncError::refused("404: no such stream")),
       cv::err(SyncError::signed_out("session expired")), cv::err(SyncError::not_set_up())});
  EXPECT_EQ(recorder->lines, (std::vector<std::string>{"changed a", "changed b", "status", "status", "status",
                                                       "changed " + shared, "status", "status"}));
  using S = Status::State;
  ASSERT_EQ(recorder->statuses.size(), 5u);
  EXPECT_EQ(recorder->statuses[0], (Status{S::Online, "https://team.example", 1, ""}));
  EXPECT_EQ(recorder->statuses[1],
            (Status{S::Offline, "https://team.example", 0, "cannot reach the team server: connection refused"}));
  // A server that refused a stream answered: online, with what it refused.
  EXPECT_EQ(recorder->statuses[2],
            (Status{S::Online, "https://team.example", 1, "the team server refused: 404: no such stream"}));
  EXPECT_EQ(recorder->statuses[3], (Status{S::SignedOut, "https://team.example", 0, "session expired"}));
  EXPECT_EQ(recorder->statuses[4], Status{});
}

// A server away after signing this computer out leaves its verdicts
// uncounted: only an answer counts them again.
TEST_F(ThreadsTest, SignedOutByTheServerHoldsWhileItIsAway) {
  configure();
  const std::string shared = new_stream();
  ASSERT_TRUE(engine->store.share_stream(*parse_stream_id(shared)));
  run({cv::err(SyncError::signed_out("session expired")), fails(), passes({})});
  EXPECT_EQ(recorder->lines, (std::vector<std::string>{"changed " + shared, "status", "status", "changed " + shared, "status"}));
}

TEST_F(ThreadsTest, WithoutAServerEveryPassIsLocal) {
  EXPECT_EQ(run({passes({"a"}), fails()}), (std::vector<Duration>{100ms, 10s, 10s}));
  EXPECT_EQ(recorder->lines, (std::vector<std::string>{"status", "status"}));
  for (const auto& s : recorder->statuses) EXPECT_EQ(s, Status{});
}

TEST_F(ThreadsTest, TheRealThreadPassesSoonAndStopsWithItsSenders) {
  struct Seen final : SyncSink {
    std::mutex m;
    std::condition_variable cv;
    int statuses = 0;
    void stream_changed(std::string_view) override {}
    void sync_status(const Status&) override {
      std::lock_guard l(m);
      ++statuses;
      cv.notify_all();
    }
  };
  auto seen = std::make_shared<Seen>();
  auto sender = start({*engine, lock}, seen);
  ASSERT_TRUE(sender);
  std::unique_lock l(seen->m);
  EXPECT_TRUE(seen->cv.wait_for(l, 5s, [&] { return seen->statuses >= 1; }));
  l.unlock();
  sender->wake();
  l.lock();
  EXPECT_TRUE(seen->cv.wait_for(l, 5s, [&] { return seen->statuses >= 2; }));
}

}  // namespace
}  // namespace cv::core::sync_pass
