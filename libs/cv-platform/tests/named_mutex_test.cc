/*
 * Checks what a named lock does once an exception unwinds past a guard: the lock is poisoned, and
 * later attempts fail through the default error or the owner's own handler.
 */
#include "cv/platform/named_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace cv::platform {
namespace {

TEST(NamedMutex, AFailureWhileHeldPoisonsEveryLaterLockWithTheName) {
  NamedMutex m("engine lock");
  // The exception is caught inside the thread because one that escaped would end the whole
  // program. The join makes sure the guard is gone before the state is read.
  std::thread([&] {
    try {
      auto held = lock_named(m);
      throw std::logic_error("half way");
    } catch (const std::logic_error&) {
    }
  }).join();
  EXPECT_TRUE(m.poisoned());
  for (int i = 0; i < 2; ++i) {
    try {
      auto held = lock_named(m);
      FAIL() << "a poisoned lock was handed out";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "engine lock");
    }
  }
}

TEST(NamedMutex, AMovedGuardUnlocksOnceAndANormalReleaseDoesNotPoison) {
  NamedMutex m("status lock");
  {
    auto first = lock_named(m);
    NamedMutex::Guard second(std::move(first));
    EXPECT_TRUE(second.raw().owns_lock());
  }
  EXPECT_FALSE(m.poisoned());
  auto again = lock_named(m);  // would hang had the move left it locked
  EXPECT_TRUE(again.raw().owns_lock());
}

[[noreturn]] void fail_differently(std::string_view name) { throw std::out_of_range(std::string(name)); }

TEST(NamedMutex, TheOwnersHandlerDecidesHowAPoisonedLockFails) {
  NamedMutex m("queue lock", &fail_differently);
  try {
    auto held = lock_named(m);
    // An int is thrown so that this catch cannot swallow an exception from the handler.
    throw 1;
  } catch (int) {
  }
  EXPECT_THROW(lock_named(m), std::out_of_range);
}

}  // namespace
}  // namespace cv::platform
