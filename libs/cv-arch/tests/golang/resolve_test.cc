/*
 * Checks which repository files a Go import path leads to. Some tests call resolve_import on a
 * small view made of paths, a module table and declarations. The others run whole source texts
 * through graph building, file reading and read_all, then look at the file edges and type uses
 * that come out. The cases split on whether a module table exists: with one, module paths decide;
 * without one, folder suffixes, go.mod folders and package names are tried.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/language.h"
#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/golang/golang.h"
#include "cv/arch/readers/build_graph.h"

namespace cv::arch::golang {
namespace {

using P = std::vector<std::string>;

// A missing table (nullopt) is a different state from a table in which no module matches, so the
// default selects the lookup without modules. All files land in the one module "m".
code::RepoView view_of(const P& files, std::optional<std::map<std::string, std::string>> modules = std::nullopt,
                       std::vector<std::pair<std::string, std::string>> declarations = {}) {
  code::RepoViewInput in;
  for (const auto& f : files) in.module_of_file[f] = "m";
  in.go_modules = std::move(modules);
  in.declarations = std::move(declarations);
  return code::RepoView(std::move(in));
}

TEST(GoResolve, StandardLibraryAndModules) {
  const auto v = view_of({"fmt/x.go", "lib/cart/a.go", "lib/cart/a_test.go", "other/cart/b.go", "empty/doc.txt"},
                         std::map<std::string, std::string>{{"example.com/lib", "lib"}, {"example.com/empty", "empty"}});
  // The folder fmt exists in this view, yet the result is empty: with a module table, a folder
  // that merely bears the import's name is not enough.
  EXPECT_EQ(resolve_import("main.go", "fmt", v), P{});
  EXPECT_EQ(resolve_import("main.go", "net/mail", v), P{});
  EXPECT_EQ(resolve_import("main.go", "example.com/lib/cart", v), P{"lib/cart/a.go"});
  // The module is known, but its folder holds no Go file, so nothing is returned.
  EXPECT_EQ(resolve_import("main.go", "example.com/empty", v), P{});
  EXPECT_EQ(resolve_import("main.go", "corp/cart", v), P{});  // modules known, none holds it
}

TEST(GoResolve, TheStandardLibrarysOwnPackagesByTheirFolders) {
  // A Go source tree: src/go.mod is "module std", src/cmd/go.mod "module cmd".
  const auto v = view_of({"src/fmt/print.go", "src/net/http/server.go", "src/cmd/go/main.go",
                          "src/cmd/internal/base/base.go"},
                         std::map<std::string, std::string>{{"std", "src"}, {"cmd", "src/cmd"}});
  // Imports of the module std do not carry its name: "fmt" is looked up as src/fmt. Those of cmd
  // do, so cmd/internal/base below becomes src/cmd plus internal/base.
  EXPECT_EQ(resolve_import("src/net/http/server.go", "fmt", v), P{"src/fmt/print.go"});
  EXPECT_EQ(resolve_import("src/cmd/go/main.go", "net/http", v), P{"src/net/http/server.go"});
  EXPECT_EQ(resolve_import("src/cmd/go/main.go", "cmd/internal/base", v), P{"src/cmd/internal/base/base.go"});
  EXPECT_EQ(resolve_import("src/fmt/print.go", "golang.org/x/net/idna", v), P{});
}

// The code model of Go sources, read as a reading reads a state.
Code model_of(const std::vector<std::pair<std::string, std::string>>& sources) {
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> paths;
  for (const auto& [p, t] : sources) {
    texts[p] = t;
    paths.push_back(p);
  }
  // The graph gets every text, go.mod included. Facts are then read just for source paths that the
  // graph has placed in a module.
  const Graph g = readers::build_graph(ReaderInput::make(texts, paths));
  std::map<std::string, SharedFacts> facts;
  for (const auto& [p, t] : sources)
    if (code::is_source(p) && g.module_of_path(p)) facts[p] = std::make_shared<const Facts>(code::read_file(p, t));
  return code::read_all(g, facts, {});
}

// "user > target" for the uses whose target's name is `name`.
P uses_of_name(const Code& c, std::string_view name) {
  P out;
  // The "#" or "." before the name keeps longer names out: "Buffer" matches "bytes.Buffer" but
  // would not match "bytes.MyBuffer".
  for (const UseEntry& u : c.uses)
    if (u.target.ends_with("#" + std::string(name)) || u.target.ends_with("." + std::string(name)))
      out.push_back(u.user + " > " + u.target);
  return out;
}

TEST(GoResolve, StandardLibraryTypesHaveUsersInOtherPackagesAndOwnNamesStayOwn) {
  const Code c = model_of({
      {"src/go.mod", "module std\n"},
      {"src/bytes/buffer.go", "package bytes\n\ntype Buffer struct{ buf []byte }\n"},
      {"src/fmt/print.go", "package fmt\n\nimport \"bytes\"\n\ntype pp struct{ b *bytes.Buffer }\n"},
      {"src/go/types/bits.go", "package types\n\ntype bitset8 uint8\n"},
      {"src/go/x/x.go", "package x\n\nimport \"go/types\"\n\nvar _ types.Type\n\ntype bitset8 uint8\n\n"
                        "type flags struct{ set bitset8 }\n"},
  });
  EXPECT_EQ(uses_of_name(c, "Buffer"), P{"type:go:src/fmt#fmt.pp > type:go:src/bytes#bytes.Buffer"});
  // In Go an unqualified name is of the file's own package.
  EXPECT_EQ(uses_of_name(c, "bitset8"), P{"type:go:src/go/x#x.flags > type:go:src/go/x#x.bitset8"});
}

TEST(GoResolve, WithoutModulesAPackageOfFunctionsIsFoundByItsName) {
  // No go.mod: the repository's top is the package "strutil", which holds
  // only functions; no folder is named like the import path.
  const Code c = model_of({
      {"trim.go", "package strutil\n\nfunc Trim(s string) string { return s }\n"},
      {"cmd/app/main.go", "package main\n\nimport \"example.com/x/strutil\"\n\nfunc main() { strutil.Trim(\"\") }\n"},
  });
  EXPECT_TRUE(c.file_edges.contains({"cmd/app/main.go", "trim.go"}));
}

TEST(GoResolve, WithoutAModuleTableTheFoldersOfGoModFilesAreCandidates) {
  // svc/go.mod names no module: no module table, but svc is still where the
  // imports of svc's files are tried.
  const Code c = model_of({
      {"svc/go.mod", "go 1.22\n"},
      {"svc/cart/cart.go", "package cart\n\nfunc Add() {}\n"},
      {"svc/api/handler.go", "package api\n\nimport \"acme/shop/cart\"\n\nfunc H() { cart.Add() }\n"},
  });
  // Of acme/shop/cart the suffix "cart" exists below svc, which gives svc/cart.
  EXPECT_TRUE(c.file_edges.contains({"svc/api/handler.go", "svc/cart/cart.go"}));
}

TEST(GoResolve, WithoutModulesTheLongestSuffixThenThePackageName) {
  const auto v = view_of({"shop/internal/cart/c.go", "cart/only_test.go", "pkg/testdata/fixture.go", "x/y/z.go"}, std::nullopt,
                         {{"zed", "x/y/z.go"}});
  // Leading segments are dropped until a folder fits: without "acme", shop/internal/cart exists.
  // It wins over the shorter suffix "cart", which is a folder here too.
  EXPECT_EQ(resolve_import("svc/api/handler.go", "acme/shop/internal/cart", v), P{"shop/internal/cart/c.go"});
  // The folder cart matches, but holds just a test file, so it is no package to import. A testdata
  // folder is refused in the same way below.
  EXPECT_EQ(resolve_import("main.go", "corp/tools/cart", v), P{});
  EXPECT_EQ(resolve_import("main.go", "corp/pkg/testdata", v), P{});
}

}  // namespace
}  // namespace cv::arch::golang
