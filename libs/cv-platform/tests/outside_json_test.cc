#include "cv/platform/outside_json.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using cv::platform::json_nests_deeper;
using cv::platform::parse_outside_json;

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(OutsideJson, DepthIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool deeper_than_two;
  } cases[] = {
      {"[[1]]", false},
      {"[[[1]]]", true},
      {R"({"a":{"b":[]}})", true},
      {R"({"a":"[[[[\"[[["})", false},
      {R"(["\\",[{}]])", true},
      {"[]]]][[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nests_deeper(c.text, 2), c.deeper_than_two) << c.text;
}

TEST(OutsideJson, TheLimitItselfReadsWholeOneMoreIsLeftOut) {
  auto at_limit = parse_outside_json(nested(128));
  EXPECT_FALSE(at_limit.too_deep);
  EXPECT_EQ(at_limit.value.dump(), nested(128));

  auto past = parse_outside_json(nested(129));
  EXPECT_TRUE(past.too_deep);
}

TEST(OutsideJson, AHundredThousandLevelsBuildOnlyTheShallowMembers) {
  std::string text = R"({"id":7,"method":"m","params":{"deep":)" + nested(100000) + R"(,"n":2}})";
  auto r = parse_outside_json(text);
  ASSERT_TRUE(r.too_deep);
  ASSERT_TRUE(r.value.is_object());
  EXPECT_EQ(r.value["id"], 7);
  EXPECT_EQ(r.value["method"], "m");
  EXPECT_EQ(r.value["params"]["n"], 2);
  // What is left stops at the limit.
  const std::string kept = r.value.dump();
  EXPECT_FALSE(json_nests_deeper(kept));
  EXPECT_TRUE(json_nests_deeper(kept, 127));
  EXPECT_TRUE(parse_outside_json(std::string(100000, '{')).value.is_discarded());
  EXPECT_TRUE(parse_outside_json("{\"a\":").value.is_discarded());
}

}  // namespace
