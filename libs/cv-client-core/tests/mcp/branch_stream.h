// A stream of a repository whose branch "feature" (onto "main") has its
// head at HEAD and its base at HEAD~1, as the watch pass would seal it: the
// "branch" scope of the architecture tools then reads HEAD~1 to HEAD.
#pragma once

#include <filesystem>
#include <string>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/platform/result.h"
#include <gtest/gtest.h>

namespace cv::core::testing {

inline std::string head_tree(const std::filesystem::path& work) {
  return cv::git::testing::git(work, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
}

inline std::string branch_stream(Engine& engine, const std::filesystem::path& work, const std::string& base_tree) {
  namespace gt = cv::git::testing;
  auto id = engine.insert_stream("in the repo", work.string(), std::nullopt, std::nullopt, 1200).value().id;
  model::BranchHead head{"feature", "main", gt::git(work, {"rev-parse", "HEAD"}).substr(0, 40),
                         gt::git(work, {"rev-parse", "HEAD~1"}).substr(0, 40), head_tree(work), base_tree,
                         std::string(64, 'a'), std::nullopt, false};
  EXPECT_TRUE(review::seal_branch_head(engine, id, head, 1300).ok());
  return id;
}

}  // namespace cv::core::testing
