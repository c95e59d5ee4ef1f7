/*
 * Feeds Kotlin source text to read() and compares the Facts that come back, most of them flattened
 * to short strings by the wrappers below. The KotlinReader tests fix what is recorded for types,
 * members, uses, calls and imports. The KotlinRecovery tests deal with source that the grammar
 * misreads; some of them also call parse_with_recovery directly, which returns a text of the same
 * length, with parts blanked, and one or more trees. As lists are mostly compared whole, the order
 * of the entries and any repeat matter as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/kotlin/kotlin.h"
#include "../support/facts_text.h"

namespace cv::arch::kotlin {
namespace {

using V = std::vector<std::string>;
using testing::by_of;

// How to read the expected strings: a type is "package|name|kind|word|visibility", with
// "|abstract" added where it holds; a use is "name/place/owner"; a binding is
// "name:type/place/owner"; a call is "receiver.name/owner". An owner of "-" means that the code
// stands outside any type.
V types(const Facts& f) { return testing::types_text(f); }
V members(const std::vector<Member>& m) { return testing::members_text(m); }
V bindings(const Facts& f) { return testing::bindings_text(f); }
V calls(const Facts& f) { return testing::calls_text(f); }
V uses(const Facts& f) { return testing::uses_text(f); }
V reaches(const Facts& f) { return testing::reaches_text(f); }

// "name|implements" with "-" for none.
V supers(const TypeFact& t) {
  V out;
  // implements has three states: true for an interface, false for a supertype that is extended,
  // and none where the source alone cannot tell.
  for (const auto& s : t.supers)
    out.push_back(s.name + "|" + (s.implements ? (*s.implements ? "true" : "false") : "-"));
  return out;
}

// "by|import|name|line"
V through(const Facts& f) {
  V out;
  // The import is written as its index in f.imports, counted from 0, not as its line.
  for (const auto& t : f.through)
    out.push_back(by_of(t.by) + "|" + (t.import ? std::to_string(*t.import) : "-") + "|" + t.name + "|" +
                  std::to_string(t.line));
  return out;
}

// "name@start" of the declaration that begins at the first `needle`.
std::string at(const std::string& text, const std::string& name, const std::string& needle) {
  // Parameters and locals carry the byte offset of their function, so that equal names in two
  // functions stay apart. A needle that is missing gives npos and thus a name that matches
  // nothing: the test fails, but does not crash.
  return name + "@" + std::to_string(text.find(needle));
}

TEST(KotlinReader, EntryPackageAndImports) {
  EXPECT_EQ(read("A.kt", ""), Facts());
  // The script holds a class and a val and still gives empty Facts: the file name alone decides.
  EXPECT_EQ(read("app/build.gradle.kts", "package a\nclass A\nval x = 1\n"), Facts());
  // There are two package headers, and the second one wins. Its backticks are not part of the
  // name.
  const std::string text =
      "package x.y\n"
      "package a.`b`.c\n"
      "import a.b.C\n"
      "import a.b.C as D\n"
      "import a.b.*\n"
      "class K {\n"
      "  val d: D.Inner = make()\n"
      "}\n";
  const Facts f = read("A.kt", text);
  EXPECT_EQ(f.package, "a.b.c");
  ASSERT_EQ(f.imports.size(), 3u);
  // Each import holds its path, its line and pairs of the imported name and the local name.
  // Without an alias the two are equal; "as D" changes only the second.
  EXPECT_EQ(f.imports[0], (Import{"a.b.C", 3, {{"C", "C"}}, false}));
  EXPECT_EQ(f.imports[1], (Import{"a.b.C", 4, {{"C", "D"}}, false}));
  EXPECT_EQ(f.imports[2], (Import{"a.b.*", 5, {{"*", "*"}}, false}));
  EXPECT_EQ(types(f), V{"a.b.c|K|class|class|public"});
  // The alias qualifies the names it starts.
  EXPECT_EQ(bindings(f), V{"d:a.b.C.Inner/field/K"});
  EXPECT_FALSE(f.loose);
}

// The issue's fixture: a companion, a data class, a sealed interface, an
// extension function and a top-level val, each written on several lines.
TEST(KotlinReader, DeclarationsOfAFixture) {
  const std::string text =
      "package a.b\n"
      "\n"
      "class Outer(private val repo: Repo) : Base(1), Iface, Other by impl {\n"
      "  companion object {\n"
      "    fun make(n: Int, r: Repo) = Outer(r)\n"
      "  }\n"
      "  override val id: Id = Id()\n"
      "  protected fun helper() {}\n"
      "}\n"
      "\n"
      "data class Point(val x: Int, val y: Int, label: Label)\n"
      "\n"
      "sealed interface Shape : Named {\n"
      "  fun area(): Double\n"
      "  fun name(): String = \"shape\"\n"
      "  val sides: Int\n"
      "  val title: String get() = \"t\"\n"
      "}\n"
      "\n"
      "fun Point.shift(by: Offset): Point {\n"
      "  return Point(x + by.dx, y)\n"
      "}\n"
      "\n"
      "private val Point.norm: Int get() = x\n"
      "\n"
      "val origin = Point(0, 0, Label())\n";
  const Facts f = read("src/main/kotlin/a/b/Shapes.kt", text);
  // The companion is a type of its own, with the full name of Outer as its package, and is listed
  // right after its owner.
  EXPECT_EQ(types(f), (V{"a.b|Outer|class|class|public", "a.b.Outer|Companion|class|object|public",
                         "a.b|Point|class|data class|public", "a.b|Shape|interface|sealed interface|public|abstract"}));
  // Base(1) calls a constructor, so it is a class. "Other by impl" must be an interface, as Kotlin
  // delegates only to interfaces. Iface alone could be either for the reader, hence no answer.
  EXPECT_EQ(supers(f.types[0]), (V{"Base|false", "Iface|-", "Other|true"}));
  EXPECT_EQ(supers(f.types[3]), V{"Named|false"});
  // protected is recorded as internal. make is missing here because it belongs to the companion.
  EXPECT_EQ(members(f.types[0].members), (V{"repo:field:private", "id:field:public", "helper:method:internal"}));
  EXPECT_EQ(members(f.types[1].members), V{"make:method:public"});
  // label has neither val nor var, so it is a mere constructor parameter: no member of Point, but
  // a binding and a signature use further on.
  EXPECT_EQ(members(f.types[2].members), (V{"x:field:public", "y:field:public"}));
  // In an interface a member is abstract when it has neither a body nor a getter: area and sides
  // are, name and title are not.
  EXPECT_EQ(members(f.types[3].members),
            (V{"area:method:public:abstract", "name:method:public", "sides:field:public:abstract", "title:field:public"}));
  EXPECT_EQ(f.values, (std::set<std::string>{"a.b.Point"}));
  ASSERT_EQ(f.arities.size(), 5u);
  // The owner is the path inside the package. For shift, the receiver Point is the owner and is
  // not counted as a parameter, which leaves 1.
  EXPECT_EQ(f.arities[0], (Arity{"Outer.Companion", "make", 2, std::nullopt}));
  EXPECT_EQ(f.arities[4], (Arity{"Point", "shift", 1, std::nullopt}));
  // Each extension makes an addition to its receiver type, with its own span. Point's own members
  // in f.types stay as they were.
  ASSERT_EQ(f.additions.size(), 2u);
  EXPECT_EQ(f.additions[0].to, "Point");
  EXPECT_EQ(members(f.additions[0].members), V{"shift:method:public"});
  EXPECT_EQ(f.additions[0].span.line, 20u);
  EXPECT_EQ(f.additions[0].span.end_line, 22u);
  EXPECT_EQ(members(f.additions[1].members), V{"norm:field:private"});
  // origin alone makes the file loose. The two extensions do not, as they count as members of
  // Point.
  EXPECT_TRUE(f.loose);
  EXPECT_EQ(f.loose_names, V{"origin"});
  // Properties and constructor parameters are bound by their bare name, function parameters with
  // an offset. n is missing because Int is built in. id is bound as code, its initialiser being a
  // call of Id(), where a property set to null, such as cache in BodyWalk, is bound as field.
  EXPECT_EQ(bindings(f), (V{"repo:Repo/field/Outer", at(text, "r", "fun make") + ":Repo/signature/Outer.Companion",
                            "id:Id/code/Outer", "label:Label/signature/Point",
                            at(text, "by", "fun Point.shift") + ":Offset/signature/Point"}));
  EXPECT_EQ(f.functions.size(), 5u);
}

TEST(KotlinReader, KindsWordsAndVisibility) {
  const std::string text =
      "package lib.internal.util\n"
      "enum class Color : Named {\n"
      "  RED, GREEN\n"
      "}\n"
      "fun interface Action {\n"
      "  fun run()\n"
      "}\n"
      "abstract class A\n"
      "sealed class S\n"
      "open class O {\n"
      "  protected class P\n"
      "}\n"
      "private class Q\n"
      "annotation class Mark\n"
      "value class Id(val v: Long)\n"
      "interface I : J\n"
      "object Single\n";
  const Facts f = read("A.kt", text);
  // A package with the part "internal" turns public types into hidden ones. A narrower visibility
  // stays: Q remains private, and the protected P is internal as elsewhere. Interfaces and sealed
  // classes are abstract without the word being written.
  EXPECT_EQ(types(f), (V{"lib.internal.util|Color|enum|enum class|hidden",
                         "lib.internal.util|Action|interface|fun interface|hidden|abstract",
                         "lib.internal.util|A|class|class|hidden|abstract", "lib.internal.util|S|class|sealed class|hidden|abstract",
                         "lib.internal.util|O|class|class|hidden", "lib.internal.util.O|P|class|class|internal",
                         "lib.internal.util|Q|class|class|private", "lib.internal.util|Mark|class|annotation class|hidden",
                         "lib.internal.util|Id|class|value class|hidden", "lib.internal.util|I|interface|interface|hidden|abstract",
                         "lib.internal.util|Single|class|object|hidden"}));
  // An enum cannot extend a class in Kotlin, so its supertype must be an interface even without
  // "by".
  EXPECT_EQ(supers(f.types[0]), V{"Named|true"});
  // The entries of an enum count as its public fields. Their visibility does not follow the
  // package: the type is hidden, the members stay public.
  EXPECT_EQ(members(f.types[0].members), (V{"RED:field:public", "GREEN:field:public"}));
  // An interface extends another one, so implements is false although J is an interface too.
  EXPECT_EQ(supers(f.types[9]), V{"J|false"});
  EXPECT_EQ(f.values, (std::set<std::string>{"lib.internal.util.Id"}));
  EXPECT_FALSE(f.loose);
}

TEST(KotlinReader, TopLevelMembers) {
  struct Case {
    const char* text;
    bool loose;
    V loose_names;
    std::size_t additions;
  };
  // An extension is added to its receiver only if that can be a type of the repository. String is
  // built in and T is the function's own type parameter, so both functions are loose names
  // instead. A bare statement such as println(1) makes the file loose without giving it a name,
  // and a destructuring gives one name per variable.
  const Case cases[] = {
      {"fun String.shout() = 1\n", true, {"shout"}, 0},
      {"fun <T> T.f() = 1\n", true, {"f"}, 0},
      {"val x = 1\n", true, {"x"}, 0},
      {"println(1)\n", true, {}, 0},
      {"fun Foo.bar() {}\n", false, {}, 1},
      {"val (a, b) = pair\n", true, {"a", "b"}, 0},
      {"package p\nimport q.R\nclass A\nobject B\n", false, {}, 0},
  };
  for (const auto& c : cases) {
    const Facts f = read("A.kt", c.text);
    EXPECT_EQ(f.loose, c.loose) << c.text;
    EXPECT_EQ(f.loose_names, c.loose_names) << c.text;
    EXPECT_EQ(f.additions.size(), c.additions) << c.text;
  }
  // The rule for protected holds for extensions as well, and the arity is filed under the receiver
  // Foo.
  const Facts p = read("A.kt", "protected fun Foo.bar(x: Int) {}\n");
  ASSERT_EQ(p.additions.size(), 1u);
  EXPECT_EQ(members(p.additions[0].members), V{"bar:method:internal"});
  EXPECT_EQ(p.arities, (std::vector<Arity>{{"Foo", "bar", 1, std::nullopt}}));
}

TEST(KotlinReader, ClassBodiesAndNesting) {
  const std::string text =
      "class A : I by impl {\n"
      "  fun extra() {}\n"
      "}\n"
      "class B {\n"
      "  val (a, b) = pair\n"
      "  fun f() {\n"
      "    class Local {\n"
      "      fun g() = Helper()\n"
      "    }\n"
      "  }\n"
      "}\n";
  const Facts f = read("A.kt", text);
  // Local is declared inside a function and is no type of the file. What its code uses is charged
  // to B, the nearest type that is listed.
  EXPECT_EQ(types(f), (V{"|A|class|class|public", "|B|class|class|public"}));
  EXPECT_EQ(members(f.types[0].members), V{"extra:method:public"});
  // Each name of a destructuring is a field of its own.
  EXPECT_EQ(members(f.types[1].members), (V{"a:field:public", "b:field:public", "f:method:public"}));
  EXPECT_EQ(uses(f), V{"Helper/construct/B"});
  // The parser takes a body behind "by impl" for a lambda, and a companion
  // in it for an expression: the companion is a type all the same.
  const Facts c = read("A.kt", "class A : I by impl {\n  companion object {\n    fun make() = 1\n  }\n  fun extra() {}\n}\n");
  EXPECT_EQ(types(c), (V{"|A|class|class|public", "A|Companion|class|object|public"}));
  ASSERT_EQ(c.types.size(), 2u);
  // make must not slip into A when the misread companion is put right.
  EXPECT_EQ(members(c.types[0].members), V{"extra:method:public"});
  EXPECT_EQ(members(c.types[1].members), V{"make:method:public"});
  std::string nested;
  // Nesting of types is followed only 40 deep: 41 classes give 40 types. The code inside the last
  // one is still walked, so the use of Deep is there.
  for (int i = 0; i < 41; ++i) nested += "class N" + std::to_string(i) + " {\n";
  nested += "  val x = Deep()\n";
  for (int i = 0; i < 41; ++i) nested += "}\n";
  const Facts n = read("A.kt", nested);
  EXPECT_EQ(n.types.size(), 40u);
  EXPECT_EQ(uses(n).size(), 1u);
}

TEST(KotlinReader, BodyWalk) {
  const std::string text =
      "class Svc<T>(val repo: Repo) {\n"
      "  var cache: Cache? = null\n"
      "  fun run(xs: List<String>, e: Map.Entry<String, Foo>, t: T, ti: T.Inner) {\n"
      "    val x = Foo()\n"
      "    foo()\n"
      "    FOO.bar()\n"
      "    repo.save(x)\n"
      "    this.items.add(x)\n"
      "    lib.core.Util.parse(s)\n"
      "    Color.RED\n"
      "    Outer.Inner.make()\n"
      "    load().items\n"
      "    this.name\n"
      "    xs.forEach { it -> it.touch() }\n"
      "    try {\n"
      "      x.go()\n"
      "    } catch (err: IOException) {\n"
      "    }\n"
      "    // Comment.Ignored()\n"
      "    cache = other\n"
      "    cache += other\n"
      "  }\n"
      "}\n";
  const Facts f = read("A.kt", text);
  // The needle starts with the two blanks of the indent; adding 2 moves the offset to the word
  // "fun", where the declaration begins.
  const std::string run = std::to_string(text.find("  fun run") + 2);
  // Built-in types and the type parameter T, with T.Inner, leave no trace. Foo is there twice,
  // once as a type argument in the signature and once constructed. A qualified type that is called
  // through is a construct, one that is only read, such as Color.RED, is code. FOO in capitals is
  // taken for a value, and the comment is not read.
  EXPECT_EQ(uses(f), (V{"Repo/field/Svc", "Cache/field/Svc", "Map.Entry/signature/Svc", "Foo/signature/Svc",
                        "Foo/construct/Svc", "lib.core.Util/construct/Svc", "Color/code/Svc", "Outer.Inner/construct/Svc",
                        "IOException/code/Svc"}));
  // xs, t and ti have no binding, since their types are built in or a type parameter. For x the
  // type comes from the initialiser Foo().
  EXPECT_EQ(bindings(f), (V{"repo:Repo/field/Svc", "cache:Cache/field/Svc", "e@" + run + ":Map.Entry/signature/Svc",
                            "x@" + run + ":Foo/code/Svc", "err@" + run + ":IOException/code/Svc"}));
  // A leading "this." is dropped, so this.items.add(x) is items.add. Parameters and locals carry
  // the offset of run, the implicit "it" included, while properties are bare. Calls on a type
  // name, such as Outer.Inner.make(), are in the uses instead.
  EXPECT_EQ(calls(f), (V{"FOO.bar/Svc", "repo.save/Svc", "items.add/Svc", "xs@" + run + ".forEach/Svc",
                         "it@" + run + ".touch/Svc", "x@" + run + ".go/Svc"}));
  // These are the names behind a dot, whether called or only read, and repeats stay. In a chain
  // the outer name comes first: this.items.add(x) gives add, then items.
  EXPECT_EQ(reaches(f), (V{"bar", "save", "add", "items", "parse", "RED", "make", "items", "name", "forEach", "touch",
                           "go"}));
}

TEST(KotlinReader, AssignmentsAliasProperties) {
  // A property set from another name is called on through that name too;
  // a compound assignment is no alias.
  const std::string text =
      "class S {\n"
      "  var repo: Repo? = null\n"
      "  fun a() {\n"
      "    repo = backup\n"
      "    count += other\n"
      "  }\n"
      "  fun b() {\n"
      "    repo.save()\n"
      "    count.inc()\n"
      "  }\n"
      "}\n";
  // The call through the other name comes after the direct ones. The assignment stands in a() and
  // the call in b(), so aliases of properties work across the whole class. There is no other.inc,
  // as "+=" does not rename anything.
  EXPECT_EQ(calls(read("A.kt", text)), (V{"repo.save/S", "count.inc/S", "backup.save/S"}));
}

TEST(KotlinReader, ThroughImports) {
  const std::string text =
      "import a.*\n"
      "import b.*\n"
      "import c.X\n"
      "import d.X\n"
      "fun f() {\n"
      "  MAX\n"
      "  max\n"
      "  max()\n"
      "  X\n"
      "  MAX\n"
      "}\n";
  const Facts f = read("A.kt", text);
  EXPECT_EQ(through(f), (V{"-|0|MAX|6", "-|1|MAX|6", "-|0|max|8", "-|1|max|8", "-|2|X|9"}));
}

TEST(KotlinReader, MaskedAnnotationsAreUses) {
  // The grammar reads "@A(1) fun f()" as an expression: the annotation is
  // blanked, the declaration read, and the annotation still counts, at its
  // own line, without a use-site target.
  const std::string text =
      "package p\n"
      "@Outer.Inner(1) fun top() {}\n"
      "@field:Marker(2) val w = 1\n"
      "class A {\n"
      "  @Outer.Inner(2)\n"
      "  fun m() {}\n"
      "}\n";
  const auto r = parse_with_recovery(text);
  ASSERT_TRUE(r);
  // Equal length keeps byte offsets in the blanked text valid for the source, and equal line
  // breaks do the same for line numbers. Blanking must therefore overwrite and never cut.
  ASSERT_EQ(r->text.size(), text.size());
  EXPECT_EQ(std::count(r->text.begin(), r->text.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
  // The first "@" left over is that of @field: the annotation before the function is blanked, the
  // one on the property is not. Both count as uses below.
  EXPECT_EQ(r->text.find('@'), text.find("@field"));
  const Facts f = read("A.kt", text);
  EXPECT_EQ(f.loose_names, (V{"top", "w"}));
  ASSERT_GE(f.uses.size(), 2u);
  // The first two annotations stand on top-level declarations and have no owner; the third is on a
  // method of A. "field:" is not part of the name Marker.
  EXPECT_EQ(uses(f), (V{"Outer.Inner/code/-", "Marker/code/-", "Outer.Inner/code/A"}));
  EXPECT_EQ(f.uses[0].line, 2u);
  EXPECT_EQ(f.uses[1].line, 3u);
}

TEST(KotlinRecovery, BlankingRules) {
  struct Case {
    std::string text;
    std::string blanked;  // what must become spaces
    bool expect;
  };
  // Each text ends in an unmatched brace, so its plain parse has an error. "context(...)" is
  // blanked only as a word of its own: not behind a dot as a member call, and not as the tail of
  // mycontext. Its end is found by matching brackets, so the inner (b) does not close it early.
  const Case cases[] = {
      {"class A {\n  val s = $$\"x $$y\"\n}\n}\n", "$$", true},
      {"context(Logger) fun f() {}\n}\n", "context(Logger)", true},
      {"foo.context(x) fun f() {}\n}\n", "context(x)", false},
      {"mycontext(x) fun f() {}\n}\n", "context(x)", false},
      {"context(a, (b)) val x = 1\n}\n", "context(a, (b))", true},
  };
  for (const auto& c : cases) {
    const auto r = parse_with_recovery(c.text);
    ASSERT_TRUE(r) << c.text;
    ASSERT_EQ(r->text.size(), c.text.size());
    // This finds the first occurrence: in the first case the "$$" before the opening quote, not
    // the one inside the string.
    const auto at = c.text.find(c.blanked);
    EXPECT_EQ(r->text.substr(at, c.blanked.size()) == std::string(c.blanked.size(), ' '), c.expect) << c.text;
  }
}

TEST(KotlinRecovery, ChunksKeepErrorsApart) {
  const std::string text =
      "import a.B\n"
      "import a.C\n"
      "@Ann\n"
      "class Broken {\n"
      "  fun f( {\n"
      "}\n"
      "// comment\n"
      "class Fine {\n"
      "  fun g() {}\n"
      "}\n";
  const auto r = parse_with_recovery(text);
  ASSERT_TRUE(r);
  // The file is cut where text starts at column 0 and each chunk is parsed alone, so the unclosed
  // "fun f( {" of Broken cannot swallow what comes after it.
  EXPECT_EQ(r->trees.size(), 4u);
  // Nothing after the first line stands at column 0: one tree.
  const auto indented = parse_with_recovery("class A {\n  fun f( {\n  }\n");
  ASSERT_TRUE(indented);
  EXPECT_EQ(indented->trees.size(), 1u);
  const Facts f = read("A.kt", text);
  ASSERT_EQ(f.imports.size(), 2u);
  // Only the last type is looked at. What becomes of Broken is left open here; Fine must come
  // through with its member.
  ASSERT_FALSE(f.types.empty());
  EXPECT_EQ(f.types.back().name, "Fine");
  EXPECT_EQ(f.types.back().members.size(), 1u);
}

V function_names(const Facts& f) {
  V out;
  // Lambdas are recorded as functions too, named "(anonymous)", with the owner in front when there
  // is one. test_class puts one into each function, so they are filtered out to keep the expected
  // lists short.
  for (const auto& fn : f.functions)
    if (fn.name != "(anonymous)" && !fn.name.ends_with("::(anonymous)")) out.push_back(fn.name);
  return out;
}

// A class of `n` test functions, one of which holds `line`.
std::string test_class(int n, const std::string& line) {
  std::string t = "package p\n\nclass CacheTest {\n  private lateinit var cache: Cache\n\n";
  // The line goes into function n / 2, case4 for n = 8, so that the class has members both before
  // and after the damage. The loss of either half then shows in the function list.
  for (int i = 0; i < n; ++i) {
    t += "  @Test fun case" + std::to_string(i) + "() {\n    val sizes = listOf(1, 2).map { it * " + std::to_string(i) +
         " }\n";
    if (i == n / 2) t += "    " + line + "\n";
    t += "    assertEquals(2, sizes.size)\n  }\n\n";
  }
  return t + "}\n";
}

// Lines that the grammar misreads so that the whole class around them is lost
// (or, past a few members, lost only in a larger file): each class keeps its
// name, its members and its functions' owner.
TEST(KotlinRecovery, MisreadLinesKeepTheirClass) {
  // functions holds the expected names in source order, each as "Owner::name", without the
  // lambdas.
  struct Case {
    std::string text;
    V types;
    V functions;
  };
  // Here "set" is a property, a method, the target of an assignment and the left side of an infix
  // call. After a property Kotlin also reads it as the start of a setter, which makes it
  // ambiguous. The package has the part "internal", so the type is expected as hidden.
  const std::string settings =
      "package okhttp3.internal.http2\n"
      "\n"
      "class Settings {\n"
      "  private var set: Int = 0\n"
      "  private val values = IntArray(10)\n"
      "\n"
      "  operator fun set(id: Int, value: Int): Settings {\n"
      "    val bit = 1 shl id\n"
      "    set = set or bit\n"
      "    values[id] = value\n"
      "    return this\n"
      "  }\n"
      "\n"
      "  operator fun get(id: Int): Int = values[id]\n"
      "\n"
      "  fun merge(other: Settings) {\n"
      "    val id = other.size\n"
      "    set(id, other[id])\n"
      "  }\n"
      "\n"
      "  fun isSet(id: Int): Boolean {\n"
      "    val bit = 1 shl id\n"
      "    return set and bit != 0\n"
      "  }\n"
      "}\n";
  V eight;
  for (int i = 0; i < 8; ++i) eight.push_back("CacheTest::case" + std::to_string(i));
  // The check after the loop picks the Length case by its index, 4. New cases belong behind it, or
  // that index has to change with them.
  const Case cases[] = {
      {settings, V{"okhttp3.internal.http2|Settings|class|class|hidden"},
       V{"Settings::set", "Settings::get", "Settings::merge", "Settings::isSet"}},
      // Soft keywords as names: "dynamic" is read as the type keyword, a
      // modifier word at the start of a statement as a modifier.
      {test_class(8, "val dynamic = cache.get(\"k\") ?: return"), V{"p|CacheTest|class|class|public"}, eight},
      {test_class(8, "open = sizes.isEmpty()"), V{"p|CacheTest|class|class|public"}, eight},
      // The same name in every member: each error hides the next from the
      // tree, past the passes the recovery makes.
      {"package p\nclass ProcessorTest {\n" + [] {
         // Each of the six functions names the variable three times: where it is declared, as an
         // argument and as a receiver.
         std::string t;
         for (int i = 0; i < 6; ++i)
           t += "  fun test" + std::to_string(i) + "() {\n    val dynamic = Processor(" + std::to_string(i) +
                ").toDynamic()\n    run(listOf(dynamic))\n    check(dynamic.kind)\n  }\n";
         return t;
       }() + "}\n",
       V{"p|ProcessorTest|class|class|public"},
       V{"ProcessorTest::test0", "ProcessorTest::test1", "ProcessorTest::test2", "ProcessorTest::test3",
         "ProcessorTest::test4", "ProcessorTest::test5"}},
      {"package p\nclass Length {\n  fun from(dynamic: Dynamic): Length? {\n    return when (dynamic.type) {\n"
       "      Type.Number -> Length(dynamic.asDouble())\n      else -> null\n    }\n  }\n  fun zero() = Length(0.0)\n}\n",
       V{"p|Length|class|class|public"}, V{"Length::from", "Length::zero"}},
      // A trailing comma in type arguments, one per line, in a class of a
      // few members: the whole file was lost.
      {std::string(
      "package com.acme.image\n"
      "\n"
      "class ImageView(\n"
      "    context: Context,\n"
      "    private val builder: ControllerBuilder<*, *, *, *>,\n"
      ") : DraweeView(context) {\n"
      "\n"
      "  private fun updateFromRequest(resize: Boolean) {\n"
      "    val source = this.source ?: return\n"
      "    if (source.cacheControl == CacheControl.RELOAD) {\n"
      "      Pipeline.get().evict(source.uri)\n"
      "    }\n"
      "\n"
      "    @Suppress(\"UNCHECKED_CAST\") // the builder uses raw generics\n"
      "    val typed =\n"
      "        builder\n"
      "            as\n"
      "            ControllerBuilder<\n"
      "                *,\n"
      "                ImageRequest,\n"
      "                CloseableReference<CloseableImage>,\n"
      "                ImageInfo,\n"
      "            >\n"
      "\n"
      "    typed.reset()\n"
      "    if (resize) {\n"
      "      typed.setResize(true)\n"
      "    }\n"
      "    controller = typed.build()\n"
      "  }\n"
      "\n"
      "  override fun onSizeChanged(w: Int, h: Int, oldw: Int, oldh: Int) {\n"
      "    super.onSizeChanged(w, h, oldw, oldh)\n"
      "    if (w > 0 && h > 0) {\n"
      "      updateFromRequest(true)\n"
      "    }\n"
      "  }\n"
      "\n"
      "  fun setSource(uri: String?) {\n"
      "    if (uri == null) {\n"
      "      Log.w(context as Context, \"ImageView: source \\\"$uri\\\" is empty\")\n"
      "      return\n"
      "    }\n"
      "    source = ImageSource(uri)\n"
      "  }\n"
      "}\n"),
       V{"com.acme.image|ImageView|class|class|public"},
       V{"ImageView::updateFromRequest", "ImageView::onSizeChanged", "ImageView::setSource"}},
      // A function named "suspend", declared and called with a trailing
      // lambda, where the grammar wants the modifier.
      {"package p\n\nclass Values {\n    fun first() = 1\n\n"
       "    fun <R> suspend(block: suspend () -> R): suspend () -> R = block\n\n"
       "    fun run() {\n        val bad = suspend {\n            first()\n        }\n    }\n}\n",
       V{"p|Values|class|class|public"}, V{"Values::first", "Values::suspend", "Values::run"}},
      // Empty array literals as defaults of an annotation's parameters.
      {"package p\n\nannotation class Info(\n    @get:JvmName(\"k\")\n    val kind: Int = 1,\n"
       "    @get:JvmName(\"v\")\n    val version: IntArray = [],\n    @get:JvmName(\"n\")\n"
       "    val names: Array<String> = [ ],\n    val extra: String = \"\"\n)\n\nfun after() = 0\n",
       V{"p|Info|class|annotation class|public"}, V{"after"}},
      // An annotation on a literal, then calls with type arguments: the
      // grammar's guesses for both together run out before the class ends.
      {"package p\n\nclass SortTest {\n    @Test\n    fun `keeps the limit`() {\n"
       "        val limit = @Suppress(\"MagicNumber\") 10\n    }\n\n    @Test\n    fun mixed() {\n"
       "        assertEquals(listOf<Any?>(1, \"a\", 'c', 2.0, null), z)\n    }\n\n    @Test\n    fun ordered() {\n"
       "        assertEquals(listOf<() -> Unit>(), z)\n"
       "        assertEquals(listOf(x, y).sortedWith(compareBy<Item> { it.a }.thenBy { it.b }), z)\n"
       "        assertEquals(listOf(mapOf<String, List<Int>>(\"a\" to listOf(1))), z)\n    }\n}\n",
       V{"p|SortTest|class|class|public"},
       V{"SortTest::keeps the limit", "SortTest::mixed", "SortTest::ordered"}},
      // Anonymous functions without parameter types, one with an expression
      // body, as arguments of the super-constructor call.
      {"package p\n\nclass Unused(val strict: Boolean = false) : Checker(\n"
       "    check = fun(e, i): Boolean =\n        e is Unused && i.strict,\n"
       "    other = fun(a, b): Boolean {\n        return a == b\n    }\n) {\n    fun visit() = 1\n}\n",
       V{"p|Unused|class|class|public"}, V{"Unused::visit"}},
  };
  for (const auto& c : cases) {
    const Facts f = read("A.kt", c.text);
    EXPECT_EQ(types(f), c.types) << c.text;
    EXPECT_EQ(function_names(f), c.functions) << c.text;
  }
  // The members of the misread class are all there.
  const Facts f = read("Settings.kt", settings);
  // The property and the method named set must both be there, in source order: neither may replace
  // the other.
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(members(f.types[0].members), (V{"set:field:private", "values:field:private", "set:method:public",
                                            "get:method:public", "merge:method:public", "isSet:method:public"}));
  // Names are read from the source: a respelled "dynamic" keeps its spelling.
  const Facts g = read("A.kt", cases[4].text);
  // The binding is looked up by its type, so a wrong name gives a clear failure in the last check
  // and not a missing entry. "dynamic" is a parameter of from, hence the "@" and offset behind it.
  const auto b = std::find_if(g.bindings.begin(), g.bindings.end(), [](const Binding& x) { return x.type_name == "Dynamic"; });
  ASSERT_NE(b, g.bindings.end());
  EXPECT_TRUE(b->name.starts_with("dynamic@")) << b->name;
}

// Statements and members that the grammar cannot read as written: after the
// recovery no error is left in the trees (an error left can take the whole
// class with it once the file is large), and the class keeps its functions.
TEST(KotlinRecovery, StatementsTheGrammarMisreads) {
  // Each shape is the text of one or more members; the loop wraps it into a class of its own, so
  // one misread cannot hide another.
  const std::string shapes[] = {
      // A second catch on a line of its own.
      "  fun load() {\n    try {\n      cache.load()\n    }\n    catch (e: IOException) {\n      log.warn(e)\n    }\n"
      "    catch (e: IllegalStateException) {\n      log.error(e)\n    }\n  }\n",
      // Anonymous functions whose parameters have no types.
      "  fun visit(): Visitor {\n    return visitor(fun(entry, index): Boolean {\n      return entry.size > index\n    })\n  }\n",
      "  fun visit(): Visitor {\n    return visitor(fun(expression) {\n      check(expression.kind)\n    })\n  }\n",
      // Names that begin with a keyword the line-break scanner looks for.
      "  fun count(data: List<Entry>) {\n    val set3: MutableSet<Entry> = setOf(*data.toTypedArray())\n"
      "    set3 -= arrayOf(data[1])\n    in_flight = set3.size\n  }\n",
      // An accessor after a ";" on its property's line.
      "  var doc: String? = null; private set\n  fun visit() { doc = \"\" }\n",
      // A local named "constructor" at the start of a line.
      "  fun find(): Ctor? {\n    val constructor = lookup()\n    constructor ?: return null\n    return constructor\n  }\n",
  };
  for (const auto& shape : shapes) {
    // close() comes after the shape. If the misread lines end the class too early or swallow what
    // follows, this function loses its owner or is not found.
    const std::string text = "package p\n\nclass Loader {\n" + shape + "\n  fun close() {}\n}\n";
    const auto r = parse_with_recovery(text);
    ASSERT_TRUE(r);
    // ts_node_has_error is true for a node if there is an error anywhere below it, so asking the
    // root covers the whole tree. There may be several trees, and each must be free of errors.
    for (const auto& t : r->trees) EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(t.get()))) << text;
    const Facts f = read("Loader.kt", text);
    EXPECT_EQ(types(f), V{"p|Loader|class|class|public"}) << text;
    const V names = function_names(f);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "Loader::close") != names.end()) << text;
    // A parameter is no type.
    for (const auto& u : f.uses) EXPECT_NE(u.name, "expression") << text;
  }
}

// The constructor of a class written below its name, with its modifiers on
// lines of their own (a long header as formatters write it): the class keeps
// its body, and the constructor's annotations count as uses.
TEST(KotlinRecovery, ConstructorsBelowTheClassName) {
  // The three classes differ in what follows the name: an annotation and a modifier on two lines,
  // a modifier alone, and a constructor without a body behind it. Two of them are nested, so the
  // recovery has to work on indented lines as well.
  const std::string text =
      "package com.acme.views\n"
      "\n"
      "@OptIn(Experimental::class)\n"
      "public class ImageManager\n"
      "@Inject\n"
      "public constructor(\n"
      "    private val builder: Builder? = null,\n"
      ") : BaseManager<ImageView>() {\n"
      "  override fun getName(): String = NAME\n"
      "\n"
      "  class Config\n"
      "  internal constructor(val minIndex: Int) {\n"
      "    companion object {\n"
      "      @JvmStatic fun from(map: Map<String, Int>): Config = Config(map.size)\n"
      "    }\n"
      "  }\n"
      "\n"
      "  class Entry\n"
      "  @Inject\n"
      "  internal constructor(\n"
      "      val key: String,\n"
      "  )\n"
      "}\n"
      "\n"
      "internal class Surface\n"
      "@VisibleForTesting\n"
      "internal constructor(\n"
      "    @get:JvmName(\"handler\") internal val handler: Handler,\n"
      ") {\n"
      "  fun start() {}\n"
      "}\n";
  const Facts f = read("ImageManager.kt", text);
  EXPECT_EQ(types(f), (V{"com.acme.views|ImageManager|class|class|public",
                         "com.acme.views.ImageManager|Config|class|class|public",
                         "com.acme.views.ImageManager.Config|Companion|class|object|public",
                         "com.acme.views.ImageManager|Entry|class|class|public",
                         "com.acme.views|Surface|class|class|internal"}));
  // A function of a companion is named after the class around it, Config::from, not after
  // Companion as the type list might suggest.
  EXPECT_EQ(function_names(f), (V{"ImageManager::getName", "Config::from", "Surface::start"}));
  // The private val in the constructor is a field of the class. The nested types are not members.
  EXPECT_EQ(members(f.types[0].members), (V{"builder:field:private", "getName:method:public"}));
  EXPECT_EQ(members(f.types[4].members), (V{"handler:field:internal", "start:method:public"}));
  // Every line is the source's.
  V lines;
  // Index 2, the companion, is left out: these lines are about constructor parameters and the
  // members below them.
  for (const auto* t : {&f.types[0], &f.types[1], &f.types[3]})
    for (const auto& m : t->members) lines.push_back(m.name + "@" + std::to_string(m.line));
  EXPECT_EQ(lines, (V{"builder@7", "getName@9", "minIndex@12", "key@21"}));
  EXPECT_EQ(f.types[1].span.line, 11u);
  V annotations;
  // Only the annotations that stand before a constructor are kept here; OptIn, JvmStatic and the
  // others would blur the list.
  for (const auto& u : f.uses)
    if (u.name == "Inject" || u.name == "VisibleForTesting")
      annotations.push_back(u.name + "/" + by_of(u.by) + "@" + std::to_string(u.line));
  EXPECT_EQ(annotations, (V{"Inject/ImageManager@5", "Inject/ImageManager.Entry@19", "VisibleForTesting/Surface@26"}));
}

// A primary constructor whose parameters open on the line below the name, and
// one whose modifiers include "actual".
TEST(KotlinRecovery, ConstructorsOfOtherShapes) {
  const std::string text =
      "package p\n"
      "\n"
      "abstract class Descriptor\n"
      "(\n"
      "        val project: Project?,\n"
      "        private val name: String\n"
      ") : Base(name) {\n"
      "    fun configure() {}\n"
      "}\n"
      "\n"
      "internal actual class SafeContinuation<in T>\n"
      "internal actual constructor(\n"
      "    private val delegate: Continuation<T>,\n"
      ") : Continuation<T> {\n"
      "    actual fun resume() {}\n"
      "}\n";
  const Facts f = read("A.kt", text);
  // "actual" changes nothing in the result: the class stays internal, and its constructor is read
  // like any other.
  EXPECT_EQ(types(f), (V{"p|Descriptor|class|class|public|abstract", "p|SafeContinuation|class|class|internal"}));
  EXPECT_EQ(function_names(f), (V{"Descriptor::configure", "SafeContinuation::resume"}));
  ASSERT_EQ(f.types.size(), 2u);
  V lines;
  for (const auto& t : f.types)
    for (const auto& m : t.members) lines.push_back(m.name + "@" + std::to_string(m.line));
  // Both parameters of the bracket that opens below the name are fields at their own lines, which
  // shows that the header was joined without moving a line.
  EXPECT_EQ(lines, (V{"project@5", "name@6", "configure@8", "delegate@13", "resume@15"}));
}

// A header continued at column 0 ("abstract class D<" ... ">(...) :") is not
// cut into chunks when the file has errors elsewhere.
TEST(KotlinRecovery, ChunksDoNotCutAHeader) {
  // Two lines must not be taken for the start of a chunk although they stand at column 0:
  // ">(protected val ...", which continues the header, and "usage:" inside the raw string. The
  // broken function at the end supplies the error that brings the recovery into play.
  const std::string text =
      "package p\n"
      "\n"
      "public abstract class Delegate<\n"
      "    T : View,\n"
      "    U : Manager<T, out Node>,\n"
      ">(protected val manager: U) :\n"
      "    Base<T> {\n"
      "  public override fun setProperty(view: T, name: String) {}\n"
      "}\n"
      "\n"
      "val help = \"\"\"\n"
      "usage: tool [options]\n"
      "\"\"\"\n"
      "\n"
      "fun broken( {\n";
  const Facts f = read("Delegate.kt", text);
  ASSERT_FALSE(f.types.empty());
  // Only the first type and the first function are checked, which leaves open what the broken end
  // of the file gives.
  EXPECT_EQ(types(f)[0], "p|Delegate|class|class|public|abstract");
  EXPECT_EQ(members(f.types[0].members), (V{"manager:field:internal", "setProperty:method:public"}));
  EXPECT_EQ(function_names(f)[0], "Delegate::setProperty");
  // A cut inside the raw string would turn its text into code; help stays the one loose name.
  EXPECT_EQ(f.loose_names, (V{"help"}));
}

// The grammar cannot read a class body written on one line whose last
// member does not end in a block: the members are lost.
TEST(KotlinReader, OneLineBodiesKeepTheirMembers) {
  struct Case {
    const char* one_line;
    const char* lines;
    const char* type;
    const char* member;
  };
  // Each case gives the same declaration on one line and on several, and both must read alike. The
  // last one has braces inside a string: they must not be taken for the end of the class body.
  const Case cases[] = {
      {"class A { val x = 1 }\n", "class A {\n  val x = 1\n}\n", "|A|class|class|public", "x:field:public"},
      {"interface I { fun f() }\n", "interface I {\n  fun f()\n}\n", "|I|interface|interface|public|abstract",
       "f:method:public:abstract"},
      {"object O { val y = 2 }\n", "object O {\n  val y = 2\n}\n", "|O|class|object|public", "y:field:public"},
      {"class S { val s = \"} {\" }\n", "class S {\n  val s = \"} {\"\n}\n", "|S|class|class|public", "s:field:public"},
  };
  for (const auto& c : cases) {
    const Facts one_line = read("A.kt", c.one_line);
    ASSERT_EQ(types(one_line), V{c.type}) << c.one_line;
    EXPECT_EQ(members(one_line.types[0].members), V{c.member}) << c.one_line;
    const Facts kept = read("A.kt", c.lines);
    ASSERT_EQ(types(kept), V{c.type}) << c.lines;
    EXPECT_EQ(members(kept.types[0].members), V{c.member}) << c.lines;
  }
}

// An annotation with arguments, then a modifier, then "annotation class" on
// one line; a class named in backticks, its functions and a secondary
// constructor named by the type as the type is named.
TEST(KotlinReader, AnnotationClassesAndNamesOfFunctions) {
  // The three heads are one annotation, two annotations, and a line break between annotation and
  // modifier.
  for (const char* head : {"@Target(FUNCTION) public annotation class FromJson\n",
                           "@Retention(RUNTIME) @Target(FUNCTION) public annotation class FromJson\n",
                           "@Target(FUNCTION)\npublic annotation class FromJson\n"}) {
    const Facts f = read("FromJson.kt", std::string("package p\n\n") + head + "class After\n");
    EXPECT_EQ(types(f), (V{"p|FromJson|class|annotation class|public", "p|After|class|class|public"})) << head;
    // An annotation misread as an expression would leave a statement at the top level, and that
    // makes a file loose, as println(1) does in TopLevelMembers.
    EXPECT_FALSE(f.loose) << head;
  }
  const Facts f = read("Tick.kt",
                       "package p\n\nclass `-Tick`(val x: Int) {\n  fun beginArray(): Int = x\n"
                       "  constructor(a: String) : this(a.length) {\n    println(a)\n  }\n}\n"
                       "class Plain {\n  constructor(a: Int) {}\n  val l = { 1 }\n}\n");
  EXPECT_EQ(types(f), (V{"p|-Tick|class|class|public", "p|Plain|class|class|public"}));
  V names;
  // fn.start is a line here, unlike the byte offset behind the "@" of a binding.
  for (const auto& fn : f.functions) names.push_back(fn.name + "@" + std::to_string(fn.start));
  // A secondary constructor is named by its type twice, Plain::Plain, and the lambda in the
  // property is an anonymous function of the class. The primary constructor is not in the list.
  EXPECT_EQ(names, (V{"-Tick::beginArray@4", "-Tick::-Tick@5", "Plain::Plain@10", "Plain::(anonymous)@11"}));
}

// A name in backticks is the text between them as written: blanks around
// operators and commas, brackets, in a type's name and a function's alike.
TEST(KotlinReader, BacktickedNamesKeepTheirText) {
  const Facts f = read("OddTest.kt",
                       "package p\n\nclass `Odd name` {\n  @Test fun `a - b, c + d`() {}\n"
                       "  fun `handles (x) <y> , z`(): Int = 1\n  fun plain() {}\n}\n");
  EXPECT_EQ(types(f), (V{"p|Odd name|class|class|public"}));
  V names;
  for (const auto& fn : f.functions) names.push_back(fn.name);
  // Neither the comma nor the brackets split or shorten a name, and the blank before the comma in
  // "<y> , z" stays. The "::" is put in front of the untouched text.
  EXPECT_EQ(names, (V{"Odd name::a - b, c + d", "Odd name::handles (x) <y> , z", "Odd name::plain"}));
  EXPECT_EQ(members(f.types[0].members),
            (V{"a - b, c + d:method:public", "handles (x) <y> , z:method:public", "plain:method:public"}));
}

TEST(KotlinReader, DeepNestingAndDamage) {
  // With 10000 brackets around it, Foo() lies deeper than the walk goes, so no use is recorded.
  // The call must return without running out of stack.
  std::string parens = "fun f() = ";
  for (int i = 0; i < 10000; ++i) parens += "(";
  parens += "Foo()" + std::string(10000, ')') + "\n";
  EXPECT_TRUE(read("A.kt", parens).uses.empty());
  // 600 levels are already past the depth that the walk follows, so the limit lies far below the
  // 10000 above.
  std::string six = "fun f() = ";
  for (int i = 0; i < 600; ++i) six += "(";
  six += "Foo()" + std::string(600, ')') + "\n";
  EXPECT_TRUE(read("A.kt", six).uses.empty());
  // The braces are balanced, so this is deep nesting without a syntax error. Nothing is asked of
  // the result; the reader only has to return.
  std::string lambdas = "fun f() {\n";
  for (int i = 0; i < 10000; ++i) lambdas += "g {";
  lambdas += std::string(10000, '}') + "\n}\n";
  (void)read("A.kt", lambdas);
  const std::string damaged =
      "package p\nimport a.B as C\n@Ann class A<T>(val x: T) : B() {\n  fun m(t: T) { t.x(); C.y() }\n}\n"
      "fun A<Int>.e() = 1\n";
  // Reads each prefix, from the empty text to the whole one, so the source breaks off once at each
  // byte: inside a word, an annotation, a type argument or a body. Again it is enough that read
  // returns.
  for (std::size_t i = 0; i <= damaged.size(); ++i) (void)read("A.kt", damaged.substr(0, i));
}

TEST(KotlinReader, ReadFileAnswersThroughTheLanguageTable) {
  // The reader is chosen by the path alone; one type and one function show that the Kotlin reader
  // answered and not an empty default.
  const Facts f = code::read_file("src/main/kotlin/a/A.kt", "package a\nclass A {\n  fun f() {}\n}\n");
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(f.functions.size(), 1u);
}

// An annotation on an expression that the recovery blanks, in a file whose
// tree has errors, is still a use of the annotation by its class.
TEST(KotlinRecovery, ABlankedAnnotationOnAnExpressionStaysAUse) {
  // The class has two kinds of trouble: an annotation with arguments on a literal, and the calls
  // with type arguments that also make the tree fail in MisreadLinesKeepTheirClass.
  const std::string text =
      "package p\n\nclass SortTest {\n    fun limit() {\n        val limit = @Magic(Limits::class) 10\n    }\n\n"
      "    fun mixed() {\n        assertEquals(listOf<Any?>(1, \"a\", 'c', 2.0, null), z)\n    }\n\n"
      "    fun ordered() {\n        assertEquals(listOf<() -> Unit>(), z)\n"
      "        assertEquals(listOf(x, y).sortedWith(compareBy<Item> { it.a }.thenBy { it.b }), z)\n"
      "        assertEquals(listOf(mapOf<String, List<Int>>(\"a\" to listOf(1))), z)\n    }\n}\n";
  const auto r = parse_with_recovery(text);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->text.find("@Magic"), std::string::npos);  // blanked
  const Facts f = read("SortTest.kt", text);
  EXPECT_EQ(function_names(f), (V{"SortTest::limit", "SortTest::mixed", "SortTest::ordered"}));
  const V u = uses(f);
  // Exactly one: the annotation must be neither lost by the blanking nor counted twice, once from
  // the source and once from the tree.
  EXPECT_EQ(std::count(u.begin(), u.end(), "Magic/code/SortTest"), 1) << ::testing::PrintToString(u);
  for (const auto& use : f.uses) {
    if (use.name == "Magic") {
      // Blanking moves no line, so the use keeps the line of the annotation in the source.
      EXPECT_EQ(use.line, 5u);
    }
  }
}

}  // namespace
}  // namespace cv::arch::kotlin
