/*
 * Calls the helpers for Python, crate names, JavaScript, Java and qmake directly on small inputs.
 * Where a helper needs syntax nodes, the test parses a snippet, walks the tree to collect nodes of
 * the wanted kinds, and passes them on with the source. The nodes point into the tree, so it has
 * to stay alive while they are used.
 */
#include "cv/arch/code/item_helpers.h"

#include <gtest/gtest.h>

#include "cv/arch/syntax/grammars.h"

namespace cv::arch {
namespace {

TEST(ItemHelpers, PythonNames) {
  EXPECT_TRUE(python::is_dotted_identifier("os.path"));
  EXPECT_TRUE(python::is_dotted_identifier("_a.b2"));
  EXPECT_TRUE(python::is_dotted_identifier("é.x"));
  for (const char* bad : {"a..b", "1a", "a-b", "", "a."}) EXPECT_FALSE(python::is_dotted_identifier(bad)) << bad;
  // The capital is looked for after the last dot, the whole dotted name is returned, and the
  // earliest match wins: "typing.List" comes before "Foo".
  EXPECT_EQ(python::first_capitalised({"os.path", "typing.List", "Foo"}), "typing.List");
  EXPECT_EQ(python::first_capitalised({"os", "éa"}), std::nullopt);
  EXPECT_EQ(python::first_capitalised({"x.Élan"}), "x.Élan");
  EXPECT_EQ(python::first_capitalised({"Loader", "self.Loader"}), "Loader");
  EXPECT_EQ(python::first_capitalised({}), std::nullopt);

  const std::string src = "__init__ = 1\n____ = 2\n_x_ = 3\nf(a)\n";
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::python), src);
  std::vector<TSNode> ids;
  const std::array<std::string_view, 1> kinds = {"identifier"};
  syntax::CollectKinds ctx{kinds, ids, {}, ts_tree_root_node(tree.get())};
  syntax::walk(ts_tree_root_node(tree.get()), ctx, syntax::collect_kinds);
  // The checks below index by source order: __init__, then ____, then _x_.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(python::assigned_name(ids[0], src), std::nullopt);
  // Only underscores, with nothing between them, so this is kept as a name although __init__ is
  // dropped. The number is the line of the assignment, counted from 1.
  EXPECT_EQ(python::assigned_name(ids[1], src), (std::pair<std::string, std::uint64_t>{"____", 2}));
  EXPECT_EQ(python::assigned_name(ids[2], src), (std::pair<std::string, std::uint64_t>{"_x_", 3}));
  EXPECT_TRUE(python::identifier_child(ids[0]));
  EXPECT_FALSE(python::identifier_child(ts_tree_root_node(tree.get())));
  EXPECT_FALSE(python::identifier_child(std::nullopt));

  EXPECT_TRUE(python::keep_clean_tree(syntax::parse(syntax::grammar(syntax::Grammar::python), "x = 1\n")));
  EXPECT_FALSE(python::keep_clean_tree(syntax::parse(syntax::grammar(syntax::Grammar::python), "x = = (\n")));
}

