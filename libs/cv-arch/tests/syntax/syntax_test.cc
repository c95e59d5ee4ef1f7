#include "cv/arch/syntax/syntax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/syntax/grammars.h"

namespace cv::arch::syntax {
namespace {

TSNode find_kind(TSNode root, std::string_view kind) {
  std::vector<TSNode> found;
  const std::array<std::string_view, 1> kinds = {kind};
  CollectKinds ctx{kinds, found, {}, root};
  walk(root, ctx, collect_kinds);
  return found.empty() ? TSNode{} : found.front();
}

TEST(Syntax, TextsSpansAndCommentsOfARealParse) {
  const std::string src = "int a; /* one */\nint f() {\n  return /* x */ 1; // y\n}\n";
  Tree tree = parse(grammar(Grammar::c), src);
  ASSERT_TRUE(tree);
  const TSNode root = ts_tree_root_node(tree.get());
  const TSNode fn = find_kind(root, "function_definition");
  ASSERT_FALSE(ts_node_is_null(fn));
  EXPECT_EQ(text(fn, src), "int f() {\n  return /* x */ 1; // y\n}");
  const Span s = span(fn);
  EXPECT_EQ(s.line, 2u);
  EXPECT_EQ(s.end_line, 4u);
  EXPECT_EQ(s.start, src.find("int f"));
  EXPECT_EQ(s.end, src.rfind('}') + 1);
  EXPECT_EQ(text_without_comments(fn, src), "int f() {\n  return   1;  \n}");
  const TSNode comment = find_kind(root, "comment");
  EXPECT_EQ(text_without_comments(comment, src), " ");
  const TSNode decl = find_kind(root, "declaration");
  EXPECT_EQ(text_without_comments(decl, src), text(decl, src));
  EXPECT_EQ(span(decl).line, 1u);
}

TEST(Syntax, TextOfACutCharacterIsEmpty) {
  const std::string src = "char* s = \"é\";";
  Tree tree = parse(grammar(Grammar::c), src);
  const TSNode lit = find_kind(ts_tree_root_node(tree.get()), "string_content");
  ASSERT_FALSE(ts_node_is_null(lit));
  EXPECT_EQ(text(lit, src), "é");
  // The same byte range over a text shifted by one byte ends inside "é".
  const std::string shifted = "a" + src;
  EXPECT_EQ(text(lit, shifted), "");
  // Past the end of the text.
  EXPECT_EQ(text(lit, std::string_view(src).substr(0, ts_node_start_byte(lit) + 1)), "");
}

TEST(Syntax, FieldsChildrenAndWalks) {
  const std::string src = "fn f(a: i32, b: u8) -> u8 { if a > 0 { g(|| 1); } b }";
  Tree tree = parse(grammar(Grammar::rust), src);
  const TSNode root = ts_tree_root_node(tree.get());
  const TSNode fn = find_kind(root, "function_item");
  ASSERT_FALSE(ts_node_is_null(fn));
  auto name = field(fn, "name");
  ASSERT_TRUE(name);
  EXPECT_EQ(text(*name, src), "f");
  EXPECT_FALSE(field(fn, "no_such_field"));
  EXPECT_EQ(field_id(grammar(Grammar::rust), "no_such_field"), 0);
  EXPECT_NE(field_id(grammar(Grammar::rust), "name"), 0);
  const TSNode params = *field(fn, "parameters");
  EXPECT_EQ(named_children(params).size(), 2u);
  const std::array<std::string_view, 1> param_kinds = {"parameter"};
  EXPECT_EQ(named_children_of_kinds(params, param_kinds).size(), 2u);
  EXPECT_TRUE(named_children_of_kinds(params, {}).empty());
  EXPECT_FALSE(first_named_child_of_kinds(params, {}));
  EXPECT_TRUE(first_named_child_of_kinds(params, param_kinds));
  EXPECT_EQ(field_children(params, "no_such_field").size(), 0u);

  // A false for the start node visits only it.
  int visited = 0;
  walk(fn, visited, [](int& n, TSNode) { ++n; return false; });
  EXPECT_EQ(visited, 1);
  // Calls below the function without entering closures.
  std::vector<TSNode> calls;
  const std::array<std::string_view, 1> call_kinds = {"call_expression"};
  const std::array<std::string_view, 2> bounds = {"closure_expression", "function_item"};
  CollectKinds ctx{call_kinds, calls, bounds, fn};
  walk(fn, ctx, collect_kinds);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(text(calls[0], src), "g(|| 1)");
}

// Only the ranges are read, and their nodes stand where the whole text has
// them; the parser reads whole texts again afterwards.
TEST(Syntax, ParsesRangesAloneAtTheirPlaces) {
  const std::string src = "m! { @@ use a::b; %% }\nx!( use c;\n)\n";
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const auto at = [&](std::string_view piece) { return static_cast<std::uint32_t>(src.find(piece)); };
  const Ranges runs{{at("use a"), at("use a") + 9}, {at("use c"), at("use c") + 6}};
  const Tree tree = parse_ranges(grammar(Grammar::rust), src, runs);
  ASSERT_TRUE(tree);
  const TSNode root = ts_tree_root_node(tree.get());
  EXPECT_FALSE(ts_node_has_error(root));
  const auto uses = named_children(root);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(text(uses[0], src), "use a::b;");
  EXPECT_EQ(text(uses[1], src), "use c;");
  EXPECT_EQ(ts_node_start_point(uses[1]).row, 1u);
  EXPECT_EQ(ts_node_start_point(uses[1]).column, 4u);
  EXPECT_FALSE(parse_ranges(grammar(Grammar::rust), src, Ranges{runs[1], runs[0]}));
  const Tree whole = parse(grammar(Grammar::rust), src);
  ASSERT_TRUE(whole);
  EXPECT_EQ(ts_node_end_byte(ts_tree_root_node(whole.get())), src.size());
}

TEST(Syntax, DeepTreesDoNotExhaustTheStack) {
  std::string src = "x = ";
  for (int i = 0; i < 200000; ++i) src += "a+";
  src += "a\n";
  Tree tree = parse(grammar(Grammar::python), src);
  ASSERT_TRUE(tree);
  const TSNode root = ts_tree_root_node(tree.get());
  std::size_t n = 0;
  walk(root, n, [](std::size_t& c, TSNode) { ++c; return true; });
  EXPECT_GT(n, 200000u);
  EXPECT_EQ(text_without_comments(root, src), src);
}

// What a tree cursor shows of a node: its identity, place, kind and field.
struct Seen {
  const void* id;
  std::uint32_t start;
  TSPoint point;
  TSSymbol symbol;
  TSFieldId field;
  bool operator==(const Seen& o) const {
    return id == o.id && start == o.start && point.row == o.point.row && point.column == o.point.column &&
           symbol == o.symbol && field == o.field;
  }
};
Seen seen(TSNode n, TSFieldId field) { return Seen{n.id, ts_node_start_byte(n), ts_node_start_point(n), ts_node_symbol(n), field}; }

// Every node in pre-order with its field, by the core's own cursor.
std::vector<Seen> by_cursor(TSNode top) {
  std::vector<Seen> out;
  TSTreeCursor c = ts_tree_cursor_new(top);
  for (;;) {
    out.push_back(seen(ts_tree_cursor_current_node(&c), ts_tree_cursor_current_field_id(&c)));
    if (ts_tree_cursor_goto_first_child(&c)) continue;
    bool more = true;
    while (more && !ts_tree_cursor_goto_next_sibling(&c)) more = ts_tree_cursor_goto_parent(&c);
    if (!more) break;
  }
  ts_tree_cursor_delete(&c);
  return out;
}

std::vector<Seen> by_walker(TSNode top) {
  std::vector<Seen> out;
  Walker w(top);
  each_node(w, [&](TSNode n) {
    out.push_back(seen(n, w.field_id()));
    EXPECT_TRUE(ts_node_eq(n, w.node()));
    return true;
  });
  return out;
}

// Each node's children read by Children against the cursor's children.
void expect_children_as_cursor(TSNode top) {
  std::vector<TSNode> nodes;
  Walker w(top);
  each_node(w, [&](TSNode n) { nodes.push_back(n); return true; });
  for (const TSNode n : nodes) {
    std::vector<Seen> want, got;
    TSTreeCursor c = ts_tree_cursor_new(n);
    if (ts_tree_cursor_goto_first_child(&c)) {
      do want.push_back(seen(ts_tree_cursor_current_node(&c), ts_tree_cursor_current_field_id(&c)));
      while (ts_tree_cursor_goto_next_sibling(&c));
    }
    ts_tree_cursor_delete(&c);
    Children kids(n);
    for (TSNode k; kids.next(k);) got.push_back(seen(k, kids.field_id()));
    ASSERT_TRUE(want == got) << ts_node_type(n) << " at " << ts_node_start_byte(n);
  }
}

// A field asked of every node, for every field of the grammar, gives the
// core's answer: the child itself, the first visible child of a hidden one,
// a field given through a hidden rule, or none; so do a node's symbol (an
// alias's, an error's) and whether it has children.
void expect_fields_as_core(TSNode top) {
  std::vector<TSNode> nodes;
  Walker w(top);
  each_node(w, [&](TSNode n) { nodes.push_back(n); return true; });
  const TSLanguage* g = ts_node_language(top);
  for (const TSNode n : nodes) {
    bool has_children = false;
    ASSERT_EQ(cv_node_symbol(n, &has_children), ts_node_symbol(n)) << ts_node_type(n) << " at " << ts_node_start_byte(n);
    ASSERT_EQ(has_children, ts_node_child_count(n) > 0) << ts_node_type(n) << " at " << ts_node_start_byte(n);
    for (TSFieldId id = 1; id <= ts_language_field_count(g); ++id) {
      const TSNode want = ts_node_child_by_field_id(n, id);
      const std::optional<TSNode> got = field(n, id);
      ASSERT_EQ(got.has_value(), !ts_node_is_null(want))
          << ts_node_type(n) << " at " << ts_node_start_byte(n) << ": " << ts_language_field_name_for_id(g, id);
      if (got) {
        ASSERT_TRUE(seen(*got, 0) == seen(want, 0))
            << ts_node_type(n) << " at " << ts_node_start_byte(n) << ": " << ts_language_field_name_for_id(g, id);
      }
    }
  }
}

// The walker and the children reading answer as the core's cursor does
// on every node: hidden rules passed through (a long list nests its hidden
// repetitions past the inline levels), aliases, extras among the children,
// fields given through hidden rules, error and missing nodes.
TEST(Syntax, WalkerAndChildrenAnswerAsTheCursorDoes) {
  std::string many_statements;
  for (int i = 0; i < 3000; ++i) many_statements += "x" + std::to_string(i) + " = f(a, /* c */ b)\n";
  const std::vector<std::pair<Grammar, std::string>> cases = {
      {Grammar::c, "#include <a.h>\nstruct S { int a; /* x */ int b : 3; };\nint f(int x) { if (x) { return g(x, 1); } }\n"},
      {Grammar::c, "int f( { return ; }\nint g() { h(1,; }\n"},
      {Grammar::cpp, "namespace n { template <class T> class A : public B<T> { public: A() = default; int f() const override; }; }\n"
                     "auto l = [&](int a) -> int { return a ? 1 : 2; };\n"},
      {Grammar::c_sharp, "namespace N { [A] class C<T> where T : I { int P { get; set; } void F(int x) => G(x); } }\n"},
      {Grammar::go, "package p\nimport (\n\t\"fmt\"\n)\ntype T struct{ A, B int `tag` }\nfunc (t *T) M(a ...int) { for i := range a { fmt.Println(i) } }\n"},
      {Grammar::java, "package p;\n@A class C<T extends D> implements E { int x = 1; void f(int... a) { switch (a[0]) { case 1 -> {} default -> {} } } }\n"},
      {Grammar::javascript, "import a, { b as c } from 'm';\nexport default class K extends L { #p = 1; static m() { return <div a={1}>{x}</div>; } }\n"},
      {Grammar::typescript, "export abstract class K<T> implements I { private readonly a?: T; constructor(public b: number) { super(); } }\n"
                            "type M<T> = { [K in keyof T]: T[K] };\nenum E { A = 1, B }\n"},
      {Grammar::tsx, "export const V = <T,>(p: P<T>) => <div className=\"a\">{p.x ?? 0}</div>;\n"},
      {Grammar::python, "import os\n@dec\nclass C(B, metaclass=M):\n    def m(self, a: int = 1, *args, **kw) -> None:\n        return [x for x in a if x]\n"},
      {Grammar::python, many_statements},
      {Grammar::python, "def f(:\n    return 1\nclass\n"},
      {Grammar::rust, "use a::{b, c as d};\n#[derive(X)]\npub struct S<'a, T: Tr> { f: &'a T }\nimpl<T> Tr for S<'_, T> { fn m(&self) -> u8 { match self.f { _ => 1 } } }\n"
                      "macro_rules! m { ($x:expr) => { $x }; }\n"},
      {Grammar::kotlin, "package p\nimport a.b.*\nclass K<T>(val a: Int) : B(), I by i { companion object { fun make() = 1 }\n  fun f(x: Int) = when (x) { 1 -> 1\n else -> 2 } }\n"},
  };
  for (const auto& [g, src] : cases) {
    SCOPED_TRACE(src.substr(0, 40));
    Tree tree = parse(grammar(g), src);
    ASSERT_TRUE(tree);
    const TSNode root = ts_tree_root_node(tree.get());
    const std::vector<Seen> want = by_cursor(root);
    EXPECT_GT(want.size(), 10u);
    EXPECT_TRUE(want == by_walker(root));
    expect_children_as_cursor(root);
    expect_fields_as_core(root);
    // A walker and a reading begun on an inner node see its part alone.
    const TSNode inner = ts_node_named_child(root, ts_node_named_child_count(root) - 1);
    EXPECT_TRUE(by_cursor(inner) == by_walker(inner));
  }
}

TEST(Syntax, TextHelpers) {
  EXPECT_EQ(file_stem("a/b.tar.gz"), "b.tar");
  EXPECT_EQ(file_stem("dir/noext"), "noext");
  EXPECT_EQ(file_stem(".hidden"), "");
  EXPECT_EQ(leading_identifier("foo_bar1::x"), "foo_bar1");
  EXPECT_EQ(leading_identifier("::x"), "");
  EXPECT_EQ(leading_identifier("éa.b"), "éa");
  EXPECT_EQ(without_whitespace(" a\u00A0b\tc\u3000\n"), "abc");
}

// The sixteen-at-once search answers as `find` does wherever the word stands:
// across the blocks' edges, at the very end, after near misses that share its
// first and last bytes, from any start, and for words too short to pair bytes.
TEST(Syntax, FindTextAnswersAsFindDoes) {
  const std::string filler = "impxrt imprt mport import_ iimport ";
  for (std::string_view what : {std::string_view("import"), std::string_view("ii"), std::string_view("i"),
                                std::string_view(""), std::string_view("NotImplementedError")}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string t = filler.substr(0, at % filler.size());
      t.resize(at, 'x');
      t += what;
      t += at % 3 == 0 ? "" : "tail";
      for (std::size_t from : {std::size_t{0}, at / 2, at, at + 1, t.size(), t.size() + 1})
        EXPECT_EQ(find_text(t, what, from), std::string_view(t).find(what, from)) << t << " " << what << " " << from;
    }
  }
}

// Over every node, tokens included: the set of all symbols answers as comparing
// kind texts does ("class" and "function" are keyword tokens as well as named
// kinds), the set of named symbols leaves the tokens out.
TEST(KindSet, AnswersAsKindTextsDo) {
  const std::string src = "class A { m() { return class {}; } }\nconst f = function () { new A(); };\n";
  const TSLanguage* js = grammar(Grammar::javascript);
  Tree tree = parse(js, src);
  const std::array<std::string_view, 3> kinds = {"class", "function", "new_expression"};
  const KindSet all(js, kinds, KindSet::Symbols::all);
  const KindSet named(js, kinds);
  std::vector<TSNode> stack{ts_tree_root_node(tree.get())};
  int tokens = 0;
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const bool by_text = std::find(kinds.begin(), kinds.end(), std::string_view(ts_node_type(n))) != kinds.end();
    EXPECT_EQ(all.contains(n), by_text) << ts_node_type(n);
    EXPECT_EQ(named.contains(n), by_text && ts_node_is_named(n)) << ts_node_type(n);
    if (by_text && !ts_node_is_named(n)) ++tokens;
    for (std::uint32_t i = 0; i < ts_node_child_count(n); ++i) stack.push_back(ts_node_child(n, i));
  }
  EXPECT_GE(tokens, 3);
}

}  // namespace
}  // namespace cv::arch::syntax
