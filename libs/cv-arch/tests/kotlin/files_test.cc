/*
 * Fills a RepoView by hand with paths and package declarations and checks which files a Kotlin
 * import leads to. The other tests check plain rules on names: built-in types, test paths, and
 * Gradle scripts, which are told by their file name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/analysers.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/kotlin/files.h"

namespace cv::arch::kotlin {
namespace {

using P = std::vector<std::string>;

TEST(KotlinFiles, ImportsResolveBySuffixThenPackage) {
  code::RepoViewInput in;
  for (const char* p : {"src/main/kotlin/a/b/Thing.kt", "src/main/java/a/b/Legacy.java", "x/y/z.kt", "x/y/z.java",
                        "s/a/Tool.kts", "s/a/notes.md"})
    in.module_of_file[p] = "m";
  in.declarations = {{"a.b", "src/main/kotlin/a/b/Thing.kt"}, {"a.b", "src/main/java/a/b/Legacy.java"},
                     {"s.a", "s/a/Tool.kts"}, {"s.a", "s/a/notes.md"}};
  const code::RepoView v(std::move(in));
  EXPECT_EQ(resolve_import("f.kt", "a.b.Thing", v), P{"src/main/kotlin/a/b/Thing.kt"});
  // No file matches the whole name, so the last part is dropped and a/b/Thing.kt is found.
  EXPECT_EQ(resolve_import("f.kt", "a.b.Thing.Inner", v), P{"src/main/kotlin/a/b/Thing.kt"});
  EXPECT_EQ(resolve_import("f.kt", "a.b.Legacy", v), P{"src/main/java/a/b/Legacy.java"});
  EXPECT_EQ(resolve_import("f.kt", "a.b.*", v), (P{"src/main/java/a/b/Legacy.java", "src/main/kotlin/a/b/Thing.kt"}));
  // No file is named parseAll, and it may be a top-level function, so all files of package a.b are
  // the answer.
  EXPECT_EQ(resolve_import("f.kt", "a.b.parseAll", v), (P{"src/main/java/a/b/Legacy.java", "src/main/kotlin/a/b/Thing.kt"}));
  // A name without a package finds nothing, even though a Thing.kt exists.
  EXPECT_EQ(resolve_import("f.kt", "Thing", v), P{});
  EXPECT_EQ(resolve_import("f.kt", "x.y.z", v), (P{"x/y/z.kt", "x/y/z.java"}));
  // notes.md is declared in s.a too, but is left out of the answer.
  EXPECT_EQ(resolve_import("f.kt", "s.a.*", v), P{"s/a/Tool.kts"});
}

TEST(KotlinFiles, BuiltinTypes) {
  const std::vector<std::string> params = {"T"};
  for (const char* n : {"", "List", "MutableMap", "JvmStatic", "T", "T.Inner"}) EXPECT_TRUE(is_builtin_type(n, params)) << n;
  // A qualified name is not built in, even when its last part is; only one that starts with a type
  // parameter, such as T.Inner, is.
  for (const char* n : {"kotlin.collections.List", "java.util.List", "Map.Entry", "Repo"})
    EXPECT_FALSE(is_builtin_type(n, params)) << n;
}

TEST(KotlinFiles, TestNames) {
  for (const char* p : {"app/src/test/kotlin/FooSpec.kt", "test/Foo.kt", "lib/jvmTest/Foo.kt", "lib/src/androidTest/X.kt",
                        "Foo.Test.kt", "FooTests.kt", "Tests.kt", "Test.kt"})
    EXPECT_TRUE(is_test(p)) << p;
  // Under src/main a folder named test does not count, and the folder name is case-sensitive.
  for (const char* p : {"app/src/main/test/Foo.kt", "Tst.kt", "src/Test/Foo.kt", ""}) EXPECT_FALSE(is_test(p)) << p;
}

TEST(KotlinFiles, GradleScriptsReadAsEmpty) {
  const std::string script = "plugins { kotlin(\"jvm\") }\nfun helper() = 1\n";
  EXPECT_EQ(code::analysers::read_kotlin("app/build.gradle.kts", script), Facts());
  EXPECT_FALSE(code::analysers::read_kotlin("app/tools.kts", script).functions.empty());
}

}  // namespace
}  // namespace cv::arch::kotlin
