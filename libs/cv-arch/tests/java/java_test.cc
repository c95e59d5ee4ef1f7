/*
 * Checks what the Java reader extracts from source text and how Java paths are judged. The first
 * group feeds small sources to read and compares types, members, bindings, uses, calls and reached
 * names as flat strings, whose order counts. The second group covers import resolution, test
 * names, source roots and alias expansion, then goes through code::read_file to see that the
 * path's ending leads to the same reader and that functions get their names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/java/java.h"
#include "../support/facts_text.h"

namespace cv::arch::java {
namespace {

using V = std::vector<std::string>;
using testing::by_of;

// One string per type: scope|name|kind|word|visibility, with |abstract appended where it applies.
// Kind and word can differ: a record is of kind class with the word record.
V types(const Facts& f) { return testing::types_text(f); }
V members(const TypeFact& t) { return testing::members_text(t.members); }
// One string per binding: name:type/origin/owner, where the origin tells a field, a signature or
// code in a body.
V bindings(const Facts& f) { return testing::bindings_text(f); }
// One string per call: receiver.member/owner. Uses have the form name/how/owner.
V calls(const Facts& f) { return testing::calls_text(f); }

V uses(const Facts& f) { return testing::uses_text(f); }
V reaches(const Facts& f) { return testing::reaches_text(f); }

// "name@start" of the first occurrence of `needle` in `text`.
std::string at(const std::string& text, const std::string& name, const std::string& needle) {
  // Parameters and locals are keyed by the offset at which their method starts, so equal names in
  // different methods stay apart. In the source of MembersArityAndBindings the constructor starts
  // after 34 characters, so its parameter is r@34. The needle has to occur in the text, and its
  // first occurrence has to be the method meant, or the number is wrong.
  return name + "@" + std::to_string(text.find(needle));
}

TEST(JavaReader, EmptyCommentsAndModules) {
  EXPECT_EQ(read("A.java", ""), Facts());
  const Facts comments = read("A.java", "// x\n/* y */\n");
  EXPECT_TRUE(comments.types.empty());
  EXPECT_FALSE(comments.loose);
  const Facts module = read("module-info.java", "module a.b { requires c; }\n");
  EXPECT_TRUE(module.types.empty());
  // A module declaration is neither a type nor loose code, so the file yields neither.
  EXPECT_FALSE(module.loose);
}

