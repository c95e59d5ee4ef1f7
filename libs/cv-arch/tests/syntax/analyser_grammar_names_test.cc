// Every node kind and field the Java, Rust, C# and Kotlin analysers compare against
// exists in their grammars: a renamed kind or field would silently read
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::syntax {
namespace {

// Looks names up in the tree-sitter grammars' own tables, then parses tiny sources to pin tree
// shapes that a name lookup cannot show. The first test walks a table with one entry of this type
// per grammar, asking has_kind for the kinds and the field table for the fields. The second test
// parses a snippet per shape and searches its tree with all_of. The nodes all_of returns point
// into the parsed tree, so each block keeps its Tree alive until its last check.
struct Names {
  Grammar grammar;
  // Named nodes and bare keyword tokens may both stand here, because has_kind accepts either sort.
  std::vector<std::string_view> kinds;
  // Fields live in a table of their own in tree-sitter, so a word such as type_parameters can be
  // listed both as a kind and as a field of Java.
  std::vector<std::string_view> fields;
};

// Returns true if the grammar knows the name as a named node or as an anonymous token. Tree-sitter
// answers 0 for a name it does not have, which is why both results are compared with 0.
bool has_kind(const TSLanguage* g, std::string_view k) {
  const std::string s(k);
  const auto n = static_cast<std::uint32_t>(s.size());
  // The last argument chooses between named and anonymous symbols. Asking for named ones alone
  // would reject C#'s "this" and "base", which the shapes test below shows to be anonymous tokens.
  return ts_language_symbol_for_name(g, s.data(), n, true) != 0 || ts_language_symbol_for_name(g, s.data(), n, false) != 0;
}

// A name that one of these analysers starts to compare against belongs in the list of its grammar
// here. The checks are EXPECTs, so a single run reports all the missing names instead of stopping
// at the first.
TEST(AnalyserGrammarNames, JavaRustCSharpAndKotlinKindsAndFieldsExist) {
  const std::vector<Names> all = {
      {Grammar::java,
      {
       "annotated_type", "annotation", "annotation_type_body", "annotation_type_declaration",
       "annotation_type_element_declaration", "argument_list", "assignment_expression", "asterisk",
       "block_comment", "cast_expression", "catch_formal_parameter", "catch_type", "class_body",
       "class_declaration", "compact_constructor_declaration", "constant_declaration",
       "constructor_declaration", "dimensions", "enhanced_for_statement", "enum_body",
       "enum_body_declarations", "enum_constant", "enum_declaration", "field_access", "field_declaration",
       "formal_parameter", "formal_parameters", "generic_type", "identifier", "import_declaration",
       "instanceof_expression", "interface_body", "interface_declaration", "lambda_expression", "line_comment",
       "local_variable_declaration", "marker_annotation", "method_declaration", "method_invocation",
       "method_reference", "modifiers", "module_declaration", "object_creation_expression",
       "package_declaration", "record_declaration", "record_pattern", "resource", "scoped_identifier",
       "scoped_type_identifier", "spread_parameter", "static", "string_literal", "super_interfaces", "this",
       "throws", "type_arguments", "type_identifier", "type_list", "type_parameters", "type_pattern"},
      {
       "arguments", "body", "declarator", "field", "left", "name", "object", "operator", "parameters", "right",
       "type", "type_parameters", "value"}},
      {Grammar::rust,
      {
       "attribute_item", "block_comment", "call_expression", "closure_expression", "const_item", "enum_item",
       "enum_variant", "enum_variant_list", "field_declaration", "field_expression", "function_item",
       "function_signature_item", "generic_type", "generic_type_with_turbofish", "identifier", "impl_item",
       "inner_attribute_item", "let_declaration", "line_comment", "macro_invocation", "mod_item",
       "ordered_field_declaration_list", "parameter", "parameters", "parenthesized_expression", "pointer_type",
       "reference_expression", "reference_type", "scoped_identifier", "scoped_type_identifier",
       "scoped_use_list", "self", "static_item", "string_literal", "struct_expression", "struct_item",
       "trait_item", "try_expression", "type_binding", "type_identifier", "type_item", "unary_expression",
       "union_item", "use_as_clause", "use_declaration", "use_list", "use_wildcard", "visibility_modifier"},
      {
       "alias", "argument", "body", "bounds", "field", "function", "list", "macro", "name", "parameters",
       "path", "pattern", "return_type", "trait", "type", "type_arguments", "type_parameters", "value"}},
      {Grammar::c_sharp,
      {
       "alias_qualified_name", "anonymous_method_expression", "argument", "argument_list",
       "array_creation_expression", "array_rank_specifier", "array_type", "arrow_expression_clause",
       "as_expression", "assignment_expression", "attribute", "attribute_list", "base", "base_list",
       "cast_expression", "catch_declaration", "class_declaration", "comment", "conditional_access_expression",
       "constant_pattern", "constructor_declaration", "conversion_operator_declaration",
       "declaration_expression", "declaration_list", "declaration_pattern", "delegate_declaration",
       "destructor_declaration", "enum_declaration", "enum_member_declaration", "enum_member_declaration_list",
       "event_declaration", "event_field_declaration", "explicit_interface_specifier", "field_declaration",
       "file_scoped_namespace_declaration", "foreach_statement", "from_clause", "function_pointer_parameter",
       "function_pointer_type", "generic_name", "global_attribute", "global_statement", "identifier",
       "implicit_type", "indexer_declaration", "interface_declaration", "invocation_expression",
       "is_expression", "join_clause", "join_into_clause", "lambda_expression", "let_clause",
       "local_function_statement", "member_access_expression", "member_binding_expression",
       "method_declaration", "modifier", "namespace_declaration", "nullable_type",
       "object_creation_expression", "operator_declaration", "parameter", "parameter_list",
       "parenthesized_variable_designation", "pointer_type", "postfix_unary_expression", "preproc_elif",
       "preproc_else", "preproc_if", "preproc_if_in_attribute_list", "primary_constructor_base_type",
       "property_declaration", "qualified_name", "raw_string_literal", "record_declaration",
       "recursive_pattern", "ref_type", "return_statement", "scoped_type", "string_literal",
       "struct_declaration", "this", "tuple_element", "tuple_pattern", "tuple_type", "type_argument_list",
       "type_parameter_constraints_clause", "type_parameter_list", "using_directive", "variable_declaration",
       "variable_declarator", "verbatim_string_literal"},
      {
       "accessors", "alias", "arguments", "body", "condition", "expression", "function", "left", "name",
       "operator", "parameters", "qualifier", "right", "type", "value"}},
      {Grammar::kotlin,
       {"annotated_expression", "annotated_lambda", "annotation", "anonymous_function", "assignment", "block_comment",
        "call_expression", "callable_reference", "catch_block", "class_body", "class_declaration", "class_parameter",
        "class_parameters", "companion_object", "constructor_invocation", "delegation_specifier",
        "delegation_specifiers", "do_while_statement", "enum_class_body", "enum_entry", "explicit_delegation",
        "file_annotation", "for_statement", "function_body", "function_declaration", "function_type",
        "function_type_parameters", "function_value_parameters", "getter", "identifier", "if_expression", "import",
        "infix_expression", "lambda_literal", "lambda_parameters", "line_comment", "modifiers",
        "multi_variable_declaration", "navigation_expression", "non_nullable_type", "nullable_type",
        "object_declaration", "package_header", "parameter", "parenthesized_type", "primary_constructor",
        "property_declaration", "property_delegate", "qualified_identifier", "secondary_constructor", "shebang",
        "string_literal", "this_expression", "type_alias", "type_constraints", "type_parameters", "unary_expression",
        "user_type", "variable_declaration", "when_entry", "while_statement"},
       {"left", "name", "operator", "right"}},
  };
  for (const auto& n : all) {
    const TSLanguage* g = grammar(n.grammar);
    // The message carries the grammar as well as the name, since many kinds, such as identifier,
    // are listed for several grammars.
    for (const auto k : n.kinds) EXPECT_TRUE(has_kind(g, k)) << grammar_name(n.grammar) << " kind " << k;
    for (const auto f : n.fields) {
      const std::string s(f);
      // Field ids start at 1, and 0 means that the grammar has no field of this name.
      EXPECT_NE(ts_language_field_id_for_name(g, s.data(), static_cast<std::uint32_t>(s.size())), 0)
          << grammar_name(n.grammar) << " field " << f;
    }
  }
}

// Every node of the kind below the root, named or not, in tree order.
std::vector<TSNode> all_of(TSNode root, std::string_view kind) {
  std::vector<TSNode> out;
  // The search starts with the root itself, so a root of the wanted kind is part of the result. An
  // explicit stack replaces recursion, so a deep tree does not use up the call stack.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (std::string_view(ts_node_type(n)) == kind) out.push_back(n);
    // Children are pushed last to first so that the first is popped next: for children a, b, c the
    // pushes are c, b, a, and a with all below it is visited before b. The count includes
    // anonymous children, which is how tokens are found. Testing i before the decrement makes a
    // node without children skip the loop.
    for (std::uint32_t i = ts_node_child_count(n); i-- > 0;) stack.push_back(ts_node_child(n, i));
  }
  return out;
}

// The shapes the analysers rely on beyond the names.
TEST(AnalyserGrammarNames, ShapesTheWalkersRelyOn) {
  {
    // One switch with a numbered case and a default, to see how the Java grammar labels the two.
    const std::string t = "class A { void f(int x) { switch (x) { case 1: break; default: } } }";
    Tree tree = parse(grammar(Grammar::java), t);
    const auto labels = all_of(ts_tree_root_node(tree.get()), "switch_label");
    // Both branches give a switch_label, so the kind alone cannot tell a default from a case. This
    // must be an ASSERT because labels[1] is read next.
    ASSERT_EQ(labels.size(), 2u);
    // What marks the default branch is the keyword token below its label, which all_of finds
    // because it visits anonymous children too.
    EXPECT_EQ(all_of(labels[1], "default").size(), 1u);
  }
  {
    const std::string t = "fn f<T: X>() {}";
    Tree tree = parse(grammar(Grammar::rust), t);
    // A bounded parameter such as T: X is one type_parameter node, with the bound inside it.
    const auto params = all_of(ts_tree_root_node(tree.get()), "type_parameter");
    ASSERT_EQ(params.size(), 1u);
    auto name = field(params[0], "name");
    // Stops the test before the empty optional would be dereferenced.
    ASSERT_TRUE(name.has_value());
    // The name field covers T alone, without the bound X.
    EXPECT_EQ(text(*name, t), "T");
  }
  {
    const std::string t = "class A { int x = 1; void M() { this.x = base.y; } }";
    const TSLanguage* g = grammar(Grammar::c_sharp);
    Tree tree = parse(g, t);
    const TSNode root = ts_tree_root_node(tree.get());
    // Both words are anonymous tokens in C#, so a walk over named children only would not meet
    // them.
    for (const char* k : {"this", "base"}) {
      const auto nodes = all_of(root, k);
      ASSERT_FALSE(nodes.empty()) << k;
      EXPECT_FALSE(ts_node_is_named(nodes[0])) << k;
    }
    // The field x = 1 in the snippet has no wrapper node of this kind around its value. The 19 is
    // the length of the name, and 0 is the answer for an unknown one.
    EXPECT_EQ(ts_language_symbol_for_name(g, "equals_value_clause", 19, true), 0);
  }
  {
    const std::string t = "package p\ntype I interface { int | string }\n";
    Tree tree = parse(grammar(Grammar::go), t);
    // A union of types inside a Go interface shows up as type_elem; one such node is enough here.
    EXPECT_FALSE(all_of(ts_tree_root_node(tree.get()), "type_elem").empty());
  }
}

}  // namespace
}  // namespace cv::arch::syntax
