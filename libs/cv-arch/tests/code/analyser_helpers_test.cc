/*
 * Checks three small helpers: one flattens a list of syntax nodes to their named children, one
 * cuts a dotted name at its last dot, and one picks the text of a regex match from its groups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/readers/gradle.h"
#include "cv/arch/regex.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch {
namespace {

TEST(AnalyserHelpers, FlatNamedChildren) {
  const std::string src = "a = 1\npass\nb(c, d)\n";
  const syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::python), src);
  // These are whole statements: "a = 1" sits in an expression_statement, so its assignment shows
  // up only one level further down.
  const auto statements = syntax::named_children(ts_tree_root_node(tree.get()));
  std::vector<std::string> kinds;
  for (TSNode n : syntax::flat_named_children(statements)) kinds.emplace_back(ts_node_type(n));
  // pass_statement has no named children and gives nothing.
  EXPECT_EQ(kinds, (std::vector<std::string>{"assignment", "call"}));
  EXPECT_TRUE(syntax::flat_named_children({}).empty());
}

TEST(AnalyserHelpers, SplitLastDot) {
  using Parts = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(split_last_dot("os.path.join"), (Parts{"os.path", "join"}));
  // A dot at either end still splits and leaves an empty half; only a name without a dot gives
  // none.
  EXPECT_EQ(split_last_dot("a."), (Parts{"a", ""}));
  EXPECT_EQ(split_last_dot(".a"), (Parts{"", "a"}));
  EXPECT_EQ(split_last_dot("plain"), std::nullopt);
}

TEST(AnalyserHelpers, GradleCaptureTextTakesTheFirstGroupThatTookPart) {
  const Regex both("(a)(b)");
  EXPECT_EQ(gradle::capture_text(*both.find("ab")), std::optional<std::string_view>("a"));
  const Regex either("(x*)y|(z)");
  // An empty group that took part is the empty text, not none.
  EXPECT_EQ(gradle::capture_text(*either.find("y")), std::optional<std::string_view>(""));
  EXPECT_EQ(gradle::capture_text(*either.find("z")), std::optional<std::string_view>("z"));
  // Both groups are optional, so "c" matches while neither takes part.
  const Regex neither("(a)?(b)?c");
  EXPECT_EQ(gradle::capture_text(*neither.find("c")), std::nullopt);
}

}  // namespace
}  // namespace cv::arch
