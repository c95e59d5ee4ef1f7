/*
 * Checks how findings are put into text: numbers with two decimals, the JSON form of a finding,
 * and the names of kinds and changes.
 */
#include "cv/arch/judge/finding.h"

#include <gtest/gtest.h>

namespace cv::arch::judge {
namespace {

TEST(Finding, TwoDecimalsRoundExactHalvesAwayFromZero) {
  // 0.125 and 0.375 are exact in binary, so they are real ties and go up. 0.995 and 0.285 are
  // stored slightly below their decimal value, so they are no ties and give 0.99 and 0.28.
  const std::pair<double, const char*> cases[] = {
      {0.125, "0.13"}, {0.375, "0.38"}, {0.5, "0.50"},   {1.0 / 3, "0.33"}, {2.0 / 3, "0.67"},
      {0.0, "0.00"},   {1.0, "1.00"},   {0.995, "0.99"}, {0.999, "1.00"},   {0.285, "0.28"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(two_decimals(x), text) << x;
}

TEST(Finding, JsonLeavesOutWhatIsAbsent) {
  Finding f{FindingKind::unused_dependency, Status::resolved, {"a", "b"}, "m", {}, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(f).dump(), R"({"kind":"unused-dependency","status":"resolved","modules":["a","b"],"message":"m"})");
  f.nodes = {"type:a#X"};
  // Place still lacks its third part here, and the JSON then shows path and line alone.
  f.at = Place{"a/x.rs", 3, std::nullopt};
  f.fix = "do";
  f.kind = FindingKind::changes_together;
  f.status = Status::new_;
  EXPECT_EQ(to_json(f).dump(),
            R"({"kind":"changes-together","status":"new","modules":["a","b"],"message":"m","nodes":["type:a#X"],)"
            R"("at":{"path":"a/x.rs","line":3},"fix":"do"})");
  EXPECT_EQ(resolved(f).status, Status::resolved);
  EXPECT_EQ(kind_text(FindingKind::cycle), "cycle");
  EXPECT_EQ(change_text(Change::same), "same");
}

}  // namespace
}  // namespace cv::arch::judge
