/*
 * Checks the Go reader from its parts up to whole trees. The first test calls the helpers for
 * go.mod, go.work and build constraints directly, and a later one does so for read_head, which
 * finds a file's package name and imports. The others pass trees to golang::read and compare
 * modules and edges, which depend on how an import path is matched to a module: by its own prefix,
 * a replace, a workspace or the standard library's bare folders.
 */
#include <gtest/gtest.h>

#include "cv/arch/readers/golang.h"
#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;
namespace golang = readers::golang;

TEST(GoFiles, DirectivesModuleLinesAndWorkspaces) {
  // Comments and blank lines are dropped inside a block, and "replace(" opens one without a space.
  // A block is closed by a line that is just ")" once its comment is cut, so "))" is returned as
  // an entry.
  EXPECT_EQ(golang::directive("replace (\n  a => ../a // x\n\n) // end\nreplace(\nb => ./b\n))\n", "replace"),
            (Strings{"a => ../a", "b => ./b", "))"}));
  // The word must match whole, so "replacement" is no directive, and a bare "replace" gives
  // nothing. Quotes are removed on both sides of the arrow.
  EXPECT_EQ(golang::directive("replacement x\nreplace\nreplace \"q\" => \"./q\"\n", "replace"), Strings{"q => ./q"});
  const std::unordered_map<std::string, std::string> texts = {
      {"svc/a/go.mod", "module example/a // the module\nreplace (\n  example/b v1.0.0 => ../b\n"
                       "  example/c v1.0.0 => example/d v2.0.0\n)\nreplace example/b => ./b\n"},
      {"x/go.mod", "go 1.22\n"},
      {"q/go.mod", "module \"gopkg.in/yaml.v3\"\n"},
      {"r/go.mod", "module `example/r`\n"},
      {"go.work", "use (\n  .\n  \"./tools\"\n  ../out\n)\n"},
      {"w/go.work", "use .\nuse ./tools\n"},
  };
  const auto mod = golang::read_mod("svc/a/go.mod", texts);
  ASSERT_TRUE(mod);
  EXPECT_EQ(mod->module_path, "example/a");
  // Targets are resolved from the folder of go.mod: ../b from svc/a is svc/b, and ./b is svc/a/b.
  // The target example/d is a module and no path, so it is left out. Two replaces of one module
  // are both kept, in file order.
  EXPECT_EQ(mod->replaces, (std::vector<std::pair<std::string, std::string>>{{"example/b", "svc/b"},
                                                                             {"example/b", "svc/a/b"}}));
  EXPECT_FALSE(golang::read_mod("x/go.mod", texts));
  for (const auto& [file, path] : {std::pair{"q/go.mod", "gopkg.in/yaml.v3"}, std::pair{"r/go.mod", "example/r"}}) {
    const auto quoted = golang::read_mod(file, texts);
    ASSERT_TRUE(quoted) << file;
    EXPECT_EQ(quoted->module_path, path);
  }
  // The root folder is written as the empty string, and ../out is dropped because it leaves the
  // tree.
  EXPECT_EQ(golang::read_work("go.work", texts), (Strings{"", "tools"}));
  EXPECT_EQ(golang::read_work("w/go.work", texts), (Strings{"w", "w/tools"}));
  // Only a constraint of "ignore" alone, ahead of the package clause, counts; a combined one or
  // one after the clause does not.
  EXPECT_TRUE(golang::build_ignored("//go:build ignore\n\npackage x\n"));
  EXPECT_FALSE(golang::build_ignored("//go:build ignore && linux\npackage x\n"));
  EXPECT_FALSE(golang::build_ignored("package x\n// +build ignore\n"));
}

TEST(GoReader, PackagesImportsReplacesAndWorkspaces) {
  auto input = state({
      {"go.mod", "module example.com/root/v2\n"},
      {"main.go", "package main\n\nimport \"fmt\"\n"},
      {"cmd/server/server.go", "package main\nimport (\n  \"fmt\"\n  lib \"example.com/root/v2/lib\"\n)\n"},
      {"lib/lib.go", "package lib\n"},
      {"lib/lib_test.go", "package lib\nimport \"example.com/root/v2/cmd/server\"\n"},
      {"lib/testdata/x.go", "package x\n"},
      {"skip/skip.go", "//go:build ignore\npackage skip\n"},
      {"a/go.mod", "module example/a\nreplace example/b => ../b\n"},
      {"a/a.go", "package a\nimport \"example/b/util\"\nimport \"example/c\"\n"},
      {"b/go.mod", "module example/b\n"},
      {"b/util/util.go", "package util\n"},
      {"c/go.mod", "module example/c\n"},
      {"c/c.go", "package c\n"},
      {"vendor/v/v.go", "package v\n"},
  },
                      {"lib/gen.go"});
  auto r = golang::read(input);
  // skip, testdata and vendor give no modules. Module b appears only as b/util, since its top
  // folder holds no Go file.
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"go:.", "go:a", "go:b/util", "go:c", "go:cmd/server", "go:lib"}));
  // The major version suffix is not part of the name: example.com/root/v2 gives "root". The
  // aliases below keep the full path.
  EXPECT_EQ(r.modules[0].name, "root");
  EXPECT_EQ(r.modules[0].kind, ModuleKind::app);
  EXPECT_EQ(r.modules[4].name, "cmd/server");
  EXPECT_EQ(r.modules[1].build_file, "a/go.mod");
  // a reaches b/util through its replace, but example/c has neither a replace nor a workspace yet
  // and gives no edge. The import in lib_test.go adds none from lib to cmd/server.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"go:a>go:b/util", "go:cmd/server>go:lib"}));
  EXPECT_EQ(r.places.at("go:cmd/server>go:lib"),
            (Place{"cmd/server/server.go", 4, "lib \"example.com/root/v2/lib\""}));
  EXPECT_EQ(r.aliases, (std::vector<std::pair<std::string, std::string>>{
                           {"", "example.com/root/v2"}, {"a", "example/a"}, {"b", "example/b"}, {"c", "example/c"}}));
  // The workspace joins a and c, so the import of example/c now becomes an edge. go.work goes into
  // both the texts and the paths, and the input is made again after the last change, before it is
  // read.
  input.texts["go.work"] = "use ./a\nuse ./c\n";
  input = ReaderInput::make(input.texts, input.paths);
  input.paths.push_back("go.work");
  input = ReaderInput::make(input.texts, input.paths);
  r = golang::read(input);
  EXPECT_EQ(edge_texts(r.edges), (Strings{"go:a>go:b/util", "go:a>go:c", "go:cmd/server>go:lib"}));
}

