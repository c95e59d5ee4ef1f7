/*
 * Tests the reader table and the path rules around it. READERS is checked by row and through
 * families, which joins the rows of one family. is_ignored is held against fixed paths and then
 * against ignore_entry_matches, the rule for a single entry. build_outputs and in_folders work as
 * a pair: the first derives output folders from a list of paths, the second tests a path against
 * them.
 */
#include "cv/arch/readers/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cv/arch/readers/readers.h"

namespace cv::arch::readers {
namespace {

TEST(ReaderTable, RowsInTheirOrderWithTheirEcosystems) {
  // ASSERT stops the test here, since the fixed subscripts below, up to 7, would run past the end
  // of a shorter table.
  ASSERT_EQ(READERS.size(), 9u);
  // The index has to equal the position, because families names its readers by row number: a moved
  // row would make them point elsewhere.
  for (std::size_t i = 0; i < READERS.size(); ++i) EXPECT_EQ(READERS[i].index, i);
  EXPECT_EQ(READERS[2].family, "C and C++");
  EXPECT_EQ(READERS[3].family, "C and C++");
  EXPECT_EQ(READERS[7].tools[0].name, "gradlew");
  EXPECT_TRUE(READERS[7].tools[0].in_project);
  EXPECT_EQ(ecosystem_text(Ecosystem::dotnet), "dotnet");
  EXPECT_EQ(ecosystem_text(Ecosystem::folders), "folders");
  EXPECT_EQ(kind_text(ModuleKind::example), "example");
}

TEST(ReaderTable, IgnoredFolders) {
  struct Case {
    const char* path;
    bool ignored;
  };
  // vendor and node_modules match at any depth, but dist and build only as the first folder:
  // dist/app.js is ignored and pkg/dist/app.js is not. The last part of a path is taken as a file
  // name, so src/vendor and dist stay, and upper and lower case differ.
  const Case cases[] = {
      {"vendor/x/go.mod", true},
      {"a/third_party/b.rs", true},
      {"vendor.rs", false},
      {"src/vendor", false},
      {"dist/app.js", true},
      {"build/x.py", true},
      {"pkg/dist/app.js", false},
      {"pkg/build/x.py", false},
      {"pkg/node_modules/a/package.json", true},
      // Build output only beside a project file: `build_outputs`.
      {"crates/a/target/x.rs", false},
      {"src/obj/a.cs", false},
      {"Build/x.py", false},
      {"Cargo.toml", false},
      {"a/.yarn/x.js", true},
      {"lib/site-packages/x.py", true},
      // A name whole, not its start or a folder of the same length.
      {"vendors/x.go", false},
      {"a/vendo/x.go", false},
      {"pkg/node_modules2/a.js", false},
      {"dist", false},
      {"/dist/app.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignored(c.path), c.ignored) << c.path;
  // Deep paths too.
  std::string deep;
  // Builds d0/ to d69/, so vendor is the 71st folder and must still be found. dist at that depth
  // is no longer the first folder and must not count.
  for (int i = 0; i < 70; ++i) deep += "d" + std::to_string(i) + "/";
  EXPECT_TRUE(is_ignored(deep + "vendor/x.go"));
  EXPECT_FALSE(is_ignored(deep + "x.go"));
  EXPECT_FALSE(is_ignored(deep + "dist/app.js"));
}

// One entry against a path's parts, and is_ignored as every entry's answer.
TEST(ReaderTable, IgnoreEntryMatches) {
  using Parts = std::vector<std::string_view>;
  // A leading slash ties an entry to the first part; without one, every part but the last may
  // match. So "/build" takes build/x.txt but not src/build/x.txt, while "build" takes both. A part
  // has to match whole and in the same case, and an empty list matches nothing.
  const struct {
    const char* entry;
    Parts parts;
    bool matches;
  } cases[] = {
      {"/build", {"build", "x.txt"}, true},  {"/build", {"src", "build", "x.txt"}, false},
      {"/build", {"build"}, false},          {"build", {"build", "x.txt"}, true},
      {"build", {"src", "build", "x.txt"}, true}, {"build", {"build"}, false},
      {"build", {"src", "x", "build"}, false}, {"build", {"Build", "x.txt"}, false},
      {"build", {"builds", "x.txt"}, false},  {"/build", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore_entry_matches(c.entry, c.parts), c.matches) << c.entry;

  // is_ignored is expected to agree with these two names plus the ignored_folders of every row. A
  // name listed twice changes nothing, as any_of needs just one match.
  std::vector<std::string_view> entries = {"vendor", "third_party"};
  for (const auto& row : READERS) entries.insert(entries.end(), row.ignored_folders.begin(), row.ignored_folders.end());
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "d" + std::to_string(i) + "/";
  // The paths mix entries bound to the first folder with those valid at any depth, bare file
  // names, more than seventy folders, and one folder name of 70 characters.
  for (const std::string& path :
       {std::string("build/x.py"), std::string("src/build/x.py"), std::string("a/.yarn/b/c.js"), std::string("dist"),
        std::string("tests/site-packages/x.py"), std::string("x/vendor"), std::string("third_party/a/b/c.c"),
        std::string("build.py"), deep + "node_modules/x.js", deep + "dist/x.js", std::string(70, 'v') + "/x.go"}) {
    Parts parts;
    // Splits the path here, apart from is_ignored, so src/build/x.py gives src, build and x.py.
    // The part is pushed before the break, so the text after the last slash is kept and a path
    // without a slash gives one part. The parts are views into path and must not outlive it.
    for (std::size_t start = 0;;) {
      const auto at = path.find('/', start);
      parts.push_back(std::string_view(path).substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    const bool any = std::any_of(entries.begin(), entries.end(),
                                 [&](std::string_view e) { return ignore_entry_matches(e, parts); });
    EXPECT_EQ(is_ignored(path), any) << path;
  }
}

TEST(ReaderTable, BuildOutputFoldersStandBesideTheirProjectFiles) {
  const std::vector<std::string> paths = {"App/App.csproj",        "App/obj/Debug/App.AssemblyInfo.cs",
                                          "Cargo.toml",            "crates/a/Cargo.toml",
                                          "go.mod",                "src/cmd/internal/obj/link.go",
                                          "svc/pom.xml",           "tools/target/gen.go"};
  const auto outputs = build_outputs(paths);
  // The root's Cargo.toml gives plain "target" without a leading slash. svc/target is listed
  // although no path lies in it, so only the project file is needed. go.mod adds no folder.
  EXPECT_EQ(outputs, (std::set<std::string, std::less<>>{"App/obj", "crates/a/target", "svc/target", "target"}));
  EXPECT_TRUE(in_folders(outputs, "App/obj/Debug/App.AssemblyInfo.cs"));
  EXPECT_TRUE(in_folders(outputs, "crates/a/target/debug/build/x.rs"));
  EXPECT_TRUE(in_folders(outputs, "target/x.rs"));
  EXPECT_FALSE(in_folders(outputs, "src/cmd/internal/obj/link.go"));  // a Go package named obj
  EXPECT_FALSE(in_folders(outputs, "tools/target/gen.go"));           // no project file beside it
  // App/objects merely starts like App/obj; a folder has to match up to a slash.
  EXPECT_FALSE(in_folders(outputs, "App/objects/x.cs"));
}

TEST(ReaderTable, WantedFiles) {
  struct Case {
    bool (*wants)(std::string_view);
    const char* path;
    bool want;
  };
  // wants is given a path alone, with no text and no neighbouring files. Case counts, so
  // cargo.toml and a.PRO are refused, and so are names with a further ending such as .bak or
  // .user, though .prf.in is accepted.
  const Case cases[] = {
      {cargo::wants, "crates/a/Cargo.toml", true},
      {cargo::wants, "cargo.toml", false},
      {npm::wants, "pnpm-workspace.yaml", true},
      {npm::wants, "a/package.json.bak", false},
      {cmake::wants, "cmake/FindFoo.cmake", true},
      {qmake::wants, "a.pro", true},
      {qmake::wants, "d.prf.in", true},
      {qmake::wants, "a.PRO", false},
      {qmake::wants, "x.prf.inc", false},
      {golang::wants, "go.work", true},
      {golang::wants, "a/x_test.go", false},
      {golang::wants, "a/testdata/x.go", false},
      {python::wants, "x.py", true},
      {python::wants, "x.pyi", false},
      {maven::wants, "a/src/main/resources/META-INF/services/x", true},
      // Whether target is build output depends on a pom.xml beside it.
      {maven::wants, "target/src/main/resources/META-INF/x", true},
      {maven::wants, "vendor/src/main/resources/META-INF/x", false},
      {gradle::wants, "buildSrc/src/main/kotlin/conv.gradle.kts", true},
      {gradle::wants, "app/build.gradle.kts", true},
      {dotnet::wants, "Directory.Build.props", true},
      {dotnet::wants, "App.CSPROJ", false},
      {dotnet::wants, "App.csproj.user", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.wants(c.path), c.want) << c.path;
}

TEST(ReaderTable, FamiliesJoinTheirReadersToolsAndExtensions) {
  const auto f = families();
  // Nine rows make seven families, because rows 2 and 3 share one and rows 6 and 7 share another.
  ASSERT_EQ(f.size(), 7u);
  std::vector<std::string_view> names;
  for (const auto& x : f) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"Rust", "JavaScript and TypeScript", "C and C++", "Go", "Python",
                                                  "Java and Kotlin", "C#, F# and Visual Basic"}));
  const auto& c = f[2];
  // The list f is indexed by family but readers holds row numbers. They agree up to family 2 and
  // then drift apart: family 5 holds rows 6 and 7.
  EXPECT_EQ(c.readers, (std::vector<std::uint8_t>{2, 3}));
  ASSERT_EQ(c.tools.size(), 3u);
  EXPECT_EQ(c.tools[1].name, "compile_commands.json");
  EXPECT_EQ(c.tools[1].install, "cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, or bear -- make");
  EXPECT_EQ(c.extensions, (std::vector<std::string_view>{"c", "cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx",
                                                         "ipp", "inl"}));
  EXPECT_EQ(f[5].readers, (std::vector<std::uint8_t>{6, 7}));
  EXPECT_EQ(f[5].extensions, (std::vector<std::string_view>{"java", "kt", "kts"}));
  EXPECT_EQ(f[1].extensions.size(), 8u);
}

TEST(ReaderTable, NoBuildFileMeansAnEmptyReading) {
  const auto input = ReaderInput::make({{"src/a.rs", "fn main() {}"}}, {"src/a.rs", "README.md"});
  // Going through the table covers a new row without a change here. A reader that reported a
  // module for loose sources would fail.
  for (const auto& row : READERS) EXPECT_TRUE(row.read(input).empty()) << row.index;
}

}  // namespace
}  // namespace cv::arch::readers
