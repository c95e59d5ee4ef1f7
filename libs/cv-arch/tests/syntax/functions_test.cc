/*
 * Checks how functions, with their names, complexity, lines and digest, are read out of syntax
 * trees. read over a whole tree is the yardstick: its results are first pinned to literal
 * expectations on small sources. The variant that also gathers nodes, and the Fold that an
 * analyser feeds from its own walk, are then compared with it. drive and drive_in_order play the
 * part of such a walk, and finish is called once the walk is over. The remaining tests cover the
 * cleaning of names, the table of roles, and the specs' names against the grammars.
 */
#include "cv/arch/syntax/functions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cv/arch/code/digest.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::functions {
namespace {

using syntax::Grammar;

// The part of a function fact that the table below compares; lines and digest are left out so that
// a case can be written by hand.
struct Named {
  std::string name;
  std::uint32_t complexity;
  friend bool operator==(const Named&, const Named&) = default;
};

// GoogleTest picks this up to print a mismatch in readable form, for instance Foo::m/4.
std::ostream& operator<<(std::ostream& os, const Named& n) {
  return os << n.name << "/" << n.complexity;
}

// Parses the source and keeps only name and complexity of what read finds, in the order read gives
// them. The names are copied into the result, which therefore does not depend on the tree that
// ends with this call.
std::vector<Named> read_named(Grammar g, const FunctionSpec& spec, const std::string& src) {
  syntax::Tree tree = syntax::parse(syntax::grammar(g), src);
  std::vector<Named> out;
  // Without a tree the result is empty, so a case that expects functions fails its comparison
  // instead of using a null tree.
  if (!tree) return out;
  for (const auto& f : read(ts_tree_root_node(tree.get()), src, spec)) out.push_back({f.name, f.complexity});
  return out;
}

TEST(FunctionFacts, NamesAndComplexityPerLanguage) {
  struct Case {
    const char* what;
    Grammar grammar;
    const FunctionSpec& spec;
    std::string source;
    // Compared as a whole list, so order counts and an extra function fails as much as a missing
    // one. An enclosing function stands before those nested in it.
    std::vector<Named> want;
  };
  // Complexity starts at 1 and grows with each decision. Foo::m has three match arms, of which the
  // first is free, and one guard: 1 + 2 + 1 = 4. Java's C::f has three cases and a free default: 1
  // + 3 = 4. Python's K::m counts the comprehension's for, its if and the and: 1 + 3 = 4. A nested
  // function keeps its decisions to itself, so outer counts its if and while for 3, and its
  // closure has its own two ifs for 3.
  const Case cases[] = {
      {"rust guarded match, test skipped", Grammar::rust, rust_spec(),
       "impl<T> Foo<T> {\n  fn m(&self, x: Option<u8>) -> u8 {\n"
       "    match x { Some(v) if v > 1 => 1, Some(_) => 2, None => 3 }\n  }\n}\n"
       "#[test]\n// a comment between\nfn t() { if true {} }\n"
       "#[cfg(test)]\nmod tests { fn helper() {} }\n"
       "fn after() { let Some(a) = x else { return }; }\n",
       {{"Foo::m", 4}, {"after", 2}}},
      {"rust closure counts for itself", Grammar::rust, rust_spec(),
       "fn outer() { if a {} let c = || { if b {} if c {} }; while d {} }",
       {{"outer", 3}, {"(anonymous)", 3}}},
      {"javascript operators", Grammar::javascript, javascript_spec(),
       "function f(a, b, c) { return a && b || c; }\n"
       "const g = (a, b) => a ?? b;\nconst h = function () { return 1 + 2; };\n"
       "class K { m() { [1].map(x => x ? 1 : 2); } }\n",
       {{"f", 3}, {"g", 2}, {"h", 1}, {"K::m", 1}, {"K::(anonymous)", 2}}},
      {"typescript", Grammar::typescript, javascript_spec(),
       "abstract class A { run(x: number): void { if (x) {} } }\ninterface I { f(): void }\n",
       {{"A::run", 2}}},
      {"typescript members named by string literals keep them whole", Grammar::typescript, javascript_spec(),
       "class K {\n  \"arktype (instanceof)\"() {}\n  \"a + b\"(x: number) { if (x) {} }\n"
       "  'single quoted'() {}\n  plain() {}\n}\nconst o = { \"=== INVALID\"() {} };\n",
       {{"K::\"arktype (instanceof)\"", 1}, {"K::\"a + b\"", 2}, {"K::'single quoted'", 1}, {"K::plain", 1},
        {"\"=== INVALID\"", 1}}},
      {"rust impls for a unit, a tuple, a reference and a pointer", Grammar::rust, rust_spec(),
       "impl Args for () { fn augment_args() {} }\nimpl<A, B> T for (A, B) { fn t() {} }\n"
       "impl<'a> PartialEq for &'a str { fn eq() {} }\nimpl PartialEq for &'_ mut Vec<u8> { fn ne() {} }\n"
       "impl Send for *const Node { fn s() {} }\nimpl Display for Foo<T> { fn fmt() {} }\n",
       {{"()::augment_args", 1}, {"(A, B)::t", 1}, {"str::eq", 1}, {"Vec::ne", 1}, {"Node::s", 1}, {"Foo::fmt", 1}}},
      {"java default is free", Grammar::java, java_spec(),
       "class C {\n  int f(int x) {\n    switch (x) { case 1: return 1; case 2: return 2; case 3: "
       "return 3; default: return 0; }\n  }\n  C() { Runnable r = () -> { if (a && b) {} }; }\n}\n",
       {{"C::f", 4}, {"C::C", 1}, {"C::(anonymous)", 3}}},
      {"c++ qualified definition", Grammar::cpp, c_spec(),
       "struct S { int g() { return a ? 1 : 2; } };\nvoid A::f() { if (a and b) {} }\n"
       "int main() { switch (x) { case 1: break; default: break; } }\n",
       {{"S::g", 2}, {"A::f", 3}, {"main", 2}}},
      {"c", Grammar::c, c_spec(), "static int run(int x) { for (;;) { if (x || y) return 1; } }\n",
       {{"run", 4}}},
      {"go", Grammar::go, go_spec(),
       "package p\nfunc Run() { if a && b {} }\nfunc (s *S) M() { f := func() {}; _ = f }\n",
       {{"Run", 3}, {"S::M", 1}, {"(anonymous)", 1}}},  // a method by its receiver
      {"go receivers holding comments and parentheses", Grammar::go, go_spec(),
       "package p\nfunc (T /* note */) a() {}\nfunc (x *(T),) b() {}\nfunc (* /* note */ T) c() {}\n"
       "func (l *List[E]) d() {}\nfunc (x /* note */ ((*T))) e() {}\n",
       {{"T::a", 1}, {"T::b", 1}, {"T::c", 1}, {"List::d", 1}, {"T::e", 1}}},
      {"python", Grammar::python, python_spec(),
       "class K:\n    def m(self):\n        return [x for x in y if x and z]\n"
       "def top():\n    pass\n",
       {{"K::m", 4}, {"top", 1}}},
      {"c#", Grammar::c_sharp, csharp_spec(),
       "class C { int F(int x) { switch (x) { case 1: return 1; default: return a ?? 2; } } }\n",
       {{"C::F", 3}}},
      {"kotlin", Grammar::kotlin, kotlin_spec(),
       "class K {\n  fun f(x: Int): Int = when (x) { 1 -> 1\n 2 -> 2\n else -> a ?: 3 }\n}\n",
       {{"K::f", 4}}},
  };
  for (const auto& c : cases) {
    // All cases fail at the same line, so the trace is what tells them apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_named(c.grammar, c.spec, c.source), c.want);
  }
}

TEST(FunctionFacts, LinesAndDigestOfTheWholeNode) {
  const std::string src = "\n\nfn a() {\n    x();\n}\n";
  syntax::Tree tree = syntax::parse(syntax::grammar(Grammar::rust), src);
  const auto facts = read(ts_tree_root_node(tree.get()), src, rust_spec());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].start, 3u);
  EXPECT_EQ(facts[0].end, 5u);
  // The expected text lacks the four spaces before x(), so the indentation of a body does not
  // change its digest.
  EXPECT_EQ(facts[0].digest, code::digest("fn a() {\nx();\n}"));
}

