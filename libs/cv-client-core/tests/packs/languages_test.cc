// The languages of real repositories: module counts through the checkout's
// architecture view, the order of the families, tools that are project
// files found at the top or one folder down, installed packs matched by
// exact name, and a folder that is no work tree.
#include "cv/core/packs/languages.h"

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/arch/readers/records.h"
#include "cv/core/readings/architecture.h"

namespace cv::core::packs {
namespace {

namespace fs = std::filesystem;
using git::testing::git;
using git::testing::TempDir;
using git::testing::write_file;

// Expected table order, which is the order languages() returns when no family has a module. The
// first test compares the whole list with it, so a family added, renamed or moved in the table
// must be changed here too.
const std::vector<std::string> kFamilies = {"Rust",   "JavaScript and TypeScript", "C and C++",
                                            "Go",     "Python",
                                            "Java and Kotlin", "C#, F# and Visual Basic"};

std::vector<std::string> names(const std::vector<LanguageSupport>& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.name);
  return out;
}

// The reference points into the list passed in, so the list must outlive it. An unknown name
// throws, which fails the running test instead of handing back some other family.
const LanguageSupport& family(const std::vector<LanguageSupport>& list, const std::string& name) {
  for (const auto& l : list)
    if (l.name == name) return l;
  throw std::runtime_error("no family " + name);
}

// Throwing on an unlisted tool keeps "listed but not found" apart from "not listed at all". With a
// plain false, an EXPECT_FALSE would also pass on a misspelt tool name.
bool found(const LanguageSupport& l, const std::string& tool) {
  for (const auto& t : l.tools)
    if (t.name == tool) return t.found;
  throw std::runtime_error("no tool " + tool);
}

TEST(Languages, ARepositoryWithoutCommitsListsEveryFamilyInTableOrderWithNoModules) {
  TempDir dir;
  auto root = git::testing::init_repo(dir / "empty");
  auto list = languages(root.string(), std::nullopt);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(names(*list), kFamilies);
  for (const auto& l : *list) {
    EXPECT_EQ(l.modules, 0u) << l.name;
    EXPECT_FALSE(l.pack) << l.name;
  }
  // The sources entry is a short key, not the display name: the family that names three languages
  // carries just "cs".
  EXPECT_EQ(family(*list, "Go").sources, std::vector<std::string>{"go"});
  EXPECT_EQ(family(*list, "C#, F# and Visual Basic").sources, std::vector<std::string>{"cs"});
  const auto j = to_json(family(*list, "Rust"));
  // rfind with position 0 is a starts-with check. It pins the order of the first keys and shows
  // that no pack key stands between modules and tools, while the rest of the tool's fields stay
  // open.
  EXPECT_EQ(j.dump().rfind(R"({"name":"Rust","modules":0,"tools":[{"name":"cargo-llvm-cov","file":false,)", 0), 0u)
      << j.dump();
}

TEST(Languages, GoModulesComeFirstAndPacksAndProjectFilesAreFoundWhereTheyLie) {
  TempDir dir;
  auto root = git::testing::init_repo(dir / "go");
  write_file(root / "go.mod", "module example.com/app\n\ngo 1.19\n");
  write_file(root / "main.go", "package main\n\nimport \"example.com/app/util\"\n\nfunc main() { util.Do() }\n");
  write_file(root / "util/util.go", "package util\n\nfunc Do() {}\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "go"});
  // Tools are read from the folder as it is on disk.
  write_file(root / "build/compile_commands.json", "[]");
  // Written after the commit, like the file above, so neither is tracked. This one lies at depth
  // two, the other at depth one, which is the boundary the two found() checks below compare.
  write_file(root / "deep/er/gradlew", "#!/bin/sh\n");
  write_file(dir / "packs/go/pack.toml", "language = \"Go\"\nversion = \"1.2.0\"\ngrammar = \"g\"\n");
  write_file(dir / "packs/rust/pack.toml", "language = \"rust\"\nversion = \"9\"\ngrammar = \"g\"\n");

  auto view = architecture::checkout_view(root.string());
  ASSERT_TRUE(view) << view.error().message();
  std::uint64_t go_modules = 0;
  // The comparison adds 0 or 1 per module. Counting here from the view gives a figure obtained
  // apart from languages(); the assertion after it keeps the later equality from passing as 0 ==
  // 0.
  for (const auto& m : view->modules) go_modules += m.ecosystem == arch::Ecosystem::go;
  ASSERT_GT(go_modules, 0u);

  auto list = languages(root.string(), dir / "packs");
  ASSERT_TRUE(list) << list.error().message();
  // Go moves to the front for its modules; the six families tied at zero keep their table order.
  std::vector<std::string> expected = {"Go", "Rust", "JavaScript and TypeScript", "C and C++",
                                       "Python", "Java and Kotlin", "C#, F# and Visual Basic"};
  EXPECT_EQ(names(*list), expected);
  EXPECT_EQ((*list)[0].modules, go_modules);
  for (std::size_t i = 1; i < list->size(); ++i) EXPECT_EQ((*list)[i].modules, 0u) << (*list)[i].name;
  EXPECT_EQ((*list)[0].pack, "1.2.0");
  EXPECT_FALSE(family(*list, "Rust").pack);  // "rust" is not "Rust"
  EXPECT_TRUE(found(family(*list, "C and C++"), "compile_commands.json"));
  EXPECT_FALSE(found(family(*list, "Java and Kotlin"), "gradlew"));  // two folders down
}

TEST(Languages, AFolderThatIsNoWorkTreeFailsTheWholeListing) {
  TempDir dir;
  git::testing::isolate_git();
  fs::create_directories(dir / "plain");
  auto list = languages((dir / "plain").string(), std::nullopt);
  // A plain folder is an error, unlike the repository without commits above, which lists its
  // families with zero modules.
  ASSERT_FALSE(list);
  EXPECT_FALSE(list.error().message().empty());
}

}  // namespace
}  // namespace cv::core::packs
