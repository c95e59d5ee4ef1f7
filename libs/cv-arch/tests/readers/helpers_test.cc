/*
 * Tries out small functions that the readers share, with literal paths, maps and modules as input:
 * finding the place of an edge, matching names by stem, choosing source files, and resolving
 * folders for Python, Go and CMake. The functions are independent of each other and so are the
 * tests. Many of the expected lists keep duplicates and a fixed order, which the checks compare
 * exactly.
 */
#include "cv/arch/readers/helpers.h"

#include <gtest/gtest.h>

#include "cv/arch/readers/table.h"

namespace cv::arch {
namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(EdgePlaces, AKnownPlaceServesOneEdgeElseTheBuildFileOfTheSource) {
  const std::vector<Module> modules = {{"cargo:a", "a", "a", "a/Cargo.toml", ModuleKind::library, Ecosystem::cargo},
                                       {"cargo:b", "b", "b", "b/Cargo.toml", ModuleKind::library, Ecosystem::cargo}};
  std::map<std::string, Place> known = {{edge_key("cargo:a", "cargo:b"), Place{"a/Cargo.toml", 7, "b = \"1\""}}};
  // The place is taken out of known, not just looked up, which is why the map must be modifiable
  // and is empty afterwards.
  const auto first = readers::edge_place({"cargo:a", "cargo:b"}, known, modules);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, edge_key("cargo:a", "cargo:b"));
  EXPECT_EQ(first->second.line, 7u);
  EXPECT_TRUE(known.empty());
  // Taken: the same edge again gets the build file without a line.
  const auto again = readers::edge_place({"cargo:a", "cargo:b"}, known, modules);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second.path, "a/Cargo.toml");
  EXPECT_FALSE(again->second.line);
  EXPECT_FALSE(again->second.text);
  // The source cargo:z is no known module, so there is no build file to fall back on and no place
  // is returned.
  EXPECT_FALSE(readers::edge_place({"cargo:z", "cargo:a"}, known, modules));
}

TEST(MatchByStem, TheTextWithoutItsLastExtension) {
  const std::map<std::string, std::string, std::less<>> map = {
      {"lib/x.tar", "tar"}, {"README", "readme"}, {"", "empty"}, {"src/a", "m"}};
  // Only the last extension goes: x.tar.gz is looked up as x.tar. The result carries the full text
  // that was asked for, not the stem.
  EXPECT_EQ(readers::match_by_stem("lib/x.tar.gz", map), std::pair(std::string("lib/x.tar.gz"), std::string("tar")));
  EXPECT_EQ(readers::match_by_stem("README", map), std::pair(std::string("README"), std::string("readme")));
  // Cutting at the leading dot leaves an empty stem, which matches only because the map has an
  // empty key.
  EXPECT_EQ(readers::match_by_stem(".profile", map), std::pair(std::string(".profile"), std::string("empty")));
  EXPECT_EQ(readers::match_by_stem("src/a.h", map), std::pair(std::string("src/a.h"), std::string("m")));
  // The stem is lib/x, which is not in the map. That the full text equals a key does not help, so
  // there is no second, exact lookup.
  EXPECT_FALSE(readers::match_by_stem("lib/x.tar", map));
  EXPECT_FALSE(readers::match_by_stem("src/b.h", map));
}

TEST(SourcesByModule, SourceFilesOfModulesInPathOrder) {
  const Graph g = Graph::make({{"cmake:m", "m", "src", "src/CMakeLists.txt", ModuleKind::library, Ecosystem::cmake},
                               {"python:n", "n", "py", "py/setup.py", ModuleKind::library, Ecosystem::python}},
                              {});
  const std::vector<std::string> paths = {"app/build.gradle.kts", "other/z.c", "py/x.py", "src/a.c", "src/a.h",
                                          "src/notes.txt", "src/vendor/v.c"};
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  // The expected pairs hold string_views, unlike the alias of the same name at the top. z.c lies
  // in no module's folder, notes.txt is no source file, and vendor is an ignored folder.
  EXPECT_EQ(code::sources_by_module(paths, g),
            (Pairs{{"py/x.py", "python:n"}, {"src/a.c", "cmake:m"}, {"src/a.h", "cmake:m"}}));
  EXPECT_EQ(code::modules_with_c_sources(paths, g), std::vector<std::string_view>{"cmake:m"});
  // A module whose C files are all headers is not given.
  EXPECT_TRUE(code::modules_with_c_sources({"src/a.h", "src/b.hpp", "py/x.py"}, g).empty());
  // There is one entry per C source file, so a module with two of them appears twice; callers that
  // want modules once must remove repeats.
  EXPECT_EQ(code::modules_with_c_sources({"src/a.c", "src/b.cc"}, g), (std::vector<std::string_view>{"cmake:m", "cmake:m"}));
  const std::vector<Module> modules = {
      {"a", "a", "a", "a/CMakeLists.txt", ModuleKind::library, Ecosystem::cmake},
      {"b", "b", "b", "b/CMakeLists.txt", ModuleKind::library, Ecosystem::cmake},
      {"c", "c", "c", "c/main.go", ModuleKind::app, Ecosystem::go},
      {"d", "d", "", "app.pro", ModuleKind::app, Ecosystem::qmake}};
  // main.go is a build file here but also a source file, so it is left out. The two CMakeLists.txt
  // collapse into one name.
  EXPECT_EQ(code::non_source_file_names(modules), (std::set<std::string_view>{"CMakeLists.txt", "app.pro"}));
}

