/*
 * Feeds small in-memory repositories to the npm reader and compares the reading it returns with
 * exact lists. state turns pairs of path and text into the reader's input, and npm::read turns
 * that into modules, several kinds of edges, registry uses, places and entries. A module's id is
 * its folder behind "npm:", and edges are compared as "from>to" texts. The lists are compared in
 * order, so a change in the reader's sorting fails these tests as surely as a missing edge does.
 */
#include <gtest/gtest.h>

#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

// The root folder is written "." in the id but stays empty as the module's folder. left-pad names
// no package of the input, so it must not become an edge.
TEST(NpmReader, LonePackageIsALibraryWithoutOutsideEdges) {
  const auto r = npm::read(state({{"package.json", R"({"name": "app", "dependencies": {"left-pad": "1"}})"}}));
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0], (Module{"npm:.", "app", "", "package.json", ModuleKind::library, Ecosystem::npm}));
  EXPECT_TRUE(r.edges.empty());
}

TEST(NpmReader, WorkspaceMembersEdgesPeersAndPlaces) {
  const auto input = state({
      {"package.json", R"({"name": "root", "workspaces": ["packages/*", "!packages/internal", "apps/*"]})"},
      {"packages/a/package.json",
       "{\n  \"name\": \"a\",\n  \"description\": \"say \\\"hi\\\"\",\n  \"dependencies\": {\n"
       "    \"b\": \"workspace:*\",\n    \"a\": \"*\"\n  },\n  \"peerDependencies\": {\n"
       "    \"b\": \"*\",\n    \"ui\": \"*\",\n    \"opt\": \"*\",\n    \"str\": \"*\"\n  },\n"
       "  \"peerDependenciesMeta\": {\"opt\": {\"optional\": true}, \"str\": {\"optional\": \"true\"}},\n"
       "  \"devDependencies\": {\"a\": \"*\", \"b\": \"*\", \"tools\": \"*\"},\n"
       "  \"overrides\": {\"dependencies\": {\"ui\": \"1\"}}\n}\n"},
      {"packages/b/package.json", R"({"name": "b", "main": "index.js"})"},
      {"packages/ui/package.json", R"({"name": "ui"})"},
      {"packages/opt/package.json", R"({"name": "opt"})"},
      {"packages/str/package.json", R"({"name": "str"})"},
      {"packages/internal/package.json", R"({"name": "internal"})"},
      {"apps/web/package.json", R"({"name": "web"})"},
      {"apps/cli/package.json", R"({"name": "cli", "bin": "cli.js"})"},
      {"tools/package.json", R"({"name": "tools"})"},
      {"legacy/ui/package.json", R"({"name": "ui"})"},
      {"packages/x/node_modules/y/package.json", R"({"name": "y"})"},
      {"packages/bad/package.json", R"({"name": "bad",})"},
  });
  const auto r = npm::read(input);
  // Packages the globs do not take (tools, the excluded internal, a second
  // ui) are packages of their own outside the workspace; a workspace member
  // owns the name they share.
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"npm:apps/cli", "npm:apps/web", "npm:legacy/ui", "npm:packages/a", "npm:packages/b",
                     "npm:packages/internal", "npm:packages/opt", "npm:packages/str", "npm:packages/ui", "npm:tools"}));
  // Modules are sorted by id, so index 0 is cli and 1 is web. cli declares a bin; web has none and
  // is an app all the same.
  EXPECT_EQ(r.modules[0].kind, ModuleKind::app);
  EXPECT_EQ(r.modules[1].kind, ModuleKind::app);
  // An optional peer is declared as any peer is: an optional edge.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"npm:packages/a>npm:packages/b", "npm:packages/a>npm:packages/opt",
                                          "npm:packages/a>npm:packages/str", "npm:packages/a>npm:packages/ui"}));
  // b is a plain dependency as well as a peer, and the plain one wins: it is missing here. The
  // string "true" given for str makes no difference.
  EXPECT_EQ(edge_texts(r.optional_edges), (Strings{"npm:packages/a>npm:packages/opt", "npm:packages/a>npm:packages/str",
                                                   "npm:packages/a>npm:packages/ui"}));
  // A dev dependency on a member is a test edge; tools, outside the
  // workspace, comes from the registry.
  EXPECT_EQ(edge_texts(r.test_edges), (Strings{"npm:packages/a>npm:packages/b"}));
  EXPECT_EQ(edge_texts(r.registry_uses), (Strings{"npm:packages/a>npm:tools"}));
  EXPECT_EQ(r.places.at("npm:packages/a>npm:packages/b"),
            (Place{"packages/a/package.json", 5, "\"b\": \"workspace:*\","}));
  EXPECT_EQ(r.places.at("npm:packages/a>npm:packages/ui").line, 10u);
  EXPECT_EQ(r.places.at("npm:packages/a>npm:packages/opt").line, 11u);
  // Places are keyed by the edge text, so the three mentions of b share one entry.
  EXPECT_EQ(r.places.size(), 4u);
}

TEST(NpmReader, PnpmGlobsWinOverPackageWorkspacesInTheSameFolder) {
  // Both quote styles, a trailing comment, a blank line and a comment line must not end the list,
  // while the next key must: the "x" under catalog is no glob.
  const std::string yaml =
      "packages:\n  - 'apps/*' # the apps\n\n  # a note\n  - \"libs/**\"\ncatalog:\n  - x\n";
  const auto input = state({
      {"pnpm-workspace.yaml", yaml},
      {"package.json", R"({"name": "root", "workspaces": ["x/*"]})"},
      {"apps/a/package.json", R"({"name": "a", "dependencies": {"b": "*"}})"},
      {"libs/deep/b/package.json", R"({"name": "b"})"},
      {"x/c/package.json", R"({"name": "b"})"},
  });
  // Every package is a module; the members the globs take own the name
  // they share with one the globs leave out.
  const Strings all{"npm:apps/a", "npm:libs/deep/b", "npm:x/c"};
  auto edges = [](const ReaderInput& in) { return edge_texts(npm::read(in).edges); };
  EXPECT_EQ(module_ids(npm::read(input).modules), all);
  EXPECT_EQ(edges(input), (Strings{"npm:apps/a>npm:libs/deep/b"}));
  // Each variant is a copy with another workspace file, so a changed result can come from nothing
  // else. The inline list must read like the block list.
  auto inline_list = input;
  inline_list.texts["pnpm-workspace.yaml"] = "packages: ['apps/*', \"libs/**\"]\n";
  EXPECT_EQ(edges(inline_list), (Strings{"npm:apps/a>npm:libs/deep/b"}));
  // An empty list and a missing one differ: the empty one takes no package in, whereas the file
  // without a packages key below takes them all.
  auto empty_list = input;
  empty_list.texts["pnpm-workspace.yaml"] = "packages: []\n";
  EXPECT_EQ(module_ids(npm::read(empty_list).modules), all);
  // In no workspace, the range names the registry's package.
  EXPECT_EQ(edges(empty_list), Strings{});
  EXPECT_EQ(edge_texts(npm::read(empty_list).registry_uses), (Strings{"npm:apps/a>npm:x/c"}));
  auto no_list = input;
  no_list.texts["pnpm-workspace.yaml"] = "catalog:\n";
  EXPECT_EQ(module_ids(npm::read(no_list).modules), all);
  // "**": all three are members, and the shallower one owns the name.
  EXPECT_EQ(edges(no_list), (Strings{"npm:apps/a>npm:x/c"}));
}

TEST(NpmReader, EntriesFromMainAndExports) {
  const auto r = npm::read(state({
      {"lib/package.json",
       R"({"name": "lib", "main": "index.js", "exports": {".": {"import": "./index.mjs", "require": "./index.cjs"},
           "./utils": "./utils.js", "./features/*": "./features/*.js", "./package.json": "./package.json"}})"},
      {"cond/package.json", R"({"name": "cond", "exports": {"import": "./a.mjs"}})"},
      {"str/package.json", R"({"name": "str", "exports": "index.js"})"},
  }));
  // The parts are joined by bars so that the empty name of a root entry shows as "||". Entries run
  // by folder and then name, with main ahead of exports and the conditions in their written order.
  std::vector<std::string> got;
  for (const auto& e : r.entries) got.push_back(e.folder + "|" + e.name + "|" + e.path);
  EXPECT_EQ(got, (Strings{"cond||./a.mjs", "lib||index.js", "lib||./index.mjs", "lib||./index.cjs",
                          "lib|package.json|./package.json", "lib|utils|./utils.js"}));
}

TEST(NpmReader, DeepNestingIsRefusedWhole) {
  // The text is well-formed JSON and the name comes before the nested value, so an empty result
  // shows that depth alone refuses the file and that nothing read earlier is kept.
  std::string deep = R"({"name": "deep", "x": )";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}";
  EXPECT_TRUE(npm::read(state({{"package.json", deep}})).modules.empty());
}

}  // namespace
}  // namespace cv::arch
