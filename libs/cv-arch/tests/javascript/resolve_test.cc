/*
 * Checks how JavaScript and Python import specifiers turn into files of a repository, and which
 * paths count as test files. The resolve cases build a code::RepoView from bare path lists through
 * view(), so no file content is involved and the importing file need not be in the list.
 * resolve_import answers with a list of paths, and an empty list means the import leads to nothing
 * in the view. Order inside that list counts, since whole vectors are compared. The last test asks
 * the language table for is_test instead of calling a language's function directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cv/arch/code/language.h"
#include "cv/arch/javascript/resolve.h"
#include "cv/arch/python/resolve.h"

namespace cv::arch {
namespace {

using Paths = std::vector<std::string>;

// A workspace package: its name as written, its folder and the entries its
// manifest lists for the package itself, as written.
struct Package {
  std::string name;
  std::string dir;
  Paths entries;
};

// A repository view made from a path list (every file in one module) and a
// package table, the way a reading joins entries to their folder.
code::RepoView view(const Paths& paths, const std::vector<Package>& packages = {}) {
  // All files land in the one module "m", which reaches itself, so module boundaries play no part
  // in these cases. A package without entries adds a module but no exports key.
  code::RepoViewInput in;
  for (const std::string& p : paths) in.module_of_file.emplace(p, "m");
  in.reach["m"] = {"m"};
  for (const Package& k : packages) {
    in.modules.push_back({"npm:" + k.dir, k.name, k.dir});
    // The entry is copied because its leading "./" is cut off, in a loop since it may be repeated:
    // "././dist/index.js" of packages/p ends up as "packages/p/dist/index.js".
    for (std::string e : k.entries) {
      while (e.starts_with("./")) e.erase(0, 2);
      in.exports[{k.name, ""}].push_back(k.dir + "/" + e);
    }
  }
  return code::RepoView(std::move(in));
}


TEST(JavascriptResolve, RelativeSpecifiers) {
  const auto f = view({"src/a/c.ts", "src/a/index.ts", "src/lib/util.ts", "src/Widget.tsx", "lib.ts"});
  struct Case {
    const char* from;
    const char* spec;
    Paths want;
  };
  // "../lib" from main.ts climbs above the root, so it finds nothing even though lib.ts exists. A
  // written .js or .jsx also stands for the .ts or .tsx source, and a "?inline" query is dropped.
  const Case cases[] = {
      {"src/a/b.ts", "./c.js", {"src/a/c.ts"}},
      {"src/a/b.ts", "./c?inline", {"src/a/c.ts"}},
      {"src/a/b.ts", ".", {"src/a/index.ts"}},
      {"src/a/b.ts", "./", {"src/a/index.ts"}},
      {"src/app/main.ts", "../lib/util", {"src/lib/util.ts"}},
      {"src/a/b.ts", "../Widget.jsx", {"src/Widget.tsx"}},
      {"main.ts", "./lib", {"lib.ts"}},
      {"main.ts", "../lib", {}},
      {"src/a/b.ts", "./data.json", {}},  // the view holds only sources
  };
  for (const Case& c : cases) EXPECT_EQ(javascript::resolve_import(c.from, c.spec, f), c.want) << c.spec;
  // A path written with .js has three more candidates than the same path without an extension.
  EXPECT_EQ(javascript::candidates("src/util.js").size(), 22u);
  EXPECT_EQ(javascript::candidates("src/util").size(), 19u);
}

TEST(JavascriptResolve, PackagesTryConventionalBasesBeforeTheManifest) {
  // my-lib has both src/index.ts and the dist/index.js its manifest names, which shows that src is
  // tried first. p has no src, so its manifest entry decides, and finds the .ts beside the .js it
  // names. Were "@" taken as the package of "@/components/Button", the rest would be
  // components/Button, which packages/c lacks.
  const auto f = view({"packages/my-lib/src/index.ts", "packages/my-lib/dist/index.js",
                       "packages/my-lib/src/utils/date.ts", "packages/p/dist/index.ts", "packages/c/src/Button.tsx"},
                      {{"my-lib", "packages/my-lib", {"./dist/index.js"}},
                       {"p", "packages/p", {"././dist/index.js"}},
                       {"@", "packages/c", {}},
                       {"@/components", "packages/c", {}}});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "my-lib", f), Paths{"packages/my-lib/src/index.ts"});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "my-lib/utils/date", f), Paths{"packages/my-lib/src/utils/date.ts"});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "p", f), Paths{"packages/p/dist/index.ts"});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "react", f), Paths{});
  // Path aliases are not consulted: "@/components" is a package name.
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "@/components/Button", f), Paths{"packages/c/src/Button.tsx"});
}

TEST(JavascriptResolve, TestFiles) {
  // The mark sits just before the extension, even with nothing in front of it (.test.ts), or a
  // folder is named __tests__ or __mocks__.
  for (const char* p : {"Button.test.tsx", "api.spec.ts", "types.test-d.ts", "a.b.spec.js", "src/__tests__/util.ts",
                        "src/__mocks__/fs.ts", "src/.test.ts"})
    EXPECT_TRUE(javascript::is_test(p)) << p;
  // "a.test" has no extension after the mark, "src/__tests__" is the last part of its path and not
  // a folder above a file, and a plain tests folder is no mark here.
  for (const char* p : {"test.ts", "spec.js", "setup.tests.ts", "tests/a.ts", "a.test", "src/__tests__"})
    EXPECT_FALSE(javascript::is_test(p)) << p;
}

TEST(PythonResolve, AbsoluteImportsBySuffixWithTheOutsidePackageRule) {
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg.models", view({"src/pkg/models.py", "app/main.py"})),
            Paths{"src/pkg/models.py"});
  // User is no module on disk, so the last part is dropped and the module holding it is the
  // answer.
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg.models.User", view({"src/pkg/models.py", "app/main.py"})),
            Paths{"src/pkg/models.py"});
  // src/ is a package itself once it has an __init__.py: pkg is then src.pkg.
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg.models",
                                   view({"src/pkg/models.py", "app/main.py", "src/__init__.py"})),
            Paths{});
  const auto both = view({"pkg.py", "pkg/__init__.py", "pkg/util.py"});
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg", both), (Paths{"pkg.py", "pkg/__init__.py"}));
  EXPECT_EQ(python::resolve_import("pkg/util.py", "pkg.*", both), Paths{"pkg/__init__.py"});
  // Both files match the suffix pkg/m.py; the one sharing the folder b with the importer wins.
  EXPECT_EQ(python::resolve_import("b/app/x.py", "pkg.m", view({"a/pkg/m.py", "b/pkg/m.py"})), Paths{"b/pkg/m.py"});
}

TEST(PythonResolve, RelativeImportsByDots) {
  const auto f = view({"pkg/sub/tools.py", "pkg/core/__init__.py", "pkg/sub/__init__.py", "pkg/__init__.py"});
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".tools.X", f), Paths{"pkg/sub/tools.py"});
  // With no module called nothing, the name is taken to come from the package itself, hence its
  // __init__.py.
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".nothing.X", f), Paths{"pkg/sub/__init__.py"});
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", "..core", f), Paths{"pkg/core/__init__.py"});
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".*", f), Paths{"pkg/sub/__init__.py"});
  // The longest module path that exists wins; a module before a package.
  const auto deeper = view({"pkg/sub/nothing.py", "pkg/sub/nothing/X/__init__.py", "pkg/sub/__init__.py"});
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".nothing.X", deeper), Paths{"pkg/sub/nothing/X/__init__.py"});
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".nothing.Y", deeper), Paths{"pkg/sub/nothing.py"});
}

TEST(PythonResolve, TestFiles) {
  for (const char* p : {"tests/test_api.py", "app/api_test.py", "conftest.py", "tests.py", "app/test/tools.py"})
    EXPECT_TRUE(python::is_test(p)) << p;
  // Folder names must match exactly and in lower case, and a bare test.py is not enough, while
  // tests.py above is.
  for (const char* p : {"test.py", "app/testing/tools.py", "app/Tests/a.py"}) EXPECT_FALSE(python::is_test(p)) << p;
}

TEST(LanguageTable, TestRulesOfTheseLanguagesAnswer) {
  // The result of language_of is dereferenced unchecked, so paths added here need an extension the
  // table knows.
  for (const char* p : {"src/a.test.ts", "src/a.spec.js", "tests/x.py"})
    EXPECT_TRUE(code::LANGUAGES[*code::language_of(p)].is_test(p)) << p;
}

}  // namespace
}  // namespace cv::arch
