#include "cv/git/parallel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "cv/git/git_error.h"

namespace cv::git {
namespace {

TEST(Parallel, ThreadCountFollowsLimitProcessorsAndMark) {
  struct Case {
    size_t limit, items, processors;
    bool marked;
    size_t threads;
  } cases[] = {
      {8, 100, 8, false, 8}, {8, 100, 8, true, 4},   {8, 100, 16, true, 8},
      {8, 100, 3, true, 1},  {8, 100, 1, true, 1},   {8, 100, 5, true, 2},
      {8, 0, 8, false, 0},   {8, 1, 8, false, 1},    {1, 100, 8, false, 1},
      {parallel::kNoLimit, 100, 12, false, 12},       {8, 100, 4, true, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parallel::thread_count(c.limit, c.items, c.processors, c.marked), c.threads)
        << c.limit << " " << c.items << " " << c.processors << " " << c.marked;
  }
}

// A process held to some processors (taskset, a cpuset) counts only those.
TEST(Parallel, ProcessorsAreThoseTheThreadMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> mine;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) mine.push_back(c);
  EXPECT_EQ(parallel::processor_count(), mine.size());
  for (size_t n : {size_t{1}, size_t{2}}) {
    if (mine.size() < n) continue;
    size_t seen = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < n; ++i) CPU_SET(mine[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) seen = parallel::processor_count();
    }).join();
    EXPECT_EQ(seen, n);
  }
}

TEST(Parallel, ResultsComeBackInItemOrder) {
  std::vector<int> items(64);
  for (int i = 0; i < 64; ++i) items[i] = i;
  // Earlier items take longer, so they finish last.
  auto out = parallel::map(8, items, [](const int& i) {
    std::this_thread::sleep_for(std::chrono::microseconds((64 - i) * 50));
    return i * i;
  });
  ASSERT_EQ(out.size(), items.size());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], i * i);
  EXPECT_TRUE(parallel::map(8, std::vector<int>{}, [](const int& i) { return i; }).empty());
}

TEST(Parallel, SmallCallsStayOnTheCallingThread) {
  auto self = std::this_thread::get_id();
  auto one = parallel::map(8, std::vector<int>{1}, [&](const int&) { return std::this_thread::get_id(); });
  EXPECT_EQ(one[0], self);
  auto limited = parallel::map(1, std::vector<int>{1, 2, 3},
                               [&](const int&) { return std::this_thread::get_id(); });
  for (auto id : limited) EXPECT_EQ(id, self);
}

TEST(Parallel, ErrorValuesStayAtTheirPosition) {
  std::vector<int> items{1, 2, 3, 4};
  auto out = parallel::map(8, items, [](const int& i) -> GitResult<int> {
    if (i == 3) return cv::err(GitError::other("three"));
    return i;
  });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(*out[0], 1);
  EXPECT_EQ(*out[1], 2);
  ASSERT_FALSE(out[2]);
  EXPECT_EQ(out[2].error().message(), "three");
  EXPECT_EQ(*out[3], 4);
}

TEST(Parallel, WorkersCarryTheCallersMark) {
  if (parallel::processor_count() < 2) GTEST_SKIP() << "one processor: no workers";
  std::vector<int> items(16, 0);
  auto unmarked = parallel::map(8, items, [](const int&) { return parallel::low_priority(); });
  for (bool m : unmarked) EXPECT_FALSE(m);
  parallel::set_low_priority(true);
  auto marked = parallel::map(8, items, [](const int&) { return parallel::low_priority(); });
  parallel::set_low_priority(false);
  for (bool m : marked) EXPECT_TRUE(m);
}

TEST(Parallel, AFaultInAWorkerEndsTheCallAfterAllWorkers) {
  if (parallel::processor_count() < 2) GTEST_SKIP() << "one processor: no workers";
  std::vector<int> items(40);
  for (int i = 0; i < 40; ++i) items[i] = i;
  std::atomic<int> finished{0};
  try {
    (void)parallel::map(4, items, [&](const int& i) {
      if (i == 5) throw std::logic_error("boom");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return ++finished;
    });
    FAIL() << "no fault reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a worker panicked");
  }
  int at_return = finished.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(finished.load(), at_return);  // nothing still running
  EXPECT_GE(at_return, 30);               // the others took the remaining items
}

}  // namespace
}  // namespace cv::git
