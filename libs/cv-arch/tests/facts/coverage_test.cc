/*
 * Pins down the stored form of file coverage from both sides: the exact bytes that `encode`
 * writes, and what `visit_cbor` accepts or refuses. The bad inputs are written by hand with
 * `Writer`, because `encode` would not produce them.
 */
#include "cv/arch/facts/coverage.h"

#include <gtest/gtest.h>

#include "cbor_test_util.h"

namespace cv::arch {
namespace {

using model::Bytes;
using model::cbor::Writer;
using testing::hex;

TEST(FileCoverage, StoredFormIsByteExact) {
  FileCoverage c;
  c.lines = {{3, 1}, {4, 0}};
  c.functions = {{3, 0.5}};
  EXPECT_EQ(c.encode(), hex("A2 65 6C 69 6E 65 73 A2 03 01 04 00 69 66 75 6E 63 74 69 6F 6E 73 A1 03 F9 38 00"));
  EXPECT_EQ(FileCoverage{}.encode(), hex("A2 65 6C696E6573 A0 69 66756E6374696F6E73 A0"));
  // These values sit at the edges of the number widths: 24 needs a byte of its own, 65536 needs
  // four, 0.1 has no shorter exact form than a full double, and 1.0 shrinks to a half.
  FileCoverage widths;
  widths.lines = {{65536, 24}};
  widths.functions = {{1, 0.1}, {2, 1.0}, {3, 1.0 / 3}};
  const Bytes b = widths.encode();
  const Bytes big = hex("1A 00 01 00 00 18 18");
  EXPECT_NE(std::search(b.begin(), b.end(), big.begin(), big.end()), b.end());
  const Bytes tenth = hex("01 FB 3F B9 99 99 99 99 99 9A 02 F9 3C 00");
  EXPECT_NE(std::search(b.begin(), b.end(), tenth.begin(), tenth.end()), b.end());
  auto back = FileCoverage::visit_cbor(b);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, widths);
}

TEST(FileCoverage, ReadsOtherFormsAndRefusesBrokenOnes) {
  // functions first, indefinite maps, an unknown key, a repeated line.
  Bytes other;
  Writer w(other);
  // The writer appends to the same buffer, so raw bytes can be mixed with its output as long as
  // the order is kept. 0xbf opens a map of open length and 0xff closes it.
  other.push_back(0xbf);
  w.text("functions");
  other.push_back(0xbf);
  w.uint(3);
  w.f64(0.5);
  other.push_back(0xff);
  w.text("tool");
  w.map(1);
  w.text("x");
  w.array(0);
  w.text("lines");
  w.map(3);
  w.uint(3); w.uint(7);
  w.uint(4); w.uint(0);
  w.uint(3); w.uint(1);
  other.push_back(0xff);
  auto read = FileCoverage::visit_cbor(other);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  EXPECT_EQ(read->lines, (std::map<std::uint64_t, std::uint64_t>{{3, 1}, {4, 0}}));
  EXPECT_EQ(read->functions.at(3), 0.5);

  auto error_of = [](const Bytes& b) {
    auto r = FileCoverage::visit_cbor(b);
    return r.ok() ? std::string("ok") : r.error().to_string();
  };
  // A coverage stored as the integer 1 is refused; it must be a float.
  Bytes int_coverage;
  Writer wi(int_coverage);
  wi.map(2);
  wi.text("lines"); wi.map(0);
  wi.text("functions"); wi.map(1); wi.uint(3); wi.uint(1);
  EXPECT_NE(error_of(int_coverage).find("invalid type"), std::string::npos);
  Bytes no_functions;
  Writer wn(no_functions);
  wn.map(1);
  wn.text("lines"); wn.map(0);
  EXPECT_NE(error_of(no_functions).find("missing field `functions`"), std::string::npos);
  Bytes negative;
  Writer wneg(negative);
  wneg.map(2);
  wneg.text("lines"); wneg.map(1); wneg.uint(1); wneg.sint(-1);
  wneg.text("functions"); wneg.map(0);
  EXPECT_NE(error_of(negative).find("unexpected negative integer"), std::string::npos);
}

}  // namespace
}  // namespace cv::arch