TEST(JavaReader, ImportsAndTypes) {
  const std::string text =
      "package a.b;\n"
      "import java.util.List;\n"
      "import java.util.*;\n"
      "import static java.lang.Math.max;\n"
      "import static a.B.*;\n"
      "public class Outer extends Base<T> implements Runnable, java.io.Closeable {\n"
      "  interface Inner { void run(); default void go() {} private void hide() {} }\n"
      "  protected static class Prot {}\n"
      "  record Point(int x, Repo y) {}\n"
      "  @interface Mark { int value(); }\n"
      "  enum Color { RED, GREEN; void m() {} }\n"
      "}\n"
      "abstract class Shape {}\n";
  const Facts f = read("A.java", text);
  ASSERT_EQ(f.imports.size(), 4u);
  EXPECT_EQ(f.imports[0].spec, "java.util.List");
  EXPECT_EQ(f.imports[0].names, (std::vector<Named>{{"List", "List"}}));
  EXPECT_EQ(f.imports[1].spec, "java.util.*");
  // A wildcard is kept as the pair "*" and "*", while an import of one type binds its last
  // segment.
  EXPECT_EQ(f.imports[1].names, (std::vector<Named>{{"*", "*"}}));
  // A static import points at the class that holds the member: java.lang.Math.max becomes
  // java.lang.Math. It binds no type name, hence the empty names.
  EXPECT_EQ(f.imports[2].spec, "java.lang.Math");
  EXPECT_TRUE(f.imports[2].names.empty());
  EXPECT_EQ(f.imports[3].spec, "a.B");
  EXPECT_EQ(f.imports[3].line, 5u);
  // Types come in source order, a nested type after the one around it. The scope is the package
  // plus the enclosing types, so Inner lies in a.b.Outer. Protected and package-private both read
  // as internal, and interfaces and annotations count as abstract without the keyword.
  EXPECT_EQ(types(f), (V{"a.b|Outer|class|class|public", "a.b.Outer|Inner|interface|interface|internal|abstract",
                         "a.b.Outer|Prot|class|class|internal", "a.b.Outer|Point|class|record|internal",
                         "a.b.Outer|Mark|interface|annotation|internal|abstract", "a.b.Outer|Color|enum|enum|internal",
                         "a.b|Shape|class|class|internal|abstract"}));
  ASSERT_EQ(f.types[0].supers.size(), 3u);
  // Type arguments are cut off, so Base<T> becomes Base. The number is the line, and the flag is
  // false for extends and true for implements.
  EXPECT_EQ(f.types[0].supers[0], (Super{"Base", 6, false}));
  EXPECT_EQ(f.types[0].supers[1], (Super{"Runnable", 6, true}));
  EXPECT_EQ(f.types[0].supers[2], (Super{"java.io.Closeable", 6, true}));
  // In an interface a method without a body is public and abstract. One with a body is not
  // abstract, and private is kept.
  EXPECT_EQ(members(f.types[1]), (V{"run:method:public:abstract", "go:method:public", "hide:method:private"}));
  // The components of a record are its public fields, although no field is declared in its body.
  EXPECT_EQ(members(f.types[3]), (V{"x:field:public", "y:field:public"}));
  EXPECT_EQ(members(f.types[4]), (V{"value:method:public:abstract"}));
  // Enum constants are public without a modifier, but an enum's method without one is internal.
  EXPECT_EQ(members(f.types[5]), (V{"RED:field:public", "GREEN:field:public", "m:method:internal"}));
  EXPECT_EQ(f.values, (std::set<std::string>{"a.b.Outer.Point"}));
  EXPECT_FALSE(f.loose);
}

TEST(JavaReader, VisibilityInInternalPackages) {
  const Facts f = read("A.java", "package com.x.internal.y;\npublic class A { interface I { class N {} } }\n");
  EXPECT_EQ(types(f), (V{"com.x.internal.y|A|class|class|hidden", "com.x.internal.y.A|I|interface|interface|internal|abstract",
                         "com.x.internal.y.A.I|N|class|class|hidden"}));
}

TEST(JavaReader, MembersArityAndBindings) {
  const std::string text =
      "class C {\n"
      "  Repo a, b;\n"
      "  int n;\n"
      "  C(Repo r) { this.repo = r; }\n"
      "  void put(Map<String, List<Integer>> m, String s, Repo... more) {}\n"
      "  @Override public void run(Repo p) {}\n"
      "  <T> void gen(T t, T.Inner i) {}\n"
      "  void use() { repo.save(); }\n"
      "}\n";
  const Facts f = read("C.java", text);
  ASSERT_EQ(f.types.size(), 1u);
  // One declaration can give several fields: "Repo a, b" yields a and b. Assigning this.repo adds
  // no member, since no such field is declared.
  EXPECT_EQ(members(f.types[0]), (V{"a:field:internal", "b:field:internal", "n:field:internal", "C:method:internal",
                                    "put:method:internal", "run:method:public", "gen:method:internal",
                                    "use:method:internal"}));
  ASSERT_EQ(f.arities.size(), 5u);
  // The constructor is listed under the name of its class. The fields are type, method, parameter
  // count and the types in parentheses.
  EXPECT_EQ(f.arities[0], (Arity{"C", "C", 1, "(Repo)"}));
  // A varargs parameter counts but has no type field.
  EXPECT_EQ(f.arities[1], (Arity{"C", "put", 3, "(Map,String)"}));
  // Not each name gets a binding. The primitive n, the varargs parameter more and t, whose type is
  // the type parameter T, have none, while T.Inner is kept as a type. The parameter of the
  // @Override method run has the origin code, those of the other methods signature.
  EXPECT_EQ(bindings(f), (V{"a:Repo/field/C", "b:Repo/field/C", at(text, "r", "C(Repo") + ":Repo/signature/C",
                            at(text, "m", "void put") + ":Map/signature/C",
                            at(text, "s", "void put") + ":String/signature/C",
                            at(text, "p", "@Override") + ":Repo/code/C", at(text, "i", "<T> void") + ":T.Inner/signature/C"}));
  // The constructor's parameter stands for the field it was assigned to.
  EXPECT_EQ(calls(f), (V{"repo.save/C", at(text, "r", "C(Repo") + ".save/C"}));
}