// The nodes gathered on the functions' walk are those a walk of their own
// finds, in the same order, wherever they stand; the functions are as read
// without gathering.
TEST(FunctionFacts, GatheringMeetsEveryNodeOfTheKinds) {
  // Six imports stand at different depths: at the top, in a class, under an if in a method, and in
  // both halves of a try. The words in the string and in the comment are no import nodes and must
  // not be gathered.
  const std::string src =
      "import a\nfrom b import c\n"
      "class K:\n    import d\n    def m(self):\n        if x:\n            from e import f\n"
      "        g = lambda: 1\n"
      "try:\n    import h\nexcept ImportError:\n    import i as j\n"
      "s = 'import k'\n# import l\n";
  syntax::Tree tree = syntax::parse(syntax::grammar(Grammar::python), src);
  const TSNode root = ts_tree_root_node(tree.get());
  const std::array<std::string_view, 2> kinds = {"import_statement", "import_from_statement"};
  std::vector<TSNode> walked;
  syntax::CollectKinds ctx{kinds, walked, {}, root};
  // This separate walk looks for the same two kinds and supplies the expected nodes and their
  // order.
  syntax::walk(root, ctx, syntax::collect_kinds);
  const syntax::KindSet set(syntax::grammar(Grammar::python), kinds);
  std::vector<TSNode> gathered;
  const auto facts = read(root, src, python_spec(), set, gathered);
  // TSNode has no equality operator, so the nodes are compared by the source text they cover.
  std::vector<std::string_view> want;
  for (TSNode n : walked) want.push_back(syntax::text(n, src));
  std::vector<std::string_view> got;
  for (TSNode n : gathered) got.push_back(syntax::text(n, src));
  // Pins the number, since two empty lists would also be equal.
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(got, want);
  // Gathering must leave the functions exactly as the plain read gives them.
  EXPECT_EQ(facts, read(root, src, python_spec()));

  // Gathering goes on below an item a test attribute leaves out.
  const std::string rs =
      "use a::b;\nfn f() { struct Local; }\n#[cfg(test)]\nmod tests {\n  use super::*;\n  struct H;\n"
      "  fn t() { if x {} }\n}\n#[test]\nfn u() { struct V; }\nenum E {}\n";
  syntax::Tree rtree = syntax::parse(syntax::grammar(Grammar::rust), rs);
  const TSNode rroot = ts_tree_root_node(rtree.get());
  const std::array<std::string_view, 2> items = {"use_declaration", "struct_item"};
  const syntax::KindSet item_set(syntax::grammar(Grammar::rust), items);
  std::vector<TSNode> found;
  const auto rfacts = read(rroot, rs, rust_spec(), item_set, found);
  std::vector<std::string_view> texts;
  for (TSNode n : found) texts.push_back(syntax::text(n, rs));
  // Nodes inside the skipped module tests and the skipped function u are still gathered, in source
  // order. The enum is absent because its kind was not asked for.
  EXPECT_EQ(texts, (std::vector<std::string_view>{"use a::b;", "struct Local;", "use super::*;", "struct H;",
                                                  "struct V;"}));
  EXPECT_EQ(rfacts, read(rroot, rs, rust_spec()));
  // Only f is left: t stands in a module marked cfg(test), and u carries a test attribute itself.
  ASSERT_EQ(rfacts.size(), 1u);
  EXPECT_EQ(rfacts[0].name, "f");
}

