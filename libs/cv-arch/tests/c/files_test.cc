/*
 * Pins down how C and C++ files are matched by path: normalising a path, pairing an implementation
 * file with its header, telling test files by name and resolving an include. The include tests
 * state a small repository as a list of names, which view_of turns into the view that
 * resolve_include searches. Results are compared as whole lists, so both a missing match and a
 * wrong order fail.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cv/arch/c/files.h"
#include "cv/arch/code/repo_view.h"

namespace cv::arch::c {
namespace {

TEST(CFiles, NormalizePath) {
  EXPECT_EQ(normalize_path("/a/./b/../c.h"), "a/c.h");
  EXPECT_EQ(normalize_path("a//b.h"), "a/b.h");
  EXPECT_EQ(normalize_path("../x.h"), std::nullopt);
  // The first ".." cancels src and the second has nothing left to cancel, so the result is nullopt
  // and not a path held at the root; an empty string, as for "./" below, is a real result.
  EXPECT_EQ(normalize_path("src/../../x.h"), std::nullopt);
  EXPECT_EQ(normalize_path("./"), "");
}

TEST(CFiles, CompanionIsTheFirstHeaderBesideAnImplementationFile) {
  const std::set<std::string> files = {"src/widget.h", "src/widget.hpp", "src/other.inl"};
  const auto exists = [&](std::string_view p) { return files.count(std::string(p)) > 0; };
  EXPECT_EQ(companion("src/widget.cpp", exists), "src/widget.h");
  EXPECT_EQ(companion("src/widget.CPP", exists), "src/widget.h");
  EXPECT_EQ(companion("src/other.cc", exists), "src/other.inl");
  // A header gets no companion, although widget.h stands beside it: the search starts from
  // implementation files.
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

using Paths = std::vector<std::string>;

code::RepoView view_of(const Paths& files, Paths include_folders = {},
                       std::map<std::string, std::string> modules = {},
                       std::map<std::string, std::set<std::string>> reach = {}) {
  code::RepoViewInput in;
  // A file without a module of its own goes to "m", so a test that passes no modules has them all
  // in one.
  for (const auto& f : files) in.module_of_file[f] = modules.contains(f) ? modules[f] : "m";
  in.include_folders = std::move(include_folders);
  in.reach = std::move(reach);
  return code::RepoView(std::move(in));
}

TEST(CFiles, IncludesResolveBesideThenFoldersThenBySuffix) {
  const auto v = view_of({"src/b.h", "inc/b.h", "inc/c.h", "x.h", "lib/x.h", "app/include/lib/api.h",
                          "include/lib/api.h", "other/include/lib/api.h"},
                         {"inc"});
  EXPECT_EQ(resolve_include("src/a.c", "b.h", v), Paths{"src/b.h"});
  EXPECT_EQ(resolve_include("src/a.c", " c.h ", v), Paths{"inc/c.h"});
  EXPECT_EQ(resolve_include("src/a.c", "..\\inc\\b.h", v), Paths{"inc/b.h"});
  // Climbs out of the repository beside the file: found by suffix, everywhere.
  EXPECT_EQ(resolve_include("src/a.c", "../../x.h", v), (Paths{"lib/x.h", "x.h"}));
  // Beside the including file the path normalises to app/include/lib/api.h, which exists, so the
  // two other files with the same suffix are not offered.
  EXPECT_EQ(resolve_include("app/src/main.cpp", "../include/lib/api.h", v), Paths{"app/include/lib/api.h"});
  EXPECT_EQ(resolve_include("tools/t.cpp", "lib/api.h", v),
            (Paths{"app/include/lib/api.h", "include/lib/api.h", "other/include/lib/api.h"}));
  EXPECT_EQ(resolve_include("src/a.c", "./", v), Paths{});
  EXPECT_EQ(resolve_include("src/a.c", "..", v), Paths{});
  EXPECT_EQ(resolve_include("src/a.c", "vector", v), Paths{});
}

TEST(CFiles, SuffixMatchesPreferReachableModules) {
  const Paths files = {"app/main.c", "lib1/util.h", "lib2/util.h"};
  const auto both = view_of(files);
  EXPECT_EQ(resolve_include("app/main.c", "util.h", both), (Paths{"lib1/util.h", "lib2/util.h"}));
  // app reaches itself and lib2, so lib1/util.h drops out, while the view above leaves both
  // matches in.
  const auto reach = view_of(files, {}, {{"app/main.c", "app"}, {"lib1/util.h", "lib1"}, {"lib2/util.h", "lib2"}},
                             {{"app", {"app", "lib2"}}});
  EXPECT_EQ(resolve_include("app/main.c", "util.h", reach), Paths{"lib2/util.h"});
}

}  // namespace
}  // namespace cv::arch::c
