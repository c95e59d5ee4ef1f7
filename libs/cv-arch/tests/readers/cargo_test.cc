/*
 * Runs cargo::read on in-memory Cargo workspaces and checks the modules, edges and places it
 * returns. Membership comes from the workspace globs and also from path dependencies, which pull
 * further packages in. Dependencies end up in separate lists: edges for normal and build
 * dependencies, optional_edges for those that can be switched off, and test_edges for
 * dev-dependencies. One test calls cargo::dep_feature directly, to pin down how a feature entry is
 * cut down to a dependency name.
 */
#include <gtest/gtest.h>

#include "cv/arch/readers/cargo.h"
#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

TEST(CargoReader, SinglePackageIsAnAppWithMainAndALibraryWithout) {
  const std::string manifest = "[package]\nname = \"tool\"\nversion = \"0.1.0\"\n";
  // The listed src/main.rs makes the package an app; the second read uses the same manifest
  // without that file and gets a library.
  auto r = cargo::read(state({{"Cargo.toml", manifest}}, {"src/main.rs"}));
  // Must hold before modules[0] is read, so it stops the test instead of letting it go on.
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0], (Module{"cargo:.", "tool", "", "Cargo.toml", ModuleKind::app, Ecosystem::cargo}));
  r = cargo::read(state({{"Cargo.toml", manifest}}));
  EXPECT_EQ(r.modules[0].kind, ModuleKind::library);
}

// A virtual workspace with member globs, an exclude, path and workspace
// dependencies, dev-dependencies, features and a broken manifest.
TEST(CargoReader, WorkspaceMembersEdgesAndPlaces) {
  // In crates/app/Cargo.toml, util appears under both [dependencies] and [build-dependencies], and
  // extra has its own [dependencies.extra] table. The line numbers checked below count from the
  // top of that manifest, so adding a line to it shifts them.
  const auto input = state({
      {"Cargo.toml",
       "[workspace]\nmembers = [\"crates/*\", \"tools/gen\"]\nexclude = [\"crates/old\"]\n"
       "[workspace.dependencies]\nutil = { path = \"crates/util\" }\nserde = \"1\"\n"},
      {"crates/app/Cargo.toml",
       "[package]\nname = \"app\"\n\n[dependencies]\nserde = { workspace = true }\n"
       "util.workspace = true\ncore = { path = \"../core\", optional = true }\n"
       "[build-dependencies]\nutil = { path = \"../util\" }\n"
       "[dependencies.extra]\npath = \"../extra\"\n"
       "[dev-dependencies]\nhelpers = { path = \"../../tools/helpers\" }\n"
       "[target.'cfg(windows)'.dependencies]\nwin = { path = \"../win\" }\n"
       "[target.'cfg(unix)'.dev-dependencies]\nhelpers = { path = \"../../tools/helpers\" }\n"
       "[features]\ndefault = [\"dep:extra/std\"]\n"},
      {"crates/core/Cargo.toml", "[package]\nname = \"core\"\n"},
      {"crates/util/Cargo.toml", "[package]\nname = \"util\"\n[lib]\n"},
      {"crates/extra/Cargo.toml", "[package]\nname = \"extra\"\n"},
      {"crates/win/Cargo.toml", "[package]\nname = \"win\"\n"},
      {"crates/old/Cargo.toml", "[package]\nname = \"old\"\n"},
      {"crates/broken/Cargo.toml", "[package\nname = \"broken\"\n"},
      {"tools/helpers/Cargo.toml", "[package]\nname = \"helpers\"\n"},
      {"tests/fixture/Cargo.toml", "[package]\nname = \"fixture\"\n"},
  }, {"crates/app/src/main.rs", "crates/util/src/main.rs"});
  const auto r = cargo::read(input);
  // Left out are old, which is excluded, broken, whose first header lacks its bracket, and
  // fixture, which no glob or dependency reaches. The member tools/gen has no manifest and adds
  // nothing.
  EXPECT_EQ(module_ids(r.modules), (Strings{"cargo:crates/app", "cargo:crates/core", "cargo:crates/extra",
                                            "cargo:crates/util", "cargo:crates/win", "cargo:tools/helpers"}));
  // The indexes 0 and 3 rely on the order of ids checked just above.
  EXPECT_EQ(r.modules[0].kind, ModuleKind::app);
  // util has a main and a library that another package depends on.
  EXPECT_EQ(r.modules[3].kind, ModuleKind::library);
  // The two mentions of util give one edge, and serde, which has no path, gives none.
  EXPECT_EQ(edge_texts(r.edges),
            (Strings{"cargo:crates/app>cargo:crates/core", "cargo:crates/app>cargo:crates/extra",
                     "cargo:crates/app>cargo:crates/util", "cargo:crates/app>cargo:crates/win"}));
  // Optional edges stay in the main list as well. core is marked optional in its entry, while
  // extra counts because the default feature names it as "dep:extra/std".
  EXPECT_EQ(edge_texts(r.optional_edges),
            (Strings{"cargo:crates/app>cargo:crates/core", "cargo:crates/app>cargo:crates/extra"}));
  // tools/helpers matches no member glob; the dev-dependency makes it one.
  EXPECT_EQ(edge_texts(r.test_edges),
            (Strings{"cargo:crates/app>cargo:tools/helpers", "cargo:crates/app>cargo:tools/helpers"}));
  const auto& places = r.places;
  EXPECT_EQ(places.at("cargo:crates/app>cargo:crates/util"),
            (Place{"crates/app/Cargo.toml", 6, "util.workspace = true"}));
  EXPECT_EQ(places.at("cargo:crates/app>cargo:crates/extra").line, 10u);
  EXPECT_EQ(places.at("cargo:crates/app>cargo:crates/win").line, 15u);
}