// Enters the named nodes last child first, and hands the first child of
// every node at an odd depth to `rest`: out of walk order, partly entered,
// as an analyser's own walk may go.
void drive(Fold& fold, TSNode node, std::size_t depth) {
  // The returned value is held until this call ends, so its lifetime spans the visits to
  // everything below the node.
  const auto entered = fold.enter(node);
  const auto kids = syntax::named_children(node);
  for (std::size_t i = kids.size(); i-- > 0;) {
    // At depth 1 a node with three children has the third and the second entered, and then the
    // first handed over whole. At depth 0 all the children are entered.
    if (depth % 2 == 1 && i == 0) fold.rest(kids[i]);
    else drive(fold, kids[i], depth + 1);
  }
}

// The fold gives what the whole walk gives, however the analyser goes:
// functions in walk order, each decision to its own function, scopes and
// names by parent as the walk sees them, nothing below a skipped kind.
TEST(FunctionFacts, FoldGivesWhatTheWholeWalkGives) {
  struct Case {
    const char* what;
    Grammar grammar;
    const FunctionSpec& spec;
    std::string source;
  };
  // The functions stand where a reordered walk could easily misplace them: in a base class list, a
  // decorator, a default value and an f-string, or named only by the variable they are assigned
  // to.
  const Case cases[] = {
      {"python", Grammar::python, python_spec(),
       "import a\nclass K(B[lambda: 0]):\n    @d(lambda: 1 if x else 2)\n    def m(self, f=lambda: 3):\n"
       "        s = f'{(lambda: 4)()}'\n        return [y for y in z if y and w]\n"
       "def top(x: 'lambda: 5'):\n    def inner():\n        while a or b:\n            pass\n"
       "    return inner if x else None\n"},
      {"javascript, named by the parent", Grammar::javascript, javascript_spec(),
       "const g = (a, b) => a ?? b;\nclass K { m() { [1].map(x => x ? 1 : 2); } }\n"
       "function f(a) { const h = function () { return a && 1; }; return h; }\n"},
      {"java anonymous class", Grammar::java, java_spec(),
       "class C { int f(int x) { switch (x) { case 1: return 1; default: return 0; } }\n"
       "  void g() { new Runnable() { public void run() { if (a || b) {} } }; } }\n"},
      {"go receiver", Grammar::go, go_spec(),
       "package p\nfunc Run() { if a && b {} }\nfunc (s *S) M() { f := func() { for {} }; _ = f }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    syntax::Tree tree = syntax::parse(syntax::grammar(c.grammar), c.source);
    const TSNode root = ts_tree_root_node(tree.get());
    const auto want = read(root, c.source, c.spec);
    // Keeps the comparison from passing on an empty or nearly empty result.
    ASSERT_GE(want.size(), 3u);
    Fold fold(syntax::grammar(c.grammar), c.source, c.spec);
    drive(fold, root, 0);
    // Although drive goes backwards, finish must return the functions in the order of the whole
    // walk.
    EXPECT_EQ(fold.finish(), want);
    // The other extreme: nothing is entered, and the root is handed over in one call.
    Fold whole(syntax::grammar(c.grammar), c.source, c.spec);
    whole.rest(root);
    EXPECT_EQ(whole.finish(), want);
  }
}

// Meets the named children of each node in order through `Siblings`,
// handing every third one (from the third) to `rest`.
void drive_in_order(Fold& fold, TSNode node) {
  // One object serves all the children of one parent, because what a child counts for depends on
  // those before it: whether it is the first case, or follows a test attribute. Each child
  // therefore has to pass through it in order, including those that go to rest.
  Fold::Siblings siblings(fold);
  const auto kids = syntax::named_children(node);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    // Picks the indexes 2, 5, 8 and so on, so that handed-over and entered siblings alternate
    // under the same parent.
    if (i % 3 == 2) {
      siblings.rest(kids[i]);
    } else {
      // Lives only to the end of this branch, so one sibling is finished before the next is met.
      const auto entered = siblings.enter(kids[i]);
      drive_in_order(fold, kids[i]);
    }
  }
}

