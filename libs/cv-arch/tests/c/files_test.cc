#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cv/arch/c/files.h"

namespace cv::arch::c {
namespace {

TEST(CFiles, NormalizePath) {
  EXPECT_EQ(normalize_path("/a/./b/../c.h"), "a/c.h");
  EXPECT_EQ(normalize_path("a//b.h"), "a/b.h");
  EXPECT_EQ(normalize_path("../x.h"), std::nullopt);
  EXPECT_EQ(normalize_path("src/../../x.h"), std::nullopt);
  EXPECT_EQ(normalize_path("./"), "");
}

TEST(CFiles, CompanionIsTheFirstHeaderBesideAnImplementationFile) {
  const std::set<std::string> files = {"src/widget.h", "src/widget.hpp", "src/other.inl"};
  const auto exists = [&](std::string_view p) { return files.count(std::string(p)) > 0; };
  EXPECT_EQ(companion("src/widget.cpp", exists), "src/widget.h");
  EXPECT_EQ(companion("src/widget.CPP", exists), "src/widget.h");
  EXPECT_EQ(companion("src/other.cc", exists), "src/other.inl");
  EXPECT_EQ(companion("src/widget.hpp", exists), std::nullopt);
  EXPECT_EQ(companion("Makefile", exists), std::nullopt);
  EXPECT_EQ(companion("src/none.c", exists), std::nullopt);
}

TEST(CFiles, TestNames) {
  for (const char* yes : {"tests/test_parser.cpp", "tst_model.cpp", "parser_test.cc", "parser_tests.cpp",
                          "parser_unittest.cc", "Parser_Test.cpp", "ParserTest.cpp", "ParserTests.cpp"})
    EXPECT_TRUE(is_test(yes)) << yes;
  for (const char* no : {"test.cpp", "tests.cpp", "parsertest.cpp", "contest.c", "testing.c", "foo.test.cpp",
                         "test_dir/main.c"})
    EXPECT_FALSE(is_test(no)) << no;
}

}  // namespace
}  // namespace cv::arch::c
