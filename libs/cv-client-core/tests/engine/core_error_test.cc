/*
 * Pins the sentence of each listed error, both as text() gives it and as fmt prints it. The errors
 * are built by named factories or by conversion from a store or header error, whose own text then
 * comes through untouched.
 */
#include "cv/core/core_error.h"

#include <gtest/gtest.h>

namespace cv::core {
namespace {

TEST(CoreError, EveryVariantReadsAsItsSentence) {
  // refused, io and questions add no wording of their own, so their argument has to be the whole
  // sentence; branch_taken leaves its second argument out of the text.
  const std::pair<CoreError, std::string> cases[] = {
      {CoreError::unknown_stream("abc"), "unknown stream abc"},
      {CoreError::empty_message(), "message is empty"},
      {CoreError::not_a_worktree("/x/y", "not registered"), "/x/y is not a git worktree: not registered"},
      {CoreError::no_changes("no snapshot"), "no changes to show: no snapshot"},
      {CoreError::foreign_checkout("/c"), "/c is a checkout of a different project"},
      {CoreError::git("fatal: bad"), "git: fatal: bad"},
      {CoreError::nothing_to_undo(), "there is no finished turn to undo"},
      {CoreError::no_comment("c1"), "no comment c1"},
      {CoreError::not_comment_author(), "only its author can change a comment"},
      {CoreError::not_author(),
       "this stream is driven from its author's machine; follow along, comment and chat here"},
      {CoreError::refused("the stream has landed already"), "the stream has landed already"},
      {CoreError::io("cannot remove /p: denied"), "cannot remove /p: denied"},
      {CoreError::questions("no turn is under way"), "no turn is under way"},
      {CoreError::branch_taken("feature", "id"), "feature already has a stream; start on a new branch"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.text(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

TEST(CoreError, StoreAndCodecTextsPassThroughUnchanged) {
  // The plain assignment relies on an implicit conversion that also sets the variant.
  CoreError store = store::StoreError::schema_too_new(5);
  EXPECT_EQ(store.variant, CoreError::Variant::Store);
  EXPECT_EQ(store.text(), "database schema 5 is newer than this build supports (4)");
  CoreError codec = model::HeaderError::encode("nested value");
  EXPECT_EQ(codec.variant, CoreError::Variant::Codec);
  // Comparing with to_string() leaves the full wording to the header error; only the prefix is
  // fixed here.
  EXPECT_EQ(codec.text(), model::HeaderError::encode("nested value").to_string());
  EXPECT_TRUE(codec.text().starts_with("header encode failed: "));
}

}  // namespace
}  // namespace cv::core