TEST(JavaReader, BodyWalk) {
  const std::string text =
      "class App {\n"
      "  static final Logger LOG = make();\n"
      "  void m(Repo repo, Object o) {\n"
      "    var list = new ArrayList<String>();\n"
      "    var x = (Foo) o;\n"
      "    int n = 0;\n"
      "    String[] names = null;\n"
      "    names.length();\n"
      "    if (o instanceof Bar b) {}\n"
      "    try { } catch (IOException | SQLException e) { }\n"
      "    try { } catch (IOException e) { }\n"
      "    LOG.info(x);\n"
      "    repo.save(x);\n"
      "    System.out.println(Color.RED);\n"
      "    this.repo.items();\n"
      "    list.forEach(y -> y.run());\n"
      "    Runnable r = Foo::new;\n"
      "    App.make();\n"
      "    Class.forName(\"com.acme.Foo$Bar\");\n"
      "    Class.forName(\"com.x.y\");\n"
      "  }\n"
      "  @ com.acme . Marker int f;\n"
      "}\n";
  const Facts f = read("App.java", text);
  // The parameters and locals of m share this one offset, including those declared in nested
  // blocks, catch clauses and the lambda.
  const std::string m = std::to_string(text.find("void m("));
  // Repeats are kept, in source order. A type argument of a constructed type counts as
  // constructed, so ArrayList<String> gives two entries. instanceof with a name and catch give a
  // test entry and a code entry for each type. The string "com.acme.Foo$Bar" passed to forName
  // becomes the type com.acme.Foo.Bar, but "com.x.y", with no capitalised segment, gives none. The
  // annotation's name is joined despite the blanks around its dot.
  EXPECT_EQ(uses(f), (V{"Logger/field/App", "Repo/signature/App", "Object/signature/App", "ArrayList/construct/App",
                        "String/construct/App", "Foo/code/App", "String/code/App", "Bar/test/App", "Bar/code/App",
                        "IOException/test/App", "SQLException/test/App", "IOException/code/App",
                        "SQLException/code/App", "IOException/test/App", "IOException/code/App", "System/code/App",
                        "Color/code/App", "Runnable/code/App", "Foo/construct/App", "Class/construct/App",
                        "com.acme.Foo.Bar/code/App", "Class/construct/App", "com.acme.Marker/code/App"}));
  // For var the type comes from the initializer: ArrayList from the constructor, Foo from the
  // cast. The array names and the int n get no binding, and e is listed once although two catch
  // clauses declare it.
  EXPECT_EQ(bindings(f), (V{"LOG:Logger/field/App", "repo@" + m + ":Repo/signature/App",
                            "o@" + m + ":Object/signature/App", "list@" + m + ":ArrayList/code/App",
                            "x@" + m + ":Foo/code/App", "b@" + m + ":Bar/code/App", "e@" + m + ":IOException/code/App",
                            "r@" + m + ":Runnable/code/App"}));
  // repo.save is a call on the parameter and carries the offset; this.repo.items is a call on the
  // field and does not. names has no binding but is still known as a local. Calls on type names,
  // such as App.make, are not listed here.
  EXPECT_EQ(calls(f), (V{"names@" + m + ".length/App", "LOG.info/App", "repo@" + m + ".save/App", "repo.items/App",
                         "list@" + m + ".forEach/App", "y@" + m + ".run/App"}));
  // This list holds the bare member names that are touched, whatever they are called on, repeats
  // included. It therefore has make twice: from the initializer of LOG and from App.make.
  EXPECT_EQ(reaches(f), (V{"make", "length", "info", "save", "out", "println", "RED", "repo", "items", "forEach", "run",
                           "make", "forName", "forName"}));
}