// Cases count after the first of their siblings, and the item after a test
// attribute counts for nothing, whether entered or handed over.
TEST(FunctionFacts, SiblingsInOrderGiveWhatTheWholeWalkGives) {
  // Test attributes stand before functions and a module, with comments on either side of one, and
  // also inside a closure. The matches are nested and hold a closure of their own.
  const std::string src =
      "impl K {\n"
      "  fn m(x: u8) -> u8 {\n"
      "    match x { 0 => 1, 1 if a && b => 2, 2 => { let f = |y| if y { 1 } else { 2 }; 3 }\n"
      "      _ => match x { 9 => 0, _ => 1 } }\n"
      "  }\n"
      "}\n"
      "#[test]\nfn t() { if a {} }\n"
      "// between\n#[tokio::test]\n// again\nfn u() { while b {} }\n"
      "fn kept() { for i in x {} }\n"
      "#[cfg(test)]\nmod tests { fn inner() { if c {} } }\n"
      "fn last() { let v = || { #[test] fn hidden() {} 1 }; }\n";
  syntax::Tree tree = syntax::parse(syntax::grammar(Grammar::rust), src);
  const TSNode root = ts_tree_root_node(tree.get());
  const auto want = read(root, src, rust_spec());
  std::vector<std::string> names;
  for (const auto& f : want) names.push_back(f.name + "/" + std::to_string(f.complexity));
  // Pins the yardstick before the fold is measured against it. K::m has three outer arms after the
  // first, one guard, one && and one inner arm after the first: 1 + 3 + 1 + 1 + 1 = 7. The if on y
  // belongs to the closure, which gets 2. The functions t, u, inner and hidden are absent because
  // of their test attributes.
  ASSERT_EQ(names, (std::vector<std::string>{"K::m/7", "K::(anonymous)/2", "kept/2", "last/1", "(anonymous)/1"}));
  Fold fold(syntax::grammar(Grammar::rust), src, rust_spec());
  {
    // The root is no one's sibling, so it is entered on the fold directly. The enclosing block
    // ends this value before finish is called.
    const auto entered = fold.enter(root);
    drive_in_order(fold, root);
  }
  EXPECT_EQ(fold.finish(), want);
}

