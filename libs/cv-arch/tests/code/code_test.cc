#include <gtest/gtest.h>

#include <string>

#include "cv/arch/code/digest.h"
#include "cv/arch/code/language.h"
#include "cv/arch/code/read_file.h"

namespace cv::arch::code {
namespace {

TEST(Languages, LanguageOfAPathByItsLastExtension) {
  struct Case {
    const char* path;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"src/main.rs", kRust}, {"lib/x.h", kCpp},  {"a.c", kC},         {"x.tpp", std::nullopt},
      {"x.h++", std::nullopt}, {"Makefile", std::nullopt}, {"docs.d/Makefile", std::nullopt},
      {"a.RS", std::nullopt}, {"A.H", std::nullopt}, {"w/x.tsx", kTypeScript}, {"m.mjs", kJavaScript},
      {"app/build.gradle.kts", kKotlin}, {"p.py", kPython}, {"J.java", kJava}, {"C.cs", kCSharp},
      {"g.go", kGo}, {"x.c++", kCpp},
  };
  for (const auto& c : cases) EXPECT_EQ(language_of(c.path), c.want) << c.path;
  EXPECT_EQ(LANGUAGES[kCpp].name, "C and C++");
  EXPECT_EQ(LANGUAGES[kCSharp].family, "C#, F# and Visual Basic");
}

TEST(Languages, SourcesAndHeaders) {
  EXPECT_FALSE(is_source("app/build.gradle.kts"));
  EXPECT_FALSE(is_header("app/build.gradle.kts"));
  EXPECT_TRUE(is_source("app/Main.kt"));
  EXPECT_FALSE(is_source("vendor/x.go"));
  EXPECT_TRUE(is_header("include/a.hpp"));
  EXPECT_FALSE(is_header("src/a.cpp"));
  EXPECT_TRUE(is_header("x.h"));
  EXPECT_FALSE(is_header("vendor/x.h"));
}

TEST(Languages, KindOfPathLooksAtTheLastFolderFirst) {
  struct Case {
    const char* path;
    std::optional<ModuleKind> want;
  };
  const Case cases[] = {
      {"examples/demo.rs", ModuleKind::example}, {"src/tests/x.rs", ModuleKind::test},
      {"crates/foo_tests/lib.rs", ModuleKind::test}, {"tests/examples/a.rs", ModuleKind::example},
      {"examples/tests/a.rs", ModuleKind::test}, {"src/Tests/x.rs", std::nullopt},
      {"src/lib.rs", std::nullopt}, {"a/_tests/x", ModuleKind::test}, {"a/xtests/x", std::nullopt}, {"__fixtures__/x", ModuleKind::test},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of_path(c.path), c.want) << c.path;
}

TEST(Digest, IgnoresIndentationLineEndingsAndBlankLines) {
  EXPECT_EQ(digest("abc"), 17224545590736200989ULL);
  EXPECT_EQ(digest("  abc \t"), digest("abc"));
  EXPECT_EQ(digest("abc\r\n\r\n"), digest("abc"));
  EXPECT_EQ(digest("\u3000abc\u00A0"), digest("abc"));
  EXPECT_NE(digest("a bc"), digest("abc"));
  EXPECT_EQ(digest(""), digest(" \n\n\t\n"));
  EXPECT_EQ(digest("a\n  b"), digest("a\nb\n"));
  EXPECT_NE(digest("a\nb"), digest("ab"));
}

// Pieces digest as their concatenation, wherever the cuts fall: inside a
// line, at its white space, on either side of a line feed, or empty.
TEST(Digest, PiecesDigestAsTheTextTheyMake) {
  const std::vector<std::vector<std::string>> cases = {
      {"ab", "c"}, {"  a", "bc  \n", "\nd"}, {"a", "\n", "b"}, {"a\n", "", "  ", "\n b"},
      {"", ""}, {" ", "\t\n"}, {"x\r", "\ny"}, {"\u3000", "a\u00A0", " \n"}, {"one\ntwo\nthr", "ee"}};
  for (const auto& pieces : cases) {
    LineDigest d;
    std::string whole;
    for (const auto& p : pieces) {
      d.add(p);
      whole += p;
    }
    EXPECT_EQ(d.finish(), digest(whole)) << whole;
  }
}

TEST(ReadFile, UnknownLanguageGivesEmptyFacts) {
  EXPECT_EQ(read_file("README.md", "# hello\n"), Facts{});
}

TEST(ReadFile, OutsideDigestAndFunctionsOfARealParse) {
  const std::string src = "fn a() {\n    x();\n}\n\n\nfn b() {}\n";
  const Facts f = read_file("src/lib.rs", src);
  EXPECT_TRUE(f.digests.empty());
  EXPECT_EQ(f.outside, digest(src));
  EXPECT_EQ(f.outside, digest("fn a() {\nx();\n}\nfn b() {}"));
  ASSERT_EQ(f.functions.size(), 2u);
  EXPECT_EQ(f.functions[1].name, "b");
}

// A string literal holding NUL bytes (a fuzzer's input kept in a test) is
// read as if each were a blank: the functions after it stay, as they do
// without the NUL, and the digest is of the text as it is.
TEST(ReadFile, NulBytesInALiteralLoseNoDeclarations) {
  using namespace std::string_literals;
  const struct {
    const char* path;
    std::string head, tail;
    std::vector<std::string> functions;
  } cases[] = {
      {"src/N.java", "class N {\n  void f() {\n    String s = \"", "\";\n  }\n\n  void g() {\n  }\n}\n",
       {"N::f", "N::g"}},
      {"m.py", "def f():\n    return \"", "\"\n\n\ndef g():\n    pass\n", {"f", "g"}},
  };
  for (const auto& c : cases)
    for (const std::string& literal : {"\0!-\0-"s, " !- -"s}) {
      const std::string src = c.head + literal + c.tail;
      const Facts f = read_file(c.path, src);
      std::vector<std::string> names;
      for (const FunctionFact& fn : f.functions) names.push_back(fn.name);
      EXPECT_EQ(names, c.functions) << c.path << (literal[0] == '\0' ? " with NUL" : "");
      if (f.types.empty()) {
        EXPECT_EQ(f.outside, digest(src)) << c.path;
      }
    }
}

// A function's digest is of the file's own text, whatever its reader was
// given to parse: the NUL bytes blanked for every language, the macros that
// the C and C++ masking blanks.
TEST(ReadFile, FunctionDigestsAreOfTheFilesOwnText) {
  using namespace std::string_literals;
  const struct {
    const char* path;
    std::string src, function;
  } cases[] = {
      {"src/N.java", "class N {\n  void f() {\n    String s = \"\0!-\";\n  }\n}\n"s,
       "void f() {\n    String s = \"\0!-\";\n  }"s},
      {"m.py", "def f():\n    return \"\0-\"\n"s, "def f():\n    return \"\0-\""s},
      {"src/m.c", "int f(void) {\n  const char s[] = \"\0!\";\n  return s[0];\n}\n"s,
       "int f(void) {\n  const char s[] = \"\0!\";\n  return s[0];\n}"s},
      {"src/m.c", "int f(void) {\n  LOCK_HELD\n  return 0;\n}\n"s, "int f(void) {\n  LOCK_HELD\n  return 0;\n}"s},
  };
  for (const auto& c : cases) {
    const Facts f = read_file(c.path, c.src);
    ASSERT_EQ(f.functions.size(), 1u) << c.path;
    EXPECT_EQ(f.functions[0].digest, digest(c.function)) << c.path << ": " << c.function;
  }
}

TEST(ReadFile, DigestsOfSpansAndTheTextOutsideThem) {
  //                 0         1         2         3
  //                 0123456789012345678901234567890123456
  const std::string src = "head\nclass A {\n  class B {}\n}\ntail é\n";
  auto type_at = [](std::uint64_t start, std::uint64_t end) {
    TypeFact t;
    t.span = {1, 1, start, end};
    return t;
  };
  const std::size_t a = src.find("class A"), a_end = src.find("}\ntail") + 1;
  const std::size_t b = src.find("class B"), b_end = src.find("{}") + 2;
  Facts f;
  f.types = {type_at(a, a_end), type_at(b, b_end)};
  f.additions = {Addition{"X", {}, {}, {a, a_end, a, a_end}}};
  add_digests(f, src);
  ASSERT_EQ(f.digests.size(), 3u);
  EXPECT_EQ(f.digests[0], digest("class A {\nclass B {}\n}"));
  EXPECT_EQ(f.digests[1], digest("class B {}"));
  EXPECT_EQ(f.digests[2], f.digests[0]);
  // The nested span and the repeated one leave the outside text alone.
  EXPECT_EQ(f.outside, digest("head\n\ntail é\n"));
  // A span that cuts "é" in two digests as the empty text; the outside text
  // then loses that piece instead of taking a broken character.
  Facts cut;
  const std::size_t e = src.find("é");
  cut.types = {type_at(e + 1, src.size())};
  add_digests(cut, src);
  EXPECT_EQ(cut.digests[0], digest(""));
  EXPECT_EQ(cut.outside, digest(""));
}

TEST(IncludeFolders, FlagsFoldersAndCounts) {
  const std::string db = R"([
    {"directory": "/r", "arguments": ["cc", "-I", "include", "-Isrc/lib", "-iquote", "third/x",
                                       "-isystem", "/abs/y", "-isystemz", "-I"]},
    {"directory": "/r/build", "command": "cc -I../include -I/r -I. x.c"},
    {"command": "cc -Iinclude"},
    {"arguments": ["cc", 5, "-Isrc/lib"]},
    {"directory": "/r", "arguments": ["cc", "-I."]},
    {"directory": "/elsewhere", "arguments": ["cc", "-Iinc"]},
    {"directory": "/r"},
    7
  ])";
  EXPECT_EQ(include_folders(db, "/r/"),
            (std::vector<std::string>{"include", "src/lib", "", "build", "third/x"}));
  EXPECT_TRUE(include_folders("{}", "/r").empty());
  EXPECT_TRUE(include_folders("[", "/r").empty());
}

// A folder that climbs out of the repository is none of its folders, even
// when the climb comes back in under the same name.
TEST(IncludeFolders, RefusesFoldersThatLeaveTheRepository) {
  const std::string db = R"([
    {"directory": "/r", "arguments": ["cc", "-I/r/../x", "-I/r/a/../../x", "-I../r/y", "-I./../z"]},
    {"directory": "/r/build", "command": "cc -I../../r/w -I../a/../../v -I../inc"},
    {"directory": "/r", "arguments": ["cc", "-Ia/../b", "-I/r/c/./d/.."]}
  ])";
  EXPECT_EQ(include_folders(db, "/r"), (std::vector<std::string>{"b", "c", "inc"}));
}

}  // namespace
}  // namespace cv::arch::code
