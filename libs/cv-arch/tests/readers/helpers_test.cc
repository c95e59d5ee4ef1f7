#include "cv/arch/readers/helpers.h"

#include <gtest/gtest.h>

namespace cv::arch {
namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(SourceTopFolders, KeepsOneEntryPerSourceFileBelowATopFolder) {
  EXPECT_EQ(readers::source_top_folders({"src/main.rs", "src/lib.rs", "tools/x.py"}),
            (Strings{"src", "src", "tools"}));
  EXPECT_EQ(readers::source_top_folders({"Cargo.toml", "README.md", "docs/guide.md"}), Strings{});
  EXPECT_EQ(readers::source_top_folders({".github/scripts/check.py", "vendor/x/y.go", "node_modules/a/index.js",
                                         "src/lib.RS", "web/styles.css", "a/b.c/d", "a/b/c.tar.gz"}),
            Strings{});
  EXPECT_EQ(readers::source_top_folders({"src/.rs", "web/app.d.ts", "lib/x.rb"}), (Strings{"src", "web", "lib"}));
}

TEST(FilesNamed, ExactNamesOutsideIgnoredFoldersInPathOrder) {
  const auto input =
      ReaderInput::make({}, {"go.mod", "a/go.mod", "a/go.mod.bak", "b/vendor/go.mod", "c/Go.mod"});
  EXPECT_EQ(readers::files_named(input, "go.mod"), (Strings{"a/go.mod", "go.mod"}));
  const auto folders = readers::files_named<std::string>(
      input, "go.mod", [](const std::string& p) -> std::optional<std::string> {
        if (p == "go.mod") return std::nullopt;
        return p + "!";
      });
  EXPECT_EQ(folders, Strings{"a/go.mod!"});
}

TEST(GoReplacements, LocalTargetsOnlyJoinedToTheGoModFolder) {
  EXPECT_EQ(readers::golang::local_replacements(
                "services/api", {"my/util v1.2.0 => ../util", "my/util => ./", "my/util => .",
                                 "my/util => other/util v1.0.0", "my/util => ../../../util", "=> ../x", "x =>",
                                 "x ../y", "x => .x", "x => ..x", "x\t=>\u00a0../t v2"}),
            (Pairs{{"my/util", "services/util"},
                   {"my/util", "services/api"},
                   {"my/util", "services/api"},
                   {"x", "services/t"}}));
  EXPECT_EQ(readers::golang::local_replacements("", {"x => ..", "x => ./lib"}), (Pairs{{"x", "lib"}}));
}

TEST(CmakeModuleFolders, FirstCandidateThatWasRead) {
  const cmake::ModuleFolder a{"", "cmake"}, b{"", ""};
  const std::unordered_map<std::string, std::string> texts = {{"FindFoo.cmake", ""}, {"cmake/FindFoo.cmake", ""}};
  EXPECT_EQ(cmake::find_in_module_folders({&a, &b}, "FindFoo.cmake", texts), "cmake/FindFoo.cmake");
  EXPECT_EQ(cmake::find_in_module_folders({&b, &a}, "FindFoo.cmake", texts), "FindFoo.cmake");
  EXPECT_EQ(cmake::find_in_module_folders({}, "FindFoo.cmake", texts), std::nullopt);
  EXPECT_EQ(cmake::find_in_module_folders({&a}, "FindFoo.cmake", {}), std::nullopt);
}

}  // namespace
}  // namespace cv::arch