// Only the import declarations Go reads count: the shapes of cmd/cgo's doc
// comment, of a generator's code template and of an import block whose
// comment quotes a text.
TEST(GoReader, ImportsAreTheDeclarationsAfterThePackageClauseOnly) {
  using Imports = std::vector<std::pair<std::string, std::size_t>>;
  // Imports that must not count stand in the block comment, in the raw string and after the var
  // declaration, which ends the imports. Between them are the forms that do count: named, dot and
  // blank imports, a raw quoted path and two on one line.
  const std::string doc = "// Cgo lets Go packages call C code.\n/*\nimport \"unsafe\"\n*/\npackage main\n\n"
                          "import (\n\t\"fmt\" // not \"os\"\n\t/* \"io\" */ x \"go/ast\"; _ `embed`\n)\n"
                          "import . \"strings\"\n\nvar tmpl = `\nimport \"testing/internal/testdeps\"\n`\n"
                          "import \"late\"\n";
  const auto head = golang::read_head("\xEF\xBB\xBF" + doc);
  EXPECT_EQ(head.package, "main");
  Imports want;
  // Offsets point at the first character inside the quotes and count from the start of the text,
  // so the three bytes of the byte order mark are added.
  for (const char* path : {"fmt", "go/ast", "embed", "strings"})
    want.emplace_back(path, doc.find(path) + 3);
  EXPECT_EQ(head.imports, want);
  // Without a package clause, or with one cut short, nothing.
  EXPECT_EQ(golang::read_head("import \"fmt\"\npackage x\n").imports, Imports{});
  // An unclosed comment swallows the package clause, so no package name is found.
  EXPECT_EQ(golang::read_head("/* open\npackage x\nimport \"fmt\"\n").package, "");
  EXPECT_EQ(golang::read_head("package x; import \"a\"; import (\"b\"; \"c\")").imports,
            (Imports{{"a", 19}, {"b", 32}, {"c", 37}}));
  // An escaped quote does not end the path, and the backslash stays in the result.
  EXPECT_EQ(golang::read_head("package x\nimport \"a\\\"b\"\nimport \"c\"\n").imports,
            (Imports{{"a\\\"b", 18}, {"c", 32}}));

  const auto r = golang::read(state({
      {"go.mod", "module example/m\n"},
      {"cgo/doc.go", doc},
      {"cgo/main.go", "package main\n"},
      {"unsafe/u.go", "package unsafe\n"},
      {"late/l.go", "package late\n"},
      {"os/os.go", "package os\n"},
      {"strings/s.go", "package strings\nimport \"example/m/unsafe\"\n"},
  }));
  // The standard "strings" that doc.go imports is not the module's own strings folder: without the
  // prefix example/m it gives no edge.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"go:strings>go:unsafe"}));
  EXPECT_EQ(r.modules[0].kind, ModuleKind::app);
}

TEST(GoReader, TheStandardLibraryImportsItsPackagesWithoutAModulePrefix) {
  // The shape of a Go source tree: std and cmd are modules of their own, and
  // std's packages are imported by their folders ("fmt", "net/http").
  const auto r = golang::read(state({
      {"src/go.mod", "module std\n\ngo 1.19\n"},
      {"src/errors/errors.go", "package errors\n"},
      {"src/fmt/print.go", "package fmt\n\nimport (\n\t\"errors\"\n\t\"golang.org/x/text\"\n)\n"},
      {"src/cmd/go.mod", "module cmd\n"},
      {"src/cmd/go/main.go", "package main\n\nimport (\n\t\"cmd/internal/base\"\n\t\"fmt\"\n)\n"},
      {"src/cmd/internal/base/base.go", "package base\nimport \"errors\"\n"},
      {"app/go.mod", "module example.com/app\n"},
      {"app/errors/errors.go", "package errors\n"},
      {"app/main.go", "package main\nimport \"errors\"\n"},
  }));
  // app has an errors folder too, but its import path would be example.com/app/errors, so the bare
  // "errors" leads to src/errors. Packages of cmd are found by the prefix "cmd", and
  // golang.org/x/text, which no module here provides, gives no edge.
  EXPECT_EQ(edge_texts(r.edges),
            (Strings{"go:app>go:src/errors", "go:src/cmd/go>go:src/cmd/internal/base", "go:src/cmd/go>go:src/fmt",
                     "go:src/cmd/internal/base>go:src/errors", "go:src/fmt>go:src/errors"}));
}

}  // namespace
}  // namespace cv::arch
