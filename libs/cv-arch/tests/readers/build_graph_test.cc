/*
 * Feeds small in-memory source trees to readers::build_graph and checks the graph that comes back.
 * The fixture's state takes files with their text and, as a second list, paths alone; build_graph
 * turns that input into modules, edges and the manifest line behind an edge. The tests centre on
 * the meeting points of several build systems: which module owns a file, and which reader keeps a
 * folder that two of them describe.
 */
#include "cv/arch/readers/build_graph.h"

#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

// Gives an empty string when no module holds the path, so a missing owner shows up as a failed
// comparison instead of a null dereference.
std::string owner(const Graph& g, const std::string& p) {
  const Module* m = g.module_of_path(p);
  return m ? m->id : "";
}

TEST(BuildGraph, WithoutBuildFilesFolderModulesGatherTheSources) {
  const auto g = readers::build_graph(
      state({}, {"src/a.py", "src/app/main.py", "src/b.go", "src/notes.txt", "x.py", "README.md"}));
  // Each top folder is one module holding all its code, in any language and
  // any folder below; only the loose files at the top get a module of their
  // own.
  EXPECT_EQ(module_ids(g.modules), (Strings{"folders:#Python", "folders:src"}));
  EXPECT_EQ(g.module("folders:src")->name, "src");
  EXPECT_EQ(g.module("folders:#Python")->name, "top (Python)");
  // Python and Go files share the one module, so its id carries no language suffix, unlike that of
  // the loose x.py.
  for (const char* p : {"src/a.py", "src/app/main.py", "src/b.go"}) EXPECT_EQ(owner(g, p), "folders:src") << p;
  EXPECT_EQ(owner(g, "x.py"), "folders:#Python");
  EXPECT_FALSE(g.listed_only.count("folders:src"));
}

