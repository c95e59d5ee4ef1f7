#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/repo_view.h"
#include "cv/arch/golang/golang.h"

namespace cv::arch::golang {
namespace {

using P = std::vector<std::string>;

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
  EXPECT_EQ(resolve_import("main.go", "fmt", v), P{});
  EXPECT_EQ(resolve_import("main.go", "net/mail", v), P{});
  EXPECT_EQ(resolve_import("main.go", "example.com/lib/cart", v), P{"lib/cart/a.go"});
  EXPECT_EQ(resolve_import("main.go", "example.com/empty", v), P{});
  EXPECT_EQ(resolve_import("main.go", "corp/cart", v), P{});  // modules known, none holds it
}

TEST(GoResolve, TheStandardLibrarysOwnPackagesByTheirFolders) {
  // A Go source tree: src/go.mod is "module std", src/cmd/go.mod "module cmd".
  const auto v = view_of({"src/fmt/print.go", "src/net/http/server.go", "src/cmd/go/main.go",
                          "src/cmd/internal/base/base.go"},
                         std::map<std::string, std::string>{{"std", "src"}, {"cmd", "src/cmd"}});
  EXPECT_EQ(resolve_import("src/net/http/server.go", "fmt", v), P{"src/fmt/print.go"});
  EXPECT_EQ(resolve_import("src/cmd/go/main.go", "net/http", v), P{"src/net/http/server.go"});
  EXPECT_EQ(resolve_import("src/cmd/go/main.go", "cmd/internal/base", v), P{"src/cmd/internal/base/base.go"});
  EXPECT_EQ(resolve_import("src/fmt/print.go", "golang.org/x/net/idna", v), P{});
}

TEST(GoResolve, WithoutModulesTheLongestSuffixThenThePackageName) {
  const auto v = view_of({"shop/internal/cart/c.go", "cart/only_test.go", "pkg/testdata/fixture.go", "x/y/z.go"}, std::nullopt,
                         {{"zed", "x/y/z.go"}});
  EXPECT_EQ(resolve_import("svc/api/handler.go", "acme/shop/internal/cart", v), P{"shop/internal/cart/c.go"});
  EXPECT_EQ(resolve_import("main.go", "corp/tools/cart", v), P{});
  EXPECT_EQ(resolve_import("main.go", "corp/pkg/testdata", v), P{});
}

}  // namespace
}  // namespace cv::arch::golang
