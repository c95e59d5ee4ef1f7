/*
 * Checks how names are taken from JavaScript and TypeScript import and export clauses. Each test
 * parses a short source, collects the syntax nodes of one kind with nodes_of and hands them to
 * specifier_names or exported_name_nodes. Nodes point into their tree, so the tree has to outlive
 * them.
 */
#include "cv/arch/javascript/import_names.h"

#include <gtest/gtest.h>

#include <functional>

#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::javascript {
namespace {

using Names = std::vector<std::pair<std::string, std::string>>;

// Every node of the kind, in pre-order.
std::vector<TSNode> nodes_of(TSNode root, std::string_view kind) {
  std::vector<TSNode> out, stack{root};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (kind == ts_node_type(n)) out.push_back(n);
    // Children are pushed last to first, so the first is popped next and the result keeps source
    // order. Counting down inside the condition also works for zero children, with an unsigned
    // index.
    for (uint32_t i = ts_node_named_child_count(n); i-- > 0;) stack.push_back(ts_node_named_child(n, i));
  }
  return out;
}

Names specifiers(syntax::Grammar g, const std::string& source, std::string_view kind) {
  const auto tree = syntax::parse(syntax::grammar(g), source);
  Names out;
  for (const auto n : nodes_of(ts_tree_root_node(tree.get()), kind)) {
    // A node that gives no pair is skipped, so the result may be shorter than the list of nodes.
    if (auto p = specifier_names(n, source)) out.push_back(*p);
  }
  return out;
}

TEST(JsSpecifiers, ImportAndExportNamesWithAliases) {
  const std::string src = "import { a as b, c, default as x } from 'm';\nexport { d as e };\n";
  EXPECT_EQ(specifiers(syntax::Grammar::javascript, src, "import_specifier"),
            (Names{{"a", "b"}, {"c", "c"}, {"default", "x"}}));
  EXPECT_EQ(specifiers(syntax::Grammar::typescript, src, "export_specifier"), (Names{{"d", "e"}}));
  // A name written as a string keeps its quotes.
  EXPECT_EQ(specifiers(syntax::Grammar::javascript, "import { \"q r\" as s } from 'm';", "import_specifier"),
            (Names{{"\"q r\"", "s"}}));
}

TEST(JsSpecifiers, ExportedNameNodes) {
  const std::string src = "export { x, y as z };\nexport {};\nexport default w;\n";
  const auto tree = syntax::parse(syntax::grammar(syntax::Grammar::tsx), src);
  std::vector<std::string> names;
  std::vector<std::size_t> sizes;
  for (const auto clause : nodes_of(ts_tree_root_node(tree.get()), "export_clause")) {
    const auto found = exported_name_nodes(clause);
    sizes.push_back(found.size());
    for (const auto n : found) names.emplace_back(syntax::text(n, src));
  }
  // It is the local name that is returned: for "y as z" that is y.
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 0}));
  const auto ids = nodes_of(ts_tree_root_node(tree.get()), "identifier");
  ASSERT_FALSE(ids.empty());
  // A bare identifier, as in "export default w", stands for itself. The root node is neither that
  // nor a clause and gives nothing.
  EXPECT_EQ(exported_name_nodes(ids.back()).size(), 1u);
  EXPECT_TRUE(exported_name_nodes(ts_tree_root_node(tree.get())).empty());
}

}  // namespace
}  // namespace cv::arch::javascript