TEST(JavaReader, LooseCodeAndErrorsKeepTheirTypes) {
  // An error node at the top changes nothing of `loose`; a statement does.
  const Facts f = read("A.java", "@@@ class B {}\n");
  EXPECT_EQ(f.types.size(), 1u);
  EXPECT_FALSE(f.loose);
  const Facts g = read("A.java", "void f() { Foo.bar(); }\n");
  EXPECT_TRUE(g.loose);
  ASSERT_FALSE(g.uses.empty());
  // Code outside a type has no owner, so its uses carry none.
  EXPECT_FALSE(g.uses[0].by.has_value());
}

TEST(JavaReader, DeepNestingIsCappedAndSafe) {
  std::string nested;
  for (int i = 0; i < 450; ++i) nested += "class N" + std::to_string(i) + " {";
  nested += std::string(450, '}');
  // Of the 450 nested classes the outer 400 are recorded. Those below the depth limit are dropped
  // without an error.
  EXPECT_EQ(read("A.java", nested).types.size(), 400u);
  // The next two sources nest calls and blocks 10000 deep. Their facts are thrown away: the point
  // is that read returns at all.
  std::string calls = "class A { void m() { ";
  for (int i = 0; i < 10000; ++i) calls += "f(";
  calls += std::string(10000, ')') + "; } }";
  (void)read("A.java", calls);
  std::string blocks = "class A { void m() { ";
  for (int i = 0; i < 10000; ++i) blocks += "{";
  blocks += std::string(10000, '}') + " } }";
  (void)read("A.java", blocks);
  const std::string damaged = "package p;\nimport a.B;\npublic class A<T> extends B { void m(T t) { t.x(); } }\n";
  // Every prefix is read, from the empty text to the whole one, so the source breaks off once at
  // each position. Again just the return counts.
  for (std::size_t i = 0; i <= damaged.size(); ++i) (void)read("A.java", damaged.substr(0, i));
}

TEST(JavaFiles, ImportsResolveToTheNearestFiles) {
  using Paths = std::vector<std::string>;
  const auto v = code::RepoView::of_paths({"a/x/com/acme/Tool.java", "b/y/com/acme/Tool.java", "lib/com/acme/Outer.java",
                                           "src/p/q/A.java", "src/p/q/B.kt", "src/app/Main.java"});
  // Two files fit the import. The one under the same root a/x as the importing file wins.
  EXPECT_EQ(resolve_import("a/x/com/acme/App.java", "com.acme.Tool", v), Paths{"a/x/com/acme/Tool.java"});
  // From c neither candidate is nearer, so both are returned.
  EXPECT_EQ(resolve_import("c/App.java", "com.acme.Tool", v), (Paths{"a/x/com/acme/Tool.java", "b/y/com/acme/Tool.java"}));
  // There is no Outer/Inner.java, so the last segment is dropped and the file of the enclosing
  // type is found. With "outer" in lower case nothing fits, as the next check shows.
  EXPECT_EQ(resolve_import("c/App.java", "com.acme.Outer.Inner", v), Paths{"lib/com/acme/Outer.java"});
  EXPECT_EQ(resolve_import("c/App.java", "com.acme.outer.Inner", v), Paths{});
  // A wildcard climbs the importing file's folders for the package folder,
  // then falls back to the file of a type whose nested types it imports.
  EXPECT_EQ(resolve_import("src/app/Main.java", "p.q.*", v), Paths{"src/p/q/A.java"});
  // No folder com/acme/Outer exists, so the wildcard is taken to mean the types nested in Outer.
  EXPECT_EQ(resolve_import("c/App.java", "com.acme.Outer.*", v), Paths{"lib/com/acme/Outer.java"});
  EXPECT_EQ(resolve_import("c/App.java", "java.util.*", v), Paths{});
}

