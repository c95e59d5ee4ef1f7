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

// A repository view made from a path list and a package table.
struct View {
  std::vector<std::string> paths;
  std::map<std::string, std::string> packages;  // key -> folder
  std::map<std::string, std::vector<std::string>> entries;  // folder -> entries
  mutable std::vector<std::string> asked;

  code::SourceFiles files() const {
    code::SourceFiles f;
    f.contains = [this](std::string_view p) {
      asked.emplace_back(p);
      return std::find(paths.begin(), paths.end(), p) != paths.end();
    };
    f.ending_with = [this](std::string_view tail) {
      std::vector<std::string> out;
      for (const auto& p : paths)
        if (p == tail || (p.size() > tail.size() && p.ends_with(tail) && p[p.size() - tail.size() - 1] == '/'))
          out.push_back(p);
      return out;
    };
    f.package_folder = [this](std::string_view, std::string_view name) -> std::optional<std::string> {
      auto it = packages.find(std::string(name));
      if (it == packages.end()) return std::nullopt;
      return it->second;
    };
    f.package_entries = [this](std::string_view folder, std::string_view) {
      auto it = entries.find(std::string(folder));
      return it == entries.end() ? std::vector<std::string>() : it->second;
    };
    return f;
  }
};

using Paths = std::vector<std::string>;

TEST(JavascriptResolve, RelativeSpecifiers) {
  const View v{{"src/a/c.ts", "src/a/index.ts", "src/lib/util.ts", "src/Widget.tsx", "lib.ts"}, {}, {}, {}};
  const auto f = v.files();
  struct Case {
    const char* from;
    const char* spec;
    Paths want;
  };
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
  EXPECT_EQ(javascript::candidates("src/util.js").size(), 22u);
  EXPECT_EQ(javascript::candidates("src/util").size(), 19u);
}

TEST(JavascriptResolve, PackagesTryConventionalBasesBeforeTheManifest) {
  View v{{"packages/my-lib/src/index.ts", "packages/my-lib/dist/index.js", "packages/my-lib/src/utils/date.ts",
          "packages/p/dist/index.ts", "packages/c/src/Button.tsx"},
         {{"my_lib", "packages/my-lib"}, {"p", "packages/p"}, {"@", "packages/c"}, {"@/components", "packages/c"}},
         {{"packages/my-lib", {"./dist/index.js"}}, {"packages/p", {"././dist/index.js"}}},
         {}};
  const auto f = v.files();
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "my-lib", f), Paths{"packages/my-lib/src/index.ts"});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "my-lib/utils/date", f), Paths{"packages/my-lib/src/utils/date.ts"});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "p", f), Paths{"packages/p/dist/index.ts"});
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "react", f), Paths{});
  // Path aliases are not consulted: "@/components" is a package name.
  v.paths.push_back("packages/c/src/Button.tsx");
  EXPECT_EQ(javascript::resolve_import("app/a.ts", "@/components/Button", f), Paths{"packages/c/src/Button.tsx"});
}

TEST(JavascriptResolve, TestFiles) {
  for (const char* p : {"Button.test.tsx", "api.spec.ts", "types.test-d.ts", "a.b.spec.js", "src/__tests__/util.ts",
                        "src/__mocks__/fs.ts", "src/.test.ts"})
    EXPECT_TRUE(javascript::is_test(p)) << p;
  for (const char* p : {"test.ts", "spec.js", "setup.tests.ts", "tests/a.ts", "a.test", "src/__tests__"})
    EXPECT_FALSE(javascript::is_test(p)) << p;
}

TEST(PythonResolve, AbsoluteImportsBySuffixWithTheOutsidePackageRule) {
  View v{{"src/pkg/models.py", "app/main.py"}, {}, {}, {}};
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg.models", v.files()), Paths{"src/pkg/models.py"});
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg.models.User", v.files()), Paths{"src/pkg/models.py"});
  v.paths.push_back("src/__init__.py");
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg.models", v.files()), Paths{});
  const View both{{"pkg.py", "pkg/__init__.py", "pkg/util.py"}, {}, {}, {}};
  EXPECT_EQ(python::resolve_import("app/main.py", "pkg", both.files()), (Paths{"pkg.py", "pkg/__init__.py"}));
  EXPECT_EQ(python::resolve_import("pkg/util.py", "pkg.*", both.files()), Paths{"pkg/__init__.py"});
  const View near{{"a/pkg/m.py", "b/pkg/m.py"}, {}, {}, {}};
  EXPECT_EQ(python::resolve_import("b/app/x.py", "pkg.m", near.files()), Paths{"b/pkg/m.py"});
}

TEST(PythonResolve, RelativeImportsByDots) {
  const View v{{"pkg/sub/tools.py", "pkg/core/__init__.py", "pkg/sub/__init__.py", "pkg/__init__.py"}, {}, {}, {}};
  const auto f = v.files();
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".tools.X", f), Paths{"pkg/sub/tools.py"});
  v.asked.clear();
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".nothing.X", f), Paths{"pkg/sub/__init__.py"});
  EXPECT_EQ(v.asked, (Paths{"pkg/sub/nothing/X.py", "pkg/sub/nothing/X/__init__.py", "pkg/sub/nothing.py",
                            "pkg/sub/nothing/__init__.py", "pkg/sub/__init__.py"}));
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", "..core", f), Paths{"pkg/core/__init__.py"});
  EXPECT_EQ(python::resolve_import("pkg/sub/mod.py", ".*", f), Paths{"pkg/sub/__init__.py"});
}

TEST(PythonResolve, TestFiles) {
  for (const char* p : {"tests/test_api.py", "app/api_test.py", "conftest.py", "tests.py", "app/test/tools.py"})
    EXPECT_TRUE(python::is_test(p)) << p;
  for (const char* p : {"test.py", "app/testing/tools.py", "app/Tests/a.py"}) EXPECT_FALSE(python::is_test(p)) << p;
}

TEST(LanguageTable, TestRulesOfTheseLanguagesAnswer) {
  for (const char* p : {"src/a.test.ts", "src/a.spec.js", "tests/x.py"})
    EXPECT_TRUE(code::LANGUAGES[*code::language_of(p)].is_test(p)) << p;
}

}  // namespace
}  // namespace cv::arch
