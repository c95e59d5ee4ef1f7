/*
 * Tests code::RepoView, which answers questions about paths, packages, include folders, npm
 * entries and Go imports. A view comes either from bare paths through of_paths, or from
 * make_repo_view with a graph, a map from file to module, facts per file and include folders.
 * Fixture holds such a reading and builds a view on demand, and the last test hands a view to the
 * resolve functions of the language table.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cv/arch/code/language.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/code/sets.h"

namespace cv::arch {
namespace {

using Paths = std::vector<std::string>;
using Ids = std::set<std::string>;

// The remaining fields keep their defaults. Cargo is assumed unless a caller names another
// ecosystem.
Module module(std::string id, std::string name, std::string dir, Ecosystem e = Ecosystem::cargo) {
  Module m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.dir = std::move(dir);
  m.ecosystem = e;
  return m;
}

TEST(RepoView, PathIndexes) {
  const auto v = code::RepoView::of_paths({"src/b/c.h", "b/c.h", "src/xb/c.h", "c.h", "src/a.rs", "top.rs"});
  EXPECT_TRUE(v.is_file("src/a.rs"));
  EXPECT_FALSE(v.is_file("src"));
  EXPECT_FALSE(v.is_file("src/a"));
  // A suffix matches only from a folder boundary, so src/xb/c.h is not found. The answers come
  // sorted, not in the order the paths were given.
  EXPECT_EQ(v.files_ending_with("b/c.h"), (Paths{"b/c.h", "src/b/c.h"}));
  EXPECT_EQ(v.files_ending_with("c.h"), (Paths{"b/c.h", "c.h", "src/b/c.h", "src/xb/c.h"}));
  EXPECT_EQ(v.files_ending_with("x/y.h"), Paths{});
  // files_in does not go into subfolders: src/b/c.h is missing here.
  EXPECT_EQ(v.files_in("src"), (Paths{"src/a.rs"}));
  EXPECT_EQ(v.files_in(""), (Paths{"c.h", "top.rs"}));
  EXPECT_EQ(v.files_in("nowhere"), Paths{});
  EXPECT_EQ(v.go_folder("m/x"), code::GoFolder{});  // no Go modules: not applicable
  EXPECT_TRUE(v.include_folders_of("src/a.rs").empty());
}

// Modules app (uses lib1), lib1 and lib2, both named "my-lib", and solo at
// the repository root; packages declared by the facts of three files.
struct Fixture {
  Graph graph;
  std::map<std::string, std::string> module_of_file{
      {"app/main.cc", "app"}, {"lib1/a.cc", "lib1"}, {"lib2/b.cc", "lib2"}, {"solo.cc", "solo"}};
  std::map<std::string, SharedFacts> files;

  Fixture() {
    // The one edge lets app use lib1 but not lib2. Both library names become my_lib once "-" is
    // written as "_", which makes that name ambiguous.
    graph = Graph::make({module("app", "app", "app"), module("lib1", "my-lib", "lib1", Ecosystem::npm),
                         module("lib2", "my_lib", "lib2", Ecosystem::npm), module("solo", "solo", "")},
                        {{"app", "lib1"}});
    // Claimed folders serve the module's own files, exported ones the modules that use it.
    // lib1/private must therefore not reach app.
    graph.claimed_folders = {{"app", {"app/include", "app/gen"}}, {"lib1", {"lib1/private"}}};
    graph.exported_folders = {{"lib1", {"lib1/include"}}, {"lib2", {"lib2/include"}}};
    graph.entries[{"lib1", ""}] = {"./dist/index.js"};
    // The key is a module id and a subpath. Repeated "./" prefixes have to go, and the entry for
    // "nowhere", which is no module, must do no harm.
    graph.entries[{"lib1", "utils"}] = {"././dist/u.js", "lib/u.js"};
    graph.entries[{"nowhere", ""}] = {"x.js"};
    auto a = std::make_shared<Facts>();
    a->package = "org.acme";
    TypeFact t;
    t.name = "T";
    t.scope = "Acme.Core";
    a->types.push_back(t);
    auto b = std::make_shared<Facts>();
    b->package = "org.acme";
    b->types.push_back(t);
    // outside.cc shares the facts of lib1/a.cc but has no module, which keeps it out of the
    // package answers.
    files = {{"lib1/a.cc", a}, {"lib2/b.cc", b}, {"outside.cc", a}};
  }
  // Each call builds a view from the fields as they are now, so a test that changes graph calls it
  // again.
  code::RepoView view() const { return code::make_repo_view(graph, module_of_file, files, {"inc", "app/include"}); }
};

TEST(RepoView, PackagesAndModulesFromAReading) {
  const Fixture f;
  const auto v = f.view();
  EXPECT_EQ(v.files_of_package("org.acme"), (Paths{"lib1/a.cc", "lib2/b.cc"}));
  // The scope of a type counts like a declared package.
  EXPECT_EQ(v.files_of_package("Acme.Core"), (Paths{"lib1/a.cc", "lib2/b.cc"}));
  EXPECT_EQ(v.files_of_package("org"), Paths{});
  // Two declarations of my_lib: only the one app may use counts.
  EXPECT_EQ(v.package_file("app/main.cc", "my_lib"), std::optional<std::string>("lib1"));
  // solo uses neither library and unknown.cc has no module, so nothing decides between the two
  // candidates.
  EXPECT_EQ(v.package_file("solo.cc", "my_lib"), std::nullopt);
  EXPECT_EQ(v.package_file("unknown.cc", "my_lib"), std::nullopt);
  // A single declaration answers whoever asks; the root's folder is "".
  EXPECT_EQ(v.package_file("app/main.cc", "solo"), std::optional<std::string>(""));
  EXPECT_EQ(v.package_file("lib2/b.cc", "app"), std::optional<std::string>("app"));
  EXPECT_EQ(v.package_file("app/main.cc", "my-lib"), std::nullopt);  // callers write "_"
  EXPECT_EQ(v.include_folders(), (Paths{"inc", "app/include"}));
  EXPECT_EQ(v.include_folders_of("app/main.cc"), (Paths{"app/gen", "app/include", "lib1/include"}));
  // lib2 exports a folder but claims none, and an export does not serve the module's own files.
  EXPECT_EQ(v.include_folders_of("lib2/b.cc"), Paths{});
  EXPECT_EQ(v.include_folders_of("outside.cc"), Paths{});
  // Candidates in the asking module or in one it uses are kept, in the order given. If none would
  // be left, or the asker has no module, the whole list comes back.
  EXPECT_EQ(v.visible_to("app/main.cc", {"lib2/b.cc", "lib1/a.cc", "app/main.cc"}), (Paths{"lib1/a.cc", "app/main.cc"}));
  EXPECT_EQ(v.visible_to("app/main.cc", {"lib2/b.cc", "solo.cc"}), (Paths{"lib2/b.cc", "solo.cc"}));
  EXPECT_EQ(v.visible_to("outside.cc", {"lib2/b.cc"}), (Paths{"lib2/b.cc"}));
  // npm entries joined to their folder, keyed by the package's name.
  EXPECT_EQ(v.exported_files("my-lib", ""), (Paths{"lib1/dist/index.js"}));
  EXPECT_EQ(v.exported_files("my-lib", "utils"), (Paths{"lib1/dist/u.js", "lib1/lib/u.js"}));
  EXPECT_EQ(v.exported_files("my-lib", "other"), Paths{});
  EXPECT_FALSE(v.is_file("outside.cc"));
}

TEST(RepoView, GoFolderTakesTheLongestModulePath) {
  Fixture f;
  // Each key is the folder that takes the place of the module path in its value.
  f.graph.aliases = {{"m", "m"}, {"sub", "m/sub"}};
  const auto v = f.view();
  using K = code::GoFolder::Kind;
  // Both m and m/sub lead this import path; the longer one wins and gives sub/x, not m/sub/x.
  EXPECT_EQ(v.go_folder("m/sub/x"), (code::GoFolder{K::found, "sub/x"}));
  EXPECT_EQ(v.go_folder("m/y"), (code::GoFolder{K::found, "m/y"}));
  EXPECT_EQ(v.go_folder("m"), (code::GoFolder{K::found, "m"}));
  // The module path has to end at a slash or at the end of the import, so m does not cover mx.
  EXPECT_EQ(v.go_folder("mx"), (code::GoFolder{K::none, ""}));
  // With the root as folder, the result must not begin with a slash.
  f.graph.aliases = {{"", "m"}};
  EXPECT_EQ(f.view().go_folder("m/y"), (code::GoFolder{K::found, "y"}));
}

TEST(RepoView, TheResolveSlotsOfJavascriptAndPythonAskIt) {
  const auto v = code::RepoView::of_paths({"web/src/util.ts", "py/pkg/models.py"});
  const auto& ts = code::LANGUAGES[code::kTypeScript];
  // The import says .js while the view holds the .ts source, and the answer is the source.
  EXPECT_EQ(ts.resolve("web/src/main.ts", "./util.js", v), Paths{"web/src/util.ts"});
  EXPECT_EQ(ts.resolve("web/src/main.ts", "./data.json", v), Paths{});  // only sources are in the view
  // The dotted name becomes a path that is found below the importing file's folder.
  EXPECT_EQ(code::LANGUAGES[code::kPython].resolve("py/app.py", "pkg.models", v), Paths{"py/pkg/models.py"});
}

}  // namespace
}  // namespace cv::arch