TEST(JavaFiles, TestNames) {
  // Either the file name decides or the folder does: below src/test or src/jmhTest a plain name
  // such as Foo.java or Bench.java counts too.
  for (const char* p : {"FooIT.java", "TestFoo.java", "a/FooTest.java", "FooTests.java", "Test.java",
                        "src/test/resources/x/Foo.java", "web/src/jmhTest/java/Bench.java"})
    EXPECT_TRUE(is_test(p)) << p;
  // The near misses: "IT" with nothing before it, "Test" running on in lower case, "test" inside a
  // word, endings other than .java, and a folder that merely ends in "src".
  for (const char* p : {"IT.java", "Testing.java", "Contest.java", "FooTests.kt", "FooTest.groovy", "mysrc/test/A.java"})
    EXPECT_FALSE(is_test(p)) << p;
}

TEST(JavaFiles, SourceRoots) {
  Facts none;
  // The result is an offset into the path. Without types to go by, the usual src/<set>/<language>
  // folders are looked for and the offset is that of "src": after "app/" it is 4. An offset of 0
  // is a root at the top and differs from nullopt, which means none was found.
  EXPECT_EQ(source_root("app/src/main/java/com/acme/Tool.java", none), 4u);
  EXPECT_EQ(source_root("src/main/kotlin/Tool.kt", none), 0u);
  EXPECT_EQ(source_root("x/src/jvmMain/kotlin/A.kt", none), 2u);
  Facts acme;
  acme.types.push_back(TypeFact{.name = "Tool", .scope = "com.acme"});
  // The scope of a nested type names its outer type, not a package. Its presence must not disturb
  // the match on com.acme.
  acme.types.push_back(TypeFact{.name = "In", .scope = "com.acme.Tool"});
  EXPECT_EQ(source_root("lib/com/acme/Tool.java", acme), 4u);
  // Once the package is known, the offset is that of the package folders: "src/test/java/" has 14
  // characters. The file name need not match a type.
  EXPECT_EQ(source_root("src/test/java/com/acme/ToolTest.java", acme), 14u);
  EXPECT_EQ(source_root("src/main2/java/com/acme/Foo.java", acme), 15u);
  EXPECT_EQ(source_root("Tool.java", none), std::nullopt);
  // The package has to start at a folder boundary, so "xcom/acme" is no match for com.acme.
  EXPECT_EQ(source_root("xcom/acme/Tool.java", acme), std::nullopt);
}

TEST(JavaFiles, AliasExpansionMatchesOwners) {
  std::vector<Call> calls = {{SharedText(), "repo", "save"}, {SharedText("C"), "repo", "load"}};
  expand_aliases(calls, {{"r@1", SharedText(), "repo"}, {"q@2", SharedText("C"), "repo"}});
  // New calls are appended and the old ones stay in place. Name and owner must both agree: the
  // call without an owner gets r@1 and the one of C gets q@2, which makes four. By name alone,
  // each call would take both aliases and there would be six.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], (Call{SharedText(), "r@1", "save"}));
  EXPECT_EQ(calls[3], (Call{SharedText("C"), "q@2", "load"}));
}

TEST(JavaFiles, ReadFileAnswersThroughTheLanguageTable) {
  const Facts f = code::read_file("src/main/java/a/A.java", "package a;\npublic class A { void f() {} }\n");
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(f.functions.size(), 1u);
}

TEST(JavaFiles, AnonymousClassMethodsAreNamedByTheirType) {
  // Its run is not the enclosing class's run.
  const Facts f = code::read_file("src/main/java/a/A.java",
                                  "package a;\npublic class A {\n  void start() {\n"
                                  "    new Thread(new Runnable() { public void run() {} }).start();\n"
                                  "    exec(() -> {});\n  }\n  void run() {}\n}\n");
  std::vector<std::string> names;
  for (const auto& fn : f.functions) names.push_back(fn.name);
  // The names follow source order. A lambda makes no type of its own, so it stays with A, while
  // the method in the anonymous class goes to Runnable.
  EXPECT_EQ(names, (std::vector<std::string>{"A::start", "Runnable::run", "A::(anonymous)", "A::run"}));
}

}  // namespace
}  // namespace cv::arch::java