// Parameters and template arguments are dropped, nested ones too, while the symbols of an operator
// stay: the < of operator< opens no argument list, and the brackets of operator() are part of the
// name. The word operator counts only when it stands alone, so operator_name is left as it is.
TEST(FunctionFacts, CleanName) {
  // The declarator's texts of real C++ definitions: names split across lines,
  // template arguments, operators, conversions.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"  foo(int a)", "foo"},
      {"Foo<T>", "Foo"},
      {"plain", "plain"},
      {"static_resource::\n  do_allocate", "static_resource::do_allocate"},
      {"basic_parser<Handler>::\nparse_false", "basic_parser::parse_false"},
      {"basic_parser<Handler, std::pair<A, B>>::~basic_parser", "basic_parser::~basic_parser"},
      {"operator()", "operator()"},
      {"operator ()", "operator()"},
      {"operator<", "operator<"},
      {"operator<<", "operator<<"},
      {"operator<=>", "operator<=>"},
      {"operator->", "operator->"},
      {"operator[]", "operator[]"},
      {"json::operator==", "json::operator=="},
      {"operator new[]", "operator new[]"},
      {"operator bool() const", "operator bool"},
      {"operator\"\" _km", "operator\"\"_km"},
      {"&'a Foo", "&'a Foo"},
      {"operator_name", "operator_name"},
  };
  // The raw text is printed on failure, as several cases differ only in a space or a symbol.
  for (const auto& [text, name] : cases) EXPECT_EQ(clean_name(text), name) << text;
}

