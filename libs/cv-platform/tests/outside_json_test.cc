/*
 * Checks how deep JSON nesting is counted and what a parse leaves of a text that goes past the
 * limit: shallow members stay readable, the rest is cut and flagged. Broken text gives a discarded
 * value with an error instead.
 */
#include "cv/platform/outside_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cv::platform::json_nests_deeper;
using cv::platform::parse_outside_json;

// The scalar inside adds no level, so nested(2) gives [[1]] and counts as two.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(OutsideJson, DepthIsCountedOutsideStringsOnly) {
  // An escaped quote does not end a string, but an escaped backslash leaves the next quote to end
  // it, so the brackets after it count. Surplus closing brackets must not make two later openers
  // look deeper than two.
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
  // The member n comes after the deep one, so finding it shows that parsing goes on past the part
  // left out.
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

// Readers that refuse a repeated key watch the parse; a text that is not
// JSON comes back with the parser's message and its place.
TEST(OutsideJson, TheWatcherSeesTheKeysAndABrokenTextSaysWhere) {
  std::vector<std::string> keys;
  nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& v) {
    // A repeated key is reported each time it occurs, although the finished object could hold it
    // only once.
    if (event == nlohmann::json::parse_event_t::key) keys.push_back(std::to_string(depth) + v.get<std::string>());
    return true;
  };
  // The second text nests 202 levels, two objects around 200 arrays, so the watcher is also tested
  // while levels are being cut.
  for (const std::string& text : {std::string(R"({"a":{"b":1},"a":2})"), R"({"a":{"b":)" + nested(200) + "},\"a\":2}"}) {
    keys.clear();
    auto r = parse_outside_json(text, cv::platform::kMaxJsonDepth, watch);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(keys, (std::vector<std::string>{"1a", "2b", "1a"})) << text.substr(0, 20);
  }
  auto broken = parse_outside_json(R"({"a": tru})");
  EXPECT_TRUE(broken.value.is_discarded());
  // The word breaks off at the closing brace, the tenth character.
  EXPECT_NE(broken.error.find("line 1, column 10"), std::string::npos) << broken.error;
  EXPECT_EQ(cv::platform::too_deep_text(), "nested deeper than 128 arrays and objects");
}

}  // namespace