TEST(SourceTopFolders, KeepsOneEntryPerSourceFileBelowATopFolder) {
  EXPECT_EQ(readers::source_top_folders({"src/main.rs", "src/lib.rs", "tools/x.py"}),
            (Strings{"src", "src", "tools"}));
  EXPECT_EQ(readers::source_top_folders({"Cargo.toml", "README.md", "docs/guide.md"}), Strings{});
  // Each path fails for its own reason: hidden, vendor and node_modules folders are skipped, .RS
  // is not taken for .rs, .css and .gz are no source extensions, and the dot in a/b.c/d belongs to
  // a folder.
  EXPECT_EQ(readers::source_top_folders({".github/scripts/check.py", "vendor/x/y.go", "node_modules/a/index.js",
                                         "src/lib.RS", "web/styles.css", "a/b.c/d", "a/b/c.tar.gz"}),
            Strings{});
  // A file named just .rs still counts as a source file, and app.d.ts counts through its final
  // .ts.
  EXPECT_EQ(readers::source_top_folders({"src/.rs", "web/app.d.ts", "lib/x.rb"}), (Strings{"src", "web", "lib"}));
}

TEST(FilesNamed, ExactNamesOutsideIgnoredFoldersInPathOrder) {
  const auto input =
      ReaderInput::make({}, {"go.mod", "a/go.mod", "a/go.mod.bak", "b/vendor/go.mod", "c/Go.mod"});
  EXPECT_EQ(readers::files_named(input, "go.mod"), (Strings{"a/go.mod", "go.mod"}));
  // The template argument is the element type of the result. The callback turns each matching path
  // into such an element or drops it by returning nullopt.
  const auto folders = readers::files_named<std::string>(
      input, "go.mod", [](const std::string& p) -> std::optional<std::string> {
        if (p == "go.mod") return std::nullopt;
        return p + "!";
      });
  EXPECT_EQ(folders, Strings{"a/go.mod!"});
}

TEST(PythonSubpackages, NamedAfterTheFolderUnderTheParent) {
  const readers::python::Package parent{"src/pkg", "pkg", "src"};
  const auto sub = readers::python::subpackage(parent, "src/pkg/sub");
  EXPECT_EQ(sub.folder, "src/pkg/sub");
  EXPECT_EQ(sub.name, "pkg.sub");
  EXPECT_EQ(sub.import_root, "src");
  // With an empty parent folder there is no prefix to cut off, so the whole path inner becomes the
  // last part of the name.
  EXPECT_EQ(readers::python::subpackage({"", "top", ""}, "inner").name, "top.inner");
}

TEST(GoReplacements, LocalTargetsOnlyJoinedToTheGoModFolder) {
  // Targets are joined to the go.mod folder: services/api with ../util gives services/util, and
  // both ./ and . give services/api itself. A target without a leading dot path is a remote
  // module, .x and ..x are not relative paths, and three steps up from services/api leave the
  // repository, so these are dropped. Versions on either side are ignored, and a tab or no-break
  // space around the arrow counts as a blank.
  EXPECT_EQ(readers::golang::local_replacements(
                "services/api", {"my/util v1.2.0 => ../util", "my/util => ./", "my/util => .",
                                 "my/util => other/util v1.0.0", "my/util => ../../../util", "=> ../x", "x =>",
                                 "x ../y", "x => .x", "x => ..x", "x\t=>\u00a0../t v2"}),
            (Pairs{{"my/util", "services/util"},
                   {"my/util", "services/api"},
                   {"my/util", "services/api"},
                   {"x", "services/t"}}));
  // Seen from the top folder, .. already leaves the repository, so only ./lib remains.
  EXPECT_EQ(readers::golang::local_replacements("", {"x => ..", "x => ./lib"}), (Pairs{{"x", "lib"}}));
}

TEST(CmakeModuleFolders, FirstCandidateThatWasRead) {
  const cmake::ModuleFolder a{"", "cmake"}, b{"", ""};
  const std::unordered_map<std::string, std::string> texts = {{"FindFoo.cmake", ""}, {"cmake/FindFoo.cmake", ""}};
  // Both folders have the file, so the order of the list decides. A file counts as read when its
  // path is a key in texts, even if its text is empty.
  EXPECT_EQ(cmake::find_in_module_folders({&a, &b}, "FindFoo.cmake", texts), "cmake/FindFoo.cmake");
  EXPECT_EQ(cmake::find_in_module_folders({&b, &a}, "FindFoo.cmake", texts), "FindFoo.cmake");
  EXPECT_EQ(cmake::find_in_module_folders({}, "FindFoo.cmake", texts), std::nullopt);
  EXPECT_EQ(cmake::find_in_module_folders({&a}, "FindFoo.cmake", {}), std::nullopt);
}

}  // namespace
}  // namespace cv::arch
