#include "cv/arch/path/path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include "../support/cpu_time.h"

namespace cv::arch::path {
namespace {

TEST(PathJoin, ResolvesBuildFileHabitsAndRefusesWhatLeavesTheRepository) {
  struct Case {
    const char* folder;
    const char* relative;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", "Cargo.toml", "Cargo.toml"},
      {"crates/app", "../lib", "crates/lib"},
      {"crates/app", "..\\lib\\", "crates/lib"},
      {"a", "..", ""},
      {"a", "../..", std::nullopt},
      {"", "..", std::nullopt},
      {"a/b", "../../c", "c"},
      {"a", "/x", std::nullopt},
      {"a", "\\x", std::nullopt},
      {"a", "C:/x", std::nullopt},
      {"a", "C:x", std::nullopt},
      {"a", "x:y", std::nullopt},
      {"a/", ".//b/./c/", "a/b/c"},
      {"a", "", "a"},
      {"a", ".", "a"},
      {"", "", ""},
      // A climb above the root ends the walk even when later parts go down.
      {"", "../a/b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.folder, c.relative), c.want) << c.folder << " + " << c.relative;
  }
}

TEST(PathGlob, MatchesWholePartsStarsAndQuestionMarks) {
  struct Case {
    const char* glob;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"crates/*", "crates/app", true},
      {"crates/*", "crates/app/src", false},
      {"crates/*", "crates", false},
      {"crates/**", "crates", true},
      {"**", "", true},
      {"*", "", false},
      {"", "", true},
      {"", "a", false},
      {"a/**/z", "a/z", true},
      {"a/**/z", "a/b/z", true},
      {"a/**/z", "a/b/c/z", true},
      {"a/**/z", "a/b/c", false},
      {"lib-?", "lib-a", true},
      {"lib-?", "lib-", false},
      {"*.toml", ".toml", true},
      {"App", "app", false},
      {"./packages/*", "packages/ui", true},
      {"packages//*", "packages/ui", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"[ab]", "[ab]", true},
      {"**/x/**", "p/q/x/r", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.glob, c.path), c.want) << c.glob << " ~ " << c.path;
  }
}

TEST(PathGlob, CraftedGlobsFinishQuickly) {
  std::string stars, text(4000, 'a');
  for (int i = 0; i < 200; ++i) stars += "a*";
  stars += "b";
  std::string deep, deep_path;
  for (int i = 0; i < 300; ++i) {
    deep += "**/";
    deep_path += "p/";
  }
  deep += "z";
  deep_path += "q";
  const test_support::CpuTimer cpu;
  EXPECT_FALSE(glob_match(stars, text));
  EXPECT_FALSE(glob_match(deep, deep_path));
  EXPECT_TRUE(glob_match(deep, deep_path.substr(0, deep_path.size() - 1) + "z"));
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(1));
}

TEST(PathParts, ParentAndFileName) {
  EXPECT_EQ(parent("x.rs"), "");
  EXPECT_EQ(file_name("x.rs"), "x.rs");
  EXPECT_EQ(parent("a/b/c.rs"), "a/b");
  EXPECT_EQ(file_name("a/b/c.rs"), "c.rs");
}

}  // namespace
}  // namespace cv::arch::path