TEST(ItemHelpers, CrateIdentsAndNameTokens) {
  EXPECT_EQ(resolve::crate_ident("My-Lib"), "my_lib");
  EXPECT_EQ(resolve::crate_ident("my_lib"), "my_lib");
  EXPECT_EQ(resolve::crate_ident(""), "");
  // Lower-casing reaches beyond ASCII, and "-" becomes "_" while "." stays.
  EXPECT_EQ(resolve::crate_ident("ÜNÏ-2.x"), "ünï_2.x");
  // The full mapping may lengthen the text: U+0130 becomes "i" and U+0307.
  EXPECT_EQ(resolve::crate_ident("\u0130-A"), "i\u0307_a");
  EXPECT_EQ(judge::name_tokens("use My-Lib::x; É1 (a+b)"),
            (std::vector<std::string>{"use", "my_lib", "x", "é1", "a", "b"}));
  EXPECT_TRUE(judge::name_tokens(" ::/.").empty());

  // The module name has to lead the candidate as a whole word, so "my_library" and "x/my_lib"
  // fail. The last case passes only through "tokio" from this set.
  const std::set<std::string> names = {"tokio"};
  const struct {
    const char* candidate;
    bool names;
  } cases[] = {{"My-Lib", true},       {"my_lib::x", true},   {"my_lib/x", true},  {"my_lib.x", true},
               {"my_library", false},  {"my_lib_x", false},   {"x/my_lib", false}, {"", false},
               {"my_library uses tokio", true}};
  for (const auto& c : cases) EXPECT_EQ(judge::names_module("my_lib", names, c.candidate), c.names) << c.candidate;

  const std::set<std::string> first = {"a", "b"}, second = {"b", "c"};
  const struct {
    const char* name;
    bool second_only;
  } members[] = {{"c", true}, {"b", false}, {"a", false}, {"d", false}, {"", false}};
  for (const auto& m : members) EXPECT_EQ(judge::in_second_only(m.name, first, second), m.second_only) << m.name;
}

TEST(ItemHelpers, JavaScriptAndJava) {
  std::set<std::string> names;
  EXPECT_EQ(javascript::strip_prefix_supers("ns.", names, {"ns.Base", 1, std::nullopt}).name, "Base");
  // Without the prefix "a.B" would still be dotted, so the name stays whole and nothing is added
  // to names.
  EXPECT_EQ(javascript::strip_prefix_supers("ns.", names, {"ns.a.B", 1, std::nullopt}).name, "ns.a.B");
  EXPECT_EQ(javascript::strip_prefix_supers("ns.", names, {"Other", 1, std::nullopt}).name, "Other");
  EXPECT_EQ(names, (std::set<std::string>{"Base"}));

  const std::string src = "class A extends B<T> implements I, J<K> {}";
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::java), src);
  std::vector<TSNode> found;
  const std::array<std::string_view, 2> kinds = {"superclass", "type_list"};
  syntax::CollectKinds ctx{kinds, found, {}, ts_tree_root_node(tree.get())};
  syntax::walk(ts_tree_root_node(tree.get()), ctx, syntax::collect_kinds);
  ASSERT_EQ(found.size(), 2u);
  // The superclass node wraps the type, here B<T>.
  const TSNode super_type = ts_node_named_child(found[0], 0);
  EXPECT_EQ(java::type_name_before_generics(super_type, src), "B");
  const auto items = java::type_list_items(found[1]);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(java::type_name_before_generics(items[1], src), "J");
  // A node that is not a type list counts as one item itself; B<T> is not split into its name and
  // arguments.
  EXPECT_EQ(java::type_list_items(super_type).size(), 1u);
}

TEST(ItemHelpers, QmakeOrders) {
  std::vector<std::string_view> paths = {"a/c.pro", "x/y.pro", "a/b/c.pro", "z/w.pro"};
  std::stable_sort(paths.begin(), paths.end(), qmake::deeper_first);
  // Only a/b/c.pro lies deeper and moves to the front; the others keep their input order.
  EXPECT_EQ(paths, (std::vector<std::string_view>{"a/b/c.pro", "a/c.pro", "x/y.pro", "z/w.pro"}));
  EXPECT_FALSE(qmake::deeper_first("", "a"));
  // The first part is false when the project lies in the folder itself, the second when its folder
  // is the same or encloses it, as "" encloses "other". The third counts shared leading folders:
  // src/app and src/lib share only src, giving 1.
  EXPECT_EQ(qmake::project_rank("src/app", {"src/lib/lib.pro", "src/lib", 0}), std::tuple(true, true, 1u));
  EXPECT_EQ(qmake::project_rank("src/app", {"src/app/x.pro", "src/app", 2}), std::tuple(false, false, 2u));
  EXPECT_EQ(qmake::project_rank("other", {"lib.pro", "", 1}), std::tuple(true, false, 0u));
}

}  // namespace
}  // namespace cv::arch
