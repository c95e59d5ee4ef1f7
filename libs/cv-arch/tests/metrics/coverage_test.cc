/*
 * Checks how line hits and reported fractions become coverage and CRAP scores per function, and
 * which scores then count as over a limit. A score is complexity squared times the cube of the
 * uncovered share, plus complexity. Coverage keeps hits, fractions and blobs by path, and
 * function_scores prefers a matching fraction to the hits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cv/arch/metrics/coverage.h"
#include "cv/arch/metrics/crap.h"

namespace cv::arch {
namespace {

FunctionFact fn(std::string name, std::uint64_t start, std::uint64_t end, std::uint32_t complexity = 1) {
  return FunctionFact{std::move(name), start, end, complexity, 0};
}

TEST(CoverageMap, NestedFunctionsLeaveTheirInnerLinesToThemselves) {
  coverage::Coverage c;
  c.lines["a.rs"] = {{10, 1}, {12, 3}, {15, 1}, {20, 2}, {25, 0}};
  const std::vector<FunctionFact> facts = {fn("outer", 10, 30, 5), fn("closure", 12, 20)};
  const auto scores = c.function_scores("a.rs", facts);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_DOUBLE_EQ(scores[0].coverage, 0.75);
  EXPECT_DOUBLE_EQ(scores[0].crap, 25 * 0.25 * 0.25 * 0.25 + 5);
  EXPECT_DOUBLE_EQ(scores[1].coverage, 1.0);
  EXPECT_DOUBLE_EQ(scores[1].crap, 1.0);
  // Functions of the identical span never exclude each other's lines.
  EXPECT_DOUBLE_EQ(coverage::line_coverage(facts[0], {facts[0], fn("twin", 10, 30)}, &c.lines["a.rs"]), 0.8);
  EXPECT_TRUE(c.function_scores("b.rs", facts).empty());
}

TEST(CoverageMap, ReportedFractionsWinOnTheExactFirstLine) {
  coverage::Coverage c;
  c.functions["m.py"] = {{3, 0.5}, {11, 1.5}};
  c.lines["m.py"] = {{3, 1}, {4, 1}};
  const auto scores = c.function_scores("m.py", {fn("a", 3, 5, 2), fn("b", 10, 12, 5), fn("c", 11, 11, 2)});
  // The line hits alone would give 2 / 2 = 1.0.
  EXPECT_DOUBLE_EQ(scores[0].coverage, 0.5);
  EXPECT_DOUBLE_EQ(scores[1].coverage, 0.0);  // 11 is its second line: no match
  EXPECT_DOUBLE_EQ(scores[1].crap, 30.0);
  EXPECT_DOUBLE_EQ(scores[2].coverage, 1.5);  // used unchanged
  // 4 * (-0.5)^3 + 2 = 1.5, which is below the complexity itself.
  EXPECT_LT(scores[2].crap, 2.0);
}

TEST(CoverageMap, FilesBlobsAndPut) {
  coverage::Coverage c;
  c.lines["x.c"] = {};
  c.functions["y.c"] = {{1, 1.0}};
  auto files = c.files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string_view>{"x.c", "y.c"}));
  EXPECT_EQ(c.file("x.c"), FileCoverage{});
  // A known file without lines scores 0.0, whereas an unknown file gets no scores.
  EXPECT_EQ(c.function_scores("x.c", {fn("f", 1, 2)})[0].coverage, 0.0);
  // The first blob noted for a path stays, and a path without coverage takes none.
  c.note_blob("x.c", "b1");
  c.note_blob("x.c", "b2");
  c.note_blob("z.c", "b3");
  EXPECT_EQ(c.blob("x.c"), std::optional<std::string_view>("b1"));
  EXPECT_EQ(c.blob("z.c"), std::nullopt);
  EXPECT_EQ(c.file("z.c"), std::nullopt);
  c.lines["w.c"] = {{1, 1}};
  c.put("w.c", FileCoverage{{}, {{4, 0.25}}});
  EXPECT_FALSE(c.lines.contains("w.c"));
  EXPECT_EQ(c.functions.at("w.c"), (std::map<std::uint64_t, double>{{4, 0.25}}));
  // Putting an empty FileCoverage removes the file, unlike the empty line map assigned to x.c
  // above.
  c.put("w.c", FileCoverage{});
  EXPECT_EQ(c.file("w.c"), std::nullopt);
}

TEST(CrapLimit, FlatAndCurve) {
  using crap::CrapLimit;
  const CrapLimit curve;
  EXPECT_TRUE(crap::over(curve, {}).empty());
  // A value equal to the limit is not over it.
  EXPECT_EQ(crap::over(CrapLimit{true, 30, 0}, {30, 30.5}), (std::vector<bool>{false, true}));
  EXPECT_EQ(crap::over(curve, {8, 7, 30}), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(crap::over(curve, {30}), std::vector<bool>{true});
  // erfc(0.7071) ~ 0.3173: one of four values of 10 is expected there.
  EXPECT_NEAR(crap::erfc(2 / (2 * std::sqrt(2.0))), 0.3173, 1e-4);
  // 4 * 0.3173 is about 1.27, so one value is let through, and among equals it is the earliest.
  EXPECT_EQ(crap::over(curve, {10, 10, 10, 10}), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(crap::over(CrapLimit{false, 8, 0}, {8.5, 9, 8}), (std::vector<bool>{true, true, false}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN is never over, but takes the first place and lifts the others.
  EXPECT_EQ(crap::over(curve, {nan, 10, 10, 10, 10}), (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(crap::over(CrapLimit{true, 8, 0}, {nan}), std::vector<bool>{false});
}

}  // namespace
}  // namespace cv::arch
