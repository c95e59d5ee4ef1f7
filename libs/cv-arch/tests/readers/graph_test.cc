/*
 * Checks how a Graph keeps its module list in order and how it decides which module a file belongs
 * to. An entry in owners comes first if its module still exists; otherwise the nearest module
 * folder above the file decides, unless a build folder without modules lies in between. The tests
 * build a graph with Graph::make and then change it step by step, so later checks in a test rest
 * on the earlier changes.
 */
#include "cv/arch/readers/graph.h"

#include <gtest/gtest.h>

namespace cv::arch {
namespace {

Module mod(std::string id, std::string dir, Ecosystem e = Ecosystem::cargo, std::string name = "m") {
  return Module{std::move(id), std::move(name), std::move(dir), "", ModuleKind::library, e};
}

std::vector<std::string> ids(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& m : g.modules) out.push_back(m.id);
  return out;
}

// No owner is given as an empty string, so the checks can compare text without testing for null.
// The pointer leads into the module's own id, so use it before the modules change.
const char* owner_of(const Graph& g, std::string_view path) {
  const Module* m = g.module_of_path(path);
  return m ? m->id.c_str() : "";
}

TEST(Graph, MakeSortsKeepsTheFirstOfAnIdAndCleansEdges) {
  auto b1 = mod("b", "x", Ecosystem::cargo, "first");
  auto b2 = mod("b", "y", Ecosystem::cargo, "second");
  // The self edge, the edge to the unknown x and the repeated edge all go, which leaves one of
  // four. Of the two modules with id b the first given wins, even though sorting moves it behind
  // a.
  const Graph g = Graph::make({b1, mod("a", ""), b2}, {{"a", "a"}, {"a", "x"}, {"a", "b"}, {"a", "b"}});
  EXPECT_EQ(ids(g), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(g.module("b")->name, "first");
  EXPECT_EQ(g.edges, (std::vector<Edge>{{"a", "b"}}));
  EXPECT_EQ(g.module("zz"), nullptr);
}

TEST(Graph, FileBelongsToTheNearestModuleOnPartBoundaries) {
  Graph g = Graph::make({mod("app", "app"), mod("sub", "app/sub"), mod("root", "")}, {});
  EXPECT_STREQ(owner_of(g, "app/sub/x.py"), "sub");
  // "app/subway" begins with the text "app/sub" but is another folder, so whole path parts must be
  // compared.
  EXPECT_STREQ(owner_of(g, "app/subway/x.py"), "app");
  EXPECT_STREQ(owner_of(g, "other/x.py"), "root");
  g.set_build_folders({"vendor"});
  // The root module's folder covers every path, yet it does not reach into a build folder that
  // holds no module.
  EXPECT_STREQ(owner_of(g, "vendor/lib/x.c"), "");
  // An owner that is no module any more leaves the file to its folders.
  g.owners["app/y.rs"] = "gone";
  EXPECT_STREQ(owner_of(g, "app/y.rs"), "app");
}

TEST(Graph, SameFolderPrefersTheModuleOwningAFileThereThenTheSmallerId) {
  Graph g = Graph::make({mod("b", "lib"), mod("a", "lib")}, {});
  EXPECT_STREQ(owner_of(g, "lib/x.c"), "a");
  g.add_owners({{"lib/y.c", "b"}});
  EXPECT_STREQ(owner_of(g, "lib/x.c"), "b");
  // Listed-only modules never own a file by its folder.
  g.listed_only.insert("b");
  EXPECT_STREQ(owner_of(g, "lib/x.c"), "a");
  // Being listed only takes b out of the choice by folder; its explicit entry for this file still
  // counts.
  EXPECT_STREQ(owner_of(g, "lib/y.c"), "b");
}

TEST(Graph, AddOwnersKeepsAHoldingOwnerAndMovesOnlyIntoTheNewOwnersFolder) {
  Graph g = Graph::make({mod("a", "src"), mod("b", ""), mod("c", "other")}, {});
  g.add_owners({{"src/main.rs", "a"}, {"src/main.rs", "b"}, {"x/y.rs", "zz"}});
  // The file lies in a's folder, so the later claim by b is ignored, although b's folder holds it
  // too. The claim by zz is dropped because no such module exists.
  EXPECT_EQ(g.owners.at("src/main.rs"), "a");
  EXPECT_EQ(g.owners.count("x/y.rs"), 0u);
  // A present owner outside whose folder the file lies gives way only to a
  // module that holds it.
  g.add_owners({{"gen/a.c", "c"}, {"gen/a.c", "a"}});
  EXPECT_EQ(g.owners.at("gen/a.c"), "c");
  g.add_owners({{"gen/a.c", "b"}});
  // b has the empty folder, which holds every path, so it may take the file over from c.
  EXPECT_EQ(g.owners.at("gen/a.c"), "b");
  EXPECT_TRUE(g.owns_folder("gen", "b"));
  // c still counts as owning a file in gen after the file itself has passed to b.
  EXPECT_TRUE(g.owns_folder("gen", "c"));
}

TEST(Graph, AddModulesKeepsNewIdsAndSortsAgain) {
  Graph g = Graph::make({mod("b", "b")}, {});
  g.add_modules({mod("a", "a"), mod("b", "other"), mod("c", "c1"), mod("c", "c2")});
  // The second b is dropped because its id was already in the graph, but two new modules that
  // share an id both stay, unlike in Graph::make.
  EXPECT_EQ(ids(g), (std::vector<std::string>{"a", "b", "c", "c"}));
  EXPECT_EQ(g.module("b")->dir, "b");
  EXPECT_STREQ(owner_of(g, "a/x"), "a");
}

TEST(Graph, UnreadProjectIsABuildFolderWithoutModulesOrOwnedFiles) {
  Graph g = Graph::make({mod("a", "lib/a"), mod("f", "tools", Ecosystem::folders)}, {});
  g.set_build_folders({"lib", "ext", "tools", "done"});
  g.add_modules({mod("d", "done/x")});
  EXPECT_FALSE(g.in_unread_project("lib/b/x.c"));  // a module lies under lib
  EXPECT_TRUE(g.in_unread_project("ext/x.c"));
  EXPECT_TRUE(g.in_unread_project("tools/x.py"));  // folder modules do not count
  EXPECT_FALSE(g.in_unread_project("x.c"));
  g.add_owners({{"ext/y.c", "a"}});
  // One owned file below ext is enough for the whole folder to stop counting as unread, also for
  // x.c, which has no owner entry.
  EXPECT_FALSE(g.in_unread_project("ext/x.c"));
}

TEST(Graph, ListsFileComparesEntriesByStem) {
  Graph g = Graph::make({}, {});
  g.entries[{"lib", ""}] = {"./x.js"};
  g.entries[{"", "cli"}] = {"./bin/cli.mjs"};
  // The entries are filled in before the index is built from them, and lists_file is asked only
  // afterwards.
  g.index_entries();
  // The entry ./x.js is taken relative to the folder lib and loses its extension, which gives
  // lib/x. The whole .d.ts ending is cut off the file in the same way, so the two meet.
  EXPECT_TRUE(g.lists_file("lib/x.d.ts"));
  EXPECT_TRUE(g.lists_file("lib/x.ts"));
  EXPECT_TRUE(g.lists_file("bin/cli.js"));
  EXPECT_FALSE(g.lists_file("lib/y.js"));
}

}  // namespace
}  // namespace cv::arch
