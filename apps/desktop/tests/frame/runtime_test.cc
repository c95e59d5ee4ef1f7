// The runtime pieces: named locks that poison, channels, the two pools and
// the texts of tasks that panicked.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/channel.h"
#include "frame/named_mutex.h"
#include "frame/panic.h"
#include "frame/runtime.h"

namespace cv::desktop {
namespace {

// The tests cover how failures and endings travel between threads: a panic is thrown as an
// exception, poisons a NamedMutex whose guard it unwinds through, and is turned into text when it
// leaves a Runtime task. Channels report a missing other end through their return values. Runtime
// results come back through callbacks, so the tests hand them over in promises or atomics and wait
// before their locals go out of scope.
TEST(NamedMutex, APanicWhileHeldPoisonsItForEveryLaterLock) {
  NamedMutex<int> m("engine lock", 1);
  // The panic is caught inside the thread, because an exception that leaves a thread's function
  // ends the process. The join makes sure the mutex is poisoned before the test locks it.
  std::thread([&] {
    try {
      auto g = m.lock();
      *g = 2;
      panic("half way");
    } catch (const Panic&) {
    }
  }).join();
  // Two rounds show that a refused lock does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)m.lock();
      FAIL() << "lock of a poisoned mutex went through";
    } catch (const Panic& p) {
      // The later panic carries the mutex's name, not the "half way" of the panic that poisoned
      // it.
      EXPECT_EQ(p.message(), "engine lock");
    }
  }
}

TEST(NamedMutex, AGuardReleasedNormallyLeavesItUsable) {
  NamedMutex<int> m("status lock", 0);
  {
    auto g = m.lock();
    ++*g;
  }
  try {
    auto g = m.lock();
    // A std::runtime_error unwinding through the guard poisons the mutex just as a Panic does,
    // even though it is caught right outside. The normal release before it left the mutex
    // lockable.
    throw std::runtime_error("outside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  NamedMutex<int> other("queue lock", 0);
  {
    auto g = other.lock();
  }
  EXPECT_FALSE(other.is_poisoned());
}

TEST(Channel, EndsWhenEverySenderIsGoneAndKeepsOrder) {
  auto [tx, rx] = make_channel<int>();
  {
    // A copied sender feeds the same queue. Its end at the closing brace does not end the channel,
    // as tx is still there.
    Sender<int> copy = tx;
    copy.send(1);
    tx.send(2);
  }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  // Here nullopt means empty for now; after the last sender is gone, the same answer from recv()
  // means the channel has ended.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendingToAGoneReceiverFails) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Runtime, TheBlockingPoolGrowsSoLongBodiesNeverStarveOthers) {
  // All 24 bodies block until released, so they can only have started together if each got a
  // thread of its own.
  Runtime rt(Runtime::Options{2, 512, 10000});
  constexpr int kBodies = 24;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kBodies; ++i) {
    rt.spawn_blocking<int>(
        [&, released]() -> Result<int, std::string> {
          ++started;
          released.wait();
          return 1;
        },
        [&](Result<int, std::string> r) { done += r.value(); });
  }
  // Polls for at most about two seconds (200 times 10 ms), so a pool that does not grow fails the
  // count below and does not hang the test.
  for (int i = 0; i < 200 && started < kBodies; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(started.load(), kBodies) << "bodies waited for each other";
  release.set_value();
  for (int i = 0; i < 200 && done < kBodies; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done.load(), kBodies);
}

TEST(Runtime, APanickingTaskIsAnsweredWithTheRuntimesText) {
  set_panic_hook({});
  Runtime rt(Runtime::Options{2, 8, 1000});
  // A panic's message is quoted and escaped: quotes, the backslash and the newline each gain a
  // backslash. A thrown value that is no Panic, here 7, has no message to show. An error that is
  // returned passes through unchanged, without the task prefix, which the empty text stands for.
  struct Case {
    std::function<Result<int, std::string>()> body;
    std::string text;  // after "task N "
  } cases[] = {
      {[]() -> Result<int, std::string> { panic("engine lock"); }, "panicked with message \"engine lock\""},
      {[]() -> Result<int, std::string> { panic("say \"hi\"\\\n"); },
       "panicked with message \"say \\\"hi\\\"\\\\\\n\""},
      {[]() -> Result<int, std::string> { throw 7; }, "panicked"},
      {[]() -> Result<int, std::string> { return err(std::string("plain failure")); }, ""},
  };
  for (auto& c : cases) {
    std::promise<std::string> answer;
    std::uint64_t n = rt.spawn_blocking<int>(
        c.body, [&](Result<int, std::string> r) { answer.set_value(r ? "ok" : r.error()); });
    std::string expected = c.text.empty() ? "plain failure" : "task " + std::to_string(n) + " " + c.text;
    EXPECT_EQ(answer.get_future().get(), expected);
  }
}

TEST(Runtime, CoreTasksRunAndReportTheirPanics) {
  set_panic_hook({});
  Runtime rt(Runtime::Options{2, 8, 1000});
  std::promise<std::string> seen;
  std::uint64_t n = rt.spawn([] { panic("inside a future"); },
                             [&](std::string text) { seen.set_value(std::move(text)); });
  EXPECT_EQ(seen.get_future().get(), "task " + std::to_string(n) + " panicked with message \"inside a future\"");
  std::promise<int> ran;
  // A task can be spawned without a handler for its panic text, and the runtime still runs tasks
  // after one has panicked.
  rt.spawn([&] { ran.set_value(5); });
  EXPECT_EQ(ran.get_future().get(), 5);
}

}  // namespace
}  // namespace cv::desktop