// Each entry of a [features] list names at most one dependency.
TEST(CargoReader, FeatureEntriesNameTheDependencyTheySwitchOn) {
  // In "alpha?/std" the slash and what follows are cut, then the question mark, leaving alpha. The
  // prefix "dep:" is removed even when doubled, while "dép:" is no prefix and stays. "dep:" and
  // "/x" both shrink to an empty name, which is still added. Numbers, booleans, nested arrays and
  // tables add nothing.
  const struct {
    const char* entries;
    Strings names;
  } cases[] = {
      {R"("dep:alpha", "alpha/extra", "alpha?/std", "dep:beta/rt")", {"alpha", "beta"}},
      {R"("std")", {"std"}},
      {R"("dep:dep:x")", {"x"}},
      {R"("dep:", "/x")", {""}},
      {R"("dép:ü/é", "ü?/x")", {"dép:ü", "ü"}},
      {R"(5, true, ["dep:a"], { b = 1 })", {}},
  };
  for (const auto& c : cases) {
    // The entries are wrapped in an array so that the TOML parser gives them their real types,
    // including those that are not strings.
    const toml::table doc = toml::parse(std::string("f = [") + c.entries + "]");
    std::set<std::string> names;
    for (const auto& entry : *doc["f"].as_array()) cargo::dep_feature(entry, names);
    // A std::set drops repeats and iterates in byte order, so the expected names must be written
    // in that order.
    EXPECT_EQ(Strings(names.begin(), names.end()), c.names) << c.entries;
  }
}

TEST(CargoReader, DevDependenciesAreTestEdgesAndPathDependenciesPullMembersIn) {
  // From crates/a, "../../../far" climbs above the root of the tree, so far becomes neither a
  // module nor an edge. b and t are not listed as members; their path dependencies bring them in.
  const auto input = state({
      {"Cargo.toml", "[workspace]\nmembers = [\"crates/a\"]\n"},
      {"crates/a/Cargo.toml",
       "[package]\nname = \"a\"\n[dependencies]\nb = { path = \"../b\" }\n"
       "far = { path = \"../../../far\" }\n[dev-dependencies]\nt = { path = \"../t\" }\n"
       "[target.x.dev-dependencies]\nt = { path = \"../t\" }\n"},
      {"crates/b/Cargo.toml", "[package]\nname = \"b\"\n"},
      {"crates/t/Cargo.toml", "[package]\nname = \"t\"\n"},
  });
  const auto r = cargo::read(input);
  EXPECT_EQ(module_ids(r.modules), (Strings{"cargo:crates/a", "cargo:crates/b", "cargo:crates/t"}));
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cargo:crates/a>cargo:crates/b"}));
  // t is declared in [dev-dependencies] and again under [target.x.dev-dependencies]. Test edges
  // are not merged, so it appears twice.
  EXPECT_EQ(edge_texts(r.test_edges), (Strings{"cargo:crates/a>cargo:crates/t", "cargo:crates/a>cargo:crates/t"}));
  // A dependency found just among the test edges gets no place.
  EXPECT_FALSE(r.places.count("cargo:crates/a>cargo:crates/t"));
}

TEST(CargoReader, VersionDependenciesPatchedToAMemberAreDeclared) {
  // The shape of a workspace whose crates name each other by version and
  // [patch.crates-io] puts the members in their place.
  auto r = cargo::read(state({
      {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n\n[workspace.dependencies]\nlog = \"0.4\"\n"
                     "core = \"1\"\n\n[patch.crates-io]\ncore = { path = \"crates/core\" }\n"
                     "util = { path = \"crates/util\" }\n"},
      {"crates/core/Cargo.toml", "[package]\nname = \"core\"\n"},
      {"crates/util/Cargo.toml", "[package]\nname = \"util\"\n"},
      {"crates/app/Cargo.toml", "[package]\nname = \"app\"\n\n[dependencies]\ncore = { workspace = true }\n"
                                "helpers = { package = \"util\", version = \"2\" }\nlog = \"0.4\"\n"},
      {"crates/core/src/lib.rs", ""},
      {"crates/util/src/lib.rs", ""},
  }));
  // For core, "workspace = true" leads to version "1" and the patch then leads to crates/core.
  // helpers is looked up by its package name, util, not by its key. log has no patch and gives no
  // edge.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cargo:crates/app>cargo:crates/core", "cargo:crates/app>cargo:crates/util"}));
}

TEST(CargoReader, OwnWorkspaceExactMembersAndBrokenManifests) {
  // Naming crates/old exactly in members outweighs the exclude, which would drop it if just the
  // glob matched. The glob's star does not reach down to crates/old/inner.
  const auto input = state({
      {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\", \"crates/old\"]\nexclude = [\"crates/old\"]\n"},
      {"crates/old/Cargo.toml", "[package]\nname = \"old\"\n"},
      {"crates/old/inner/Cargo.toml", "[package]\nname = \"inner\"\n"},
      {"crates/self/Cargo.toml", "[package]\nname = \"self\"\n[workspace]\n"},
      {"crates/bad/Cargo.toml", "[package]\nname = \"bad\"\n[dependencies]\nx = {"},
      {"crates/noname/Cargo.toml", "[package]\nversion = \"1\"\n"},
  });
  // self stays a module despite its own [workspace] table. bad does not parse and noname has no
  // package name, so neither becomes one, and the read still returns the others.
  EXPECT_EQ(module_ids(cargo::read(input).modules), (Strings{"cargo:crates/old", "cargo:crates/self"}));
}

}  // namespace
}  // namespace cv::arch
