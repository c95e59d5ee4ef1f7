// The choice texts of git_action and start_stream.
#include <gtest/gtest.h>

#include "commands/choices.h"

namespace cv::desktop {
namespace {

TEST(ParseGitAction, ExactTextsWithTheValuesTheyNeed) {
  using O = std::optional<std::string>;
  // Rows cover each accepted word, surplus values that are ignored ("pull" with both set), missing
  // values ("create" without `from`) and wrong case ("Fetch").
  struct Case {
    const char* action;
    O branch, from;
    int index;  // of the variant, -1: refused
  } cases[] = {
      {"fetch", {}, {}, 0},        {"pull", "x", "y", 1},        {"push", {}, {}, 2},
      {"force-push", {}, {}, 3},   {"switch", "b", {}, 4},       {"create", "b", "main", 5},
      {"pull-rebase", {}, {}, 6},  {"continue", {}, {}, 7},      {"abort", {}, {}, 8},
      {"delete-branch", "b", {}, 9}, {"switch", {}, {}, -1},     {"create", "b", {}, -1},
      {"Fetch", {}, {}, -1},       {"delete-branch", {}, "m", -1}, {"", {}, {}, -1},
  };
  for (const auto& c : cases) {
    auto r = parse_git_action(c.action, c.branch, c.from);
    if (c.index < 0) {
      ASSERT_FALSE(r.ok()) << c.action;
      // A known action that lacks a value is refused with the same text as an unknown one:
      // "switch" without a branch gives "unknown git action switch".
      EXPECT_EQ(r.error(), std::string("unknown git action ") + c.action);
    } else {
      ASSERT_TRUE(r.ok()) << c.action;
      // Comparing the index ties the test to the order of the variant's alternatives, so
      // reordering them means updating the table.
      EXPECT_EQ(static_cast<int>(r->index()), c.index) << c.action;
    }
  }
  auto create = parse_git_action("create", "topic", "main");
  EXPECT_EQ(std::get<git_action::Create>(*create).from, "main");
}

TEST(ParseStart, ExactTextsAndNewBranchNeedsBoth) {
  EXPECT_EQ(parse_start("current-branch", {}, {})->index(), 0u);
  // The branch is not needed for "later", and passing one does not cause a refusal.
  EXPECT_EQ(parse_start("later", "ignored", {})->index(), 1u);
  auto nb = parse_start("new-branch", "topic", "main");
  ASSERT_TRUE(nb.ok());
  EXPECT_EQ(std::get<start_choice::NewBranch>(*nb).branch, "topic");
  // A branch without its starting point is refused as if the word itself were unknown.
  EXPECT_EQ(parse_start("new-branch", "topic", {}).error(), "unknown start new-branch");
  EXPECT_EQ(parse_start("Later", {}, {}).error(), "unknown start Later");
}

}  // namespace
}  // namespace cv::desktop
