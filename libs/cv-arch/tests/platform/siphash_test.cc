#include "cv/arch/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::arch {
namespace {

TEST(SipHash13, KnownDigestOfTextAndSeparator) {
  SipHasher13 h;
  h.write("abc");
  h.write_u8(0xFF);
  EXPECT_EQ(h.finish(), 0xef09e0f4895a251dULL);
  EXPECT_EQ(siphash13(std::string("abc\xff")), 0xef09e0f4895a251dULL);
  // Whole blocks and a tail.
  EXPECT_EQ(siphash13("abcdefghijklmnopqrstuvwxyzabcdefghijklmn"), 0x89873db47460490cULL);
}

TEST(SipHash13, PiecesGiveTheDigestOfTheirConcatenation) {
  std::string all;
  for (int i = 0; i < 40; ++i) all.push_back(static_cast<char>('a' + i % 26));
  const auto whole = siphash13(all);
  for (std::size_t cut1 = 0; cut1 <= all.size(); cut1 += 3) {
    for (std::size_t cut2 = cut1; cut2 <= all.size(); cut2 += 5) {
      SipHasher13 h;
      h.write(std::string_view(all).substr(0, cut1));
      h.write(std::string_view(all).substr(cut1, cut2 - cut1));
      h.write(std::string_view(all).substr(cut2));
      ASSERT_EQ(h.finish(), whole) << cut1 << " " << cut2;
    }
  }
  // Single bytes after any start, at every place among the pending ones.
  for (std::size_t cut = 0; cut <= 17; ++cut) {
    SipHasher13 h;
    h.write(std::string_view(all).substr(0, cut));
    for (std::size_t i = cut; i < all.size(); ++i) h.write_u8(static_cast<std::uint8_t>(all[i]));
    ASSERT_EQ(h.finish(), whole) << cut;
  }
  SipHasher13 h;
  h.write_u64(0x0807060504030201ULL);
  EXPECT_EQ(h.finish(), siphash13("\x01\x02\x03\x04\x05\x06\x07\x08"));
  EXPECT_NE(siphash13(""), siphash13(std::string(1, '\0')));
}

}  // namespace
}  // namespace cv::arch