TEST(BuildGraph, ForeignAndLooseFilesBesideACrate) {
  const auto input = state({
      {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n"},
      {"crates/a/Cargo.toml", "[package]\nname = \"a\"\n"},
      {"crates/b/Cargo.toml", "[package]\nname = \"b\"\n[dependencies]\na = { path = \"../a\" }\n"},
      {"tests/e2e/package.json", R"({"name": "e2e-suite"})"},
  },
                           {"crates/a/src/lib.rs", "crates/a/build_helper.py", "crates/a/scripts/gen.py",
                            "crates/a/scripts/tool.go", "crates/b/src/lib.rs", "docs/conf.py",
                            "tests/e2e/index.js", "Build/x.py"});
  const auto g = readers::build_graph(input);
  // The loose build_helper.py beside crate a's manifest gets a module with a language suffix,
  // while the scripts folder becomes a module of its own. The expected ids are in byte order:
  // "Build" sorts before "crates", and '#' before '/'.
  EXPECT_EQ(module_ids(g.modules),
            (Strings{"cargo:crates/a", "cargo:crates/b", "folders:Build", "folders:crates/a#Python",
                     "folders:crates/a/scripts", "folders:docs", "npm:tests/e2e"}));
  EXPECT_EQ(g.module("folders:crates/a#Python")->name, "a (Python)");
  EXPECT_EQ(g.module("folders:crates/a/scripts")->name, "scripts");  // Python and Go mixed
  EXPECT_EQ(g.module("folders:docs")->name, "docs");
  EXPECT_EQ(g.module("npm:tests/e2e")->kind, ModuleKind::test);
  // The module for loose files inside a crate is in listed_only; the one that takes the whole docs
  // folder is not.
  EXPECT_TRUE(g.listed_only.count("folders:crates/a#Python"));
  EXPECT_FALSE(g.listed_only.count("folders:docs"));
  EXPECT_EQ(owner(g, "crates/a/src/lib.rs"), "cargo:crates/a");
  EXPECT_EQ(owner(g, "crates/a/build_helper.py"), "folders:crates/a#Python");
  EXPECT_EQ(owner(g, "docs/conf.py"), "folders:docs");
  EXPECT_EQ(edge_texts(g.edges), (Strings{"cargo:crates/b>cargo:crates/a"}));
  EXPECT_EQ(g.places.at("cargo:crates/b>cargo:crates/a"), (Place{"crates/b/Cargo.toml", 4, "a = { path = \"../a\" }"}));
  EXPECT_TRUE(g.build_folders.count("crates/a"));
}

TEST(BuildGraph, FoldersNamedLikeBuildOutputAreReadUnlessTheyAreOne) {
  // A Go package named obj is read; a crate's target folder is not.
  const auto g = readers::build_graph(state({
      {"go.mod", "module example.com/tool\n"},
      {"internal/obj/link.go", "package obj\n"},
      {"main.go", "package main\nimport \"example.com/tool/internal/obj\"\n"},
      {"rs/Cargo.toml", "[package]\nname = \"rs\"\n"},
      {"rs/src/lib.rs", ""},
      {"rs/target/debug/build/out.rs", ""},
  }));
  // The import path minus the module path of go.mod, example.com/tool, leaves internal/obj, which
  // names the target module.
  EXPECT_EQ(edge_texts(g.edges), Strings{"go:.>go:internal/obj"});
  // Stops the test here if there is no module, since the next line dereferences the pointer.
  ASSERT_TRUE(g.module_of_path("internal/obj/link.go"));
  EXPECT_EQ(g.module_of_path("internal/obj/link.go")->id, "go:internal/obj");
  EXPECT_TRUE(g.module_of_path("rs/src/lib.rs"));
  EXPECT_FALSE(g.module_of_path("rs/target/debug/build/out.rs"));
}

TEST(BuildGraph, PlaceholdersDominanceAndFallbackPlaces) {
  const auto input = state({
      {"pom.xml", "<project>\r\n<groupId>g</groupId>\r\n<artifactId>app</artifactId>\r\n<dependencies>\r\n"
                  "<dependency><groupId>g</groupId>\r\n<artifactId>lib</artifactId></dependency>\r\n"
                  "</dependencies><modules><module>lib</module></modules></project>\r\n"},
      {"lib/pom.xml", "<project><groupId>g</groupId><artifactId>lib</artifactId></project>"},
      {"settings.gradle", "include 'other'"},
      {"build.gradle", ""},
      {"lib/build.gradle", ""},
      {"other/build.gradle", "dependencies { implementation project(':lib') }"},
      {"web/package.json", R"({"name": "@web@", "dependencies": {"@scope/ui": "1"}})"},
      {"ui/package.json", R"({"name": "@scope/ui", "dependencies": {"@web@": "1"}})"},
  });
  const auto g = readers::build_graph(input);
  // Maven and Gradle tie on two modules each: Maven wins the shared folder
  // lib; Gradle keeps other. "@web@" is an unfilled template.
  EXPECT_EQ(module_ids(g.modules), (Strings{"gradle:other", "maven:.", "maven:lib", "npm:ui"}));
  // The project(':lib') dependency of gradle:other yields no edge, as the folder lib belongs to
  // the Maven module. The dependency of ui on "@web@" yields none either, since web has no module.
  EXPECT_EQ(edge_texts(g.edges), (Strings{"maven:.>maven:lib"}));
  EXPECT_EQ(g.places.at("maven:.>maven:lib"), (Place{"pom.xml", 6, "<artifactId>lib</artifactId></dependency>"}));
}

TEST(BuildGraph, EntriesAreListedByStem) {
  const auto g = readers::build_graph(
      state({{"pkg/package.json", R"({"name": "pkg", "main": "./dist/index.js"})"}}, {"pkg/dist/index.d.ts"}));
  // The manifest names dist/index.js while the tree holds dist/index.d.ts; the two match once
  // their extensions are dropped.
  EXPECT_TRUE(g.lists_file("pkg/dist/index.d.ts"));
  // The entry keeps the manifest's spelling, with the leading "./" and the .js extension.
  EXPECT_EQ(g.entries.at({"pkg", ""}), Strings{"./dist/index.js"});
}

TEST(BuildGraph, PlaceholderNames) {
  EXPECT_TRUE(readers::has_placeholder("@PROJECT_NAME@"));
  EXPECT_TRUE(readers::has_placeholder("x%{name}"));
  EXPECT_FALSE(readers::has_placeholder("@scope/pkg"));
  EXPECT_FALSE(readers::has_placeholder("@"));
  EXPECT_FALSE(readers::has_placeholder("@@"));
  // Two at signs with text between them are not enough: "b-c" inside a longer name does not count
  // as a placeholder.
  EXPECT_FALSE(readers::has_placeholder("a@b-c@d"));
}

}  // namespace
}  // namespace cv::arch