TEST(FunctionFacts, OnlyNamedKindsGetRoles) {
  // "function" is also the JavaScript keyword token, which is unnamed.
  const TSLanguage* js = syntax::grammar(Grammar::javascript);
  auto table = role_table(js, javascript_spec());
  const TSSymbol keyword = ts_language_symbol_for_name(js, "function", 8, false);
  // An id of 0 would mean the token was not found, and the role check below would then prove
  // nothing about it.
  ASSERT_NE(keyword, 0);
  EXPECT_EQ(role_of(*table, keyword).kind, RoleKind::other);
  // 65535 is the largest symbol id and the one tree-sitter gives to ERROR nodes. It lies beyond
  // the grammar's own symbols, so role_of has to answer for it without relying on a table entry.
  EXPECT_EQ(role_of(*table, 65535).kind, RoleKind::other);
}

// Every kind and field name of each FunctionSpec exists in the grammars it serves
// (a name a grammar renamed would silently count nothing).
TEST(FunctionFacts, EveryNameOfTheSpecsExistsInItsGrammars) {
  struct Group {
    const char* what;
    const FunctionSpec& spec;
    // A name passes when one of these grammars has it, which lets the JavaScript spec name kinds
    // that only TypeScript knows.
    std::vector<Grammar> grammars;
  };
  const Group groups[] = {
      {"javascript", javascript_spec(), {Grammar::javascript, Grammar::typescript, Grammar::tsx}},
      {"python", python_spec(), {Grammar::python}},
      {"java", java_spec(), {Grammar::java}},
      {"rust", rust_spec(), {Grammar::rust}},
      {"c#", csharp_spec(), {Grammar::c_sharp}},
      {"c", c_spec(), {Grammar::c, Grammar::cpp}},
      {"go", go_spec(), {Grammar::go}},
      {"kotlin", kotlin_spec(), {Grammar::kotlin}},
  };
  for (const auto& g : groups) {
    // Asks for named symbols only, matching the rule that anonymous tokens get no role.
    auto has_kind = [&](std::string_view k) {
      for (Grammar gr : g.grammars) {
        if (ts_language_symbol_for_name(syntax::grammar(gr), k.data(), static_cast<std::uint32_t>(k.size()), true))
          return true;
      }
      return false;
    };
    auto has_field = [&](const char* f) {
      for (Grammar gr : g.grammars) {
        if (syntax::field_id(syntax::grammar(gr), f)) return true;
      }
      return false;
    };
    std::vector<std::string_view> kinds;
    // These lists hold plain kind names, while the three read next pair a kind with a field, and
    // both halves need checking.
    for (auto list : {g.spec.functions, g.spec.branches, g.spec.cases, g.spec.operator_kinds, g.spec.skipped})
      kinds.insert(kinds.end(), list.begin(), list.end());
    std::vector<const char*> fields;
    for (auto list : {g.spec.scopes, g.spec.branches_if_field, g.spec.named_by_parent}) {
      for (const auto& p : list) {
        kinds.push_back(p.kind);
        fields.push_back(p.field);
      }
    }
    for (const auto& p : g.spec.cases_unless) kinds.push_back(p.kind);
    // The spec lists attributes but not the kind of node that carries them, so that kind is added
    // by hand for a spec that has test attributes.
    if (!g.spec.test_attributes.empty()) kinds.push_back("attribute_item");
    for (auto k : kinds) {
      // "function" names only the keyword token in these grammars (their
      // function expressions are function_expression); it is kept in the
      // list and simply never matches a named node.
      if (std::string_view(g.what) == "javascript" && k == "function") continue;
      EXPECT_TRUE(has_kind(k)) << g.what << ": kind " << k;
    }
    // Fields are checked apart from the kinds because they are looked up in another table of the
    // grammar.
    for (auto f : fields) EXPECT_TRUE(has_field(f)) << g.what << ": field " << f;
  }
}

}  // namespace
}  // namespace cv::arch::functions
