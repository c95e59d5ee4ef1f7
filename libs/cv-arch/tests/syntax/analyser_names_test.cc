// Every node kind and field name the JavaScript, TypeScript and Python
// analysers compare against is one their grammars have: a name a grammar
// renamed or dropped would silently match nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "cv/arch/syntax/grammars.h"

namespace cv::arch::syntax {
namespace {

// Looks flat lists of names up in the tree-sitter grammars, without parsing any source. The
// JavaScript lists are checked against the JavaScript, TypeScript and TSX grammars together, where
// one grammar having the name is enough; the Python lists have a single grammar to match. is_kind
// and is_field do the lookups, and the one test runs them over the four arrays. "ERROR" is in the
// kinds although no grammar defines it: it is tree-sitter's built-in kind for text it could not
// parse, and the lookup knows it.
const char* const kJavascriptKinds[] = {
    "ERROR", "abstract_class_declaration", "abstract_method_signature", "accessibility_modifier",
    "ambient_declaration", "arguments", "array", "arrow_function", "as_expression", "assignment_expression",
    "await_expression", "binary_expression", "call_expression", "call_signature", "class", "class_declaration",
    "class_heritage", "comment", "conditional_type", "construct_signature", "constructor_type", "declaration",
    "decorator", "else_clause", "empty_statement", "enum_assignment", "enum_declaration", "export_clause",
    "export_specifier", "export_statement", "expression_statement", "extends_clause", "extends_type_clause",
    "field_definition", "function_declaration", "function_expression", "function_signature", "function_type",
    "generator_function", "generator_function_declaration", "generic_type", "hash_bang_line", "identifier",
    "if_statement", "implements_clause", "import", "import_alias", "import_clause", "import_require_clause",
    "import_specifier", "import_statement", "index_signature", "infer_type", "interface_declaration",
    "internal_module", "intersection_type", "jsx_closing_element", "jsx_opening_element",
    "jsx_self_closing_element", "jsx_text", "lexical_declaration", "literal_type", "mapped_type_clause",
    "member_expression", "method_definition", "method_signature", "module", "named_imports", "namespace_export",
    "namespace_import", "nested_identifier", "nested_type_identifier", "new_expression", "non_null_expression",
    "null", "number", "object", "object_type", "override_modifier", "parenthesized_expression",
    "parenthesized_type", "pattern", "predefined_type", "property_identifier", "property_signature",
    "public_field_definition", "regex", "return_statement", "shorthand_property_identifier", "statement_block",
    "string", "template_string", "template_substitution", "this", "this_type", "type", "type_alias_declaration",
    "type_annotation", "type_arguments", "type_identifier", "type_parameters", "type_query", "undefined",
    "union_type", "variable_declaration", "variable_declarator"};
// Field names have their own table in tree-sitter, so a word that is also a kind, such as
// decorator or pattern, needs an entry in both arrays.
const char* const kJavascriptFields[] = {
    "alias", "arguments", "body", "condition", "constructor", "declaration", "decorator", "function", "index",
    "left", "module", "name", "object", "operator", "parameter", "parameters", "pattern", "property",
    "return_type", "right", "source", "type", "type_arguments", "type_parameters", "value"};
// These must be named nodes, since is_kind does not look at anonymous tokens. A bare keyword or
// punctuation mark added here would fail the test.
const char* const kPythonKinds[] = {
    "ERROR", "as_pattern", "assignment", "attribute", "augmented_assignment", "binary_operator", "block", "call",
    "class_definition", "class_pattern", "comment", "concatenated_string", "decorated_definition", "decorator",
    "default_parameter", "dictionary_splat_pattern", "dotted_name", "elif_clause", "ellipsis", "else_clause",
    "except_clause", "expression_list", "expression_statement", "finally_clause", "float", "function_definition",
    "future_import_statement", "generic_type", "identifier", "if_statement", "import_from_statement",
    "import_statement", "keyword_argument", "lambda", "lambda_parameters", "list", "list_pattern",
    "list_splat_pattern", "parameters", "parenthesized_expression", "pass_statement", "pattern_list",
    "raise_statement", "return_statement", "set", "slice", "string", "string_content", "subscript",
    "try_statement", "tuple", "tuple_pattern", "type", "type_alias_statement", "type_parameter",
    "typed_default_parameter", "typed_parameter", "union_type", "wildcard_import", "with_statement", "yield"};
const char* const kPythonFields[] = {
    "alias", "arguments", "attribute", "body", "condition", "definition", "function", "left", "module_name",
    "name", "object", "operator", "parameters", "return_type", "right", "subscript", "superclasses", "type",
    "type_parameters", "value"};

// Returns true at the first grammar that has the name as a named node, and false for an empty
// list. One match is enough because TypeScript's syntax, such as interface_declaration, is missing
// from the plain JavaScript grammar. The length comes from strlen, so the name must end in a null
// character.
bool is_kind(std::initializer_list<Grammar> grammars, const char* name) {
  for (Grammar g : grammars)
    if (ts_language_symbol_for_name(grammar(g), name, static_cast<std::uint32_t>(std::strlen(name)), true)) return true;
  return false;
}

// Works like is_kind, but on the field table, where 0 again means that the name is unknown. Fields
// are not split into named and anonymous, so there is no flag to pass.
bool is_field(std::initializer_list<Grammar> grammars, const char* name) {
  for (Grammar g : grammars)
    if (ts_language_field_id_for_name(grammar(g), name, static_cast<std::uint32_t>(std::strlen(name)))) return true;
  return false;
}

// Failures print the name and the loops go on, so one run lists every name that is missing.
TEST(AnalyserNames, EveryKindAndFieldIsInTheGrammars) {
  // With auto, the braces make an initializer_list whose elements live as long as js does, so it
  // can be passed to every call in the loops.
  const auto js = {Grammar::javascript, Grammar::typescript, Grammar::tsx};
  for (const char* k : kJavascriptKinds) EXPECT_TRUE(is_kind(js, k)) << k;
  for (const char* f : kJavascriptFields) EXPECT_TRUE(is_field(js, f)) << f;
  // With one grammar in the list, the "any of them" rule becomes a strict check.
  for (const char* k : kPythonKinds) EXPECT_TRUE(is_kind({Grammar::python}, k)) << k;
  for (const char* f : kPythonFields) EXPECT_TRUE(is_field({Grammar::python}, f)) << f;
  // The grouped except clause is gone from this grammar generation: except*
  // parses as an except_clause, which the Python reader reads the same way.
  EXPECT_FALSE(is_kind({Grammar::python}, "except_group_clause"));
}

}  // namespace
}  // namespace cv::arch::syntax
