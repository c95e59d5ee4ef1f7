/*
 * Draws many time-ordered ids in a row and checks their fixed bits, strict ascent and embedded
 * time, then checks the text form of one known id.
 */
#include "cv/log/id.h"

#include <set>

#include <gtest/gtest.h>

namespace cv::id {
namespace {

TEST(IdNewV7, VersionVariantTimeAndStrictlyAscending) {
  Uuid last = new_v7();
  for (int i = 0; i < 10000; ++i) {
    const Uuid u = new_v7();
    EXPECT_EQ(u[6] >> 4, 7);
    EXPECT_EQ(u[8] >> 6, 2);
    ASSERT_LT(last, u);  // many ids per millisecond still ascend
    last = u;
  }
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // Bytes 0 to 5 hold the milliseconds, highest byte first. They may run up to one second ahead of
  // the clock or one minute behind it.
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | last[i];
  EXPECT_LE(ms, now_ms + 1000);
  EXPECT_GE(ms + 60000, now_ms);
}

TEST(IdToText, HyphenatedLowerCase) {
  Uuid u{};
  for (int i = 0; i < 16; ++i) u[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(to_text(u), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

}  // namespace
}  // namespace cv::id
