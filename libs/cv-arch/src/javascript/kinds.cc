// The kinds and fields of each grammar this reader parses with, looked up
// once per grammar.
#include "walk.h"

namespace cv::arch::javascript {

// Turns the grammar's names into a table indexed by symbol id, so the walk reads a node's kind and
// flags by number instead of comparing strings. Without a language the table stays empty and no
// field id is looked up.
Kinds::Kinds(syntax::Grammar g) : language_(syntax::grammar(g)) {
  // The size must follow the list: an extra entry does not compile, and a missing one leaves an
  // empty pair at the end. A name that a grammar lacks simply matches nothing. Matching is by text
  // alone, so a keyword token such as `class` gets the same kind as the node of that name, and
  // `instanceof`, which is just a token, can be found at all.
  static constexpr std::array<std::pair<std::string_view, K>, 95> kNamed = {{
      {"abstract_class_declaration", K::abstract_class_declaration},
      {"accessibility_modifier", K::accessibility_modifier},
      {"ambient_declaration", K::ambient_declaration},
      {"arguments", K::arguments},
      {"array", K::array},
      {"assignment_expression", K::assignment_expression},
      {"binary_expression", K::binary_expression},
      {"call_expression", K::call_expression},
      {"class", K::class_},
      {"class_declaration", K::class_declaration},
      {"class_heritage", K::class_heritage},
      {"comment", K::comment},
      {"empty_statement", K::empty_statement},
      {"enum_declaration", K::enum_declaration},
      {"export_statement", K::export_statement},
      {"expression_statement", K::expression_statement},
      {"function_declaration", K::function_declaration},
      {"function_signature", K::function_signature},
      {"generator_function_declaration", K::generator_function_declaration},
      {"hash_bang_line", K::hash_bang_line},
      {"identifier", K::identifier},
      {"if_statement", K::if_statement},
      {"import_alias", K::import_alias},
      {"import_statement", K::import_statement},
      {"interface_declaration", K::interface_declaration},
      {"internal_module", K::internal_module},
      {"jsx_opening_element", K::jsx_opening_element},
      {"jsx_self_closing_element", K::jsx_self_closing_element},
      {"lexical_declaration", K::lexical_declaration},
      {"member_expression", K::member_expression},
      {"module", K::module},
      {"nested_identifier", K::nested_identifier},
      {"nested_type_identifier", K::nested_type_identifier},
      {"new_expression", K::new_expression},
      {"non_null_expression", K::non_null_expression},
      {"override_modifier", K::override_modifier},
      {"property_identifier", K::property_identifier},
      {"readonly", K::readonly},
      {"shorthand_property_identifier", K::shorthand_property_identifier},
      {"this", K::this_},
      {"type_alias_declaration", K::type_alias_declaration},
      {"type_identifier", K::type_identifier},
      {"type_query", K::type_query},
      {"variable_declaration", K::variable_declaration},
      {"variable_declarator", K::variable_declarator},
      {"abstract_method_signature", K::abstract_method_signature},
      {"call_signature", K::call_signature},
      {"construct_signature", K::construct_signature},
      {"field_definition", K::field_definition},
      {"index_signature", K::index_signature},
      {"method_definition", K::method_definition},
      {"method_signature", K::method_signature},
      {"property_signature", K::property_signature},
      {"public_field_definition", K::public_field_definition},
      {"mapped_type_clause", K::mapped_type_clause},
      {"conditional_type", K::conditional_type},
      {"infer_type", K::infer_type},
      {"union_type", K::union_type},
      {"string", K::string},
      {"template_string", K::template_string},
      {"template_substitution", K::template_substitution},
      {"generic_type", K::generic_type},
      {"implements_clause", K::implements_clause},
      {"extends_clause", K::extends_clause},
      {"type_parameters", K::type_parameters},
      {"decorator", K::decorator},
      {"enum_assignment", K::enum_assignment},
      {"extends_type_clause", K::extends_type_clause},
      {"intersection_type", K::intersection_type},
      {"object_type", K::object_type},
      {"await_expression", K::await_expression},
      {"import", K::import_},
      {"import_require_clause", K::import_require_clause},
      {"import_clause", K::import_clause},
      {"export_clause", K::export_clause},
      {"named_imports", K::named_imports},
      {"import_specifier", K::import_specifier},
      {"export_specifier", K::export_specifier},
      {"namespace_export", K::namespace_export},
      {"namespace_import", K::namespace_import},
      {"statement_block", K::statement_block},
      {"instanceof", K::instanceof_},
      {"type_annotation", K::type_annotation},
      {"parenthesized_type", K::parenthesized_type},
      {"as_expression", K::as_expression},
      {"parenthesized_expression", K::parenthesized_expression},
      {"function", K::function_},
      {"function_expression", K::function_expression},
      {"arrow_function", K::arrow_function},
      {"generator_function", K::generator_function},
      {"else_clause", K::else_clause},
      {"return_statement", K::return_statement},
      {"default", K::default_},
      {"*", K::star},
      {"object", K::object},
  }};
  // These kinds go to `read_function` and also end the climb from a class to its enclosing
  // function. Signatures without a body are among them, since their parameters and types are read
  // the same way.
  static constexpr std::array<std::string_view, 12> kFunctions = {
      "function", "arrow_function", "call_signature", "construct_signature", "abstract_method_signature",
      "method_signature", "function_declaration", "function_expression", "method_definition",
      "generator_function_declaration", "function_signature", "generator_function"};
  // Kinds that can bring type names into scope, such as the `K` of a mapped type's index
  // signature. `visit_children` extends the locals for them before it goes down.
  static constexpr std::array<std::string_view, 9> kBinders = {
      "class", "function_type", "index_signature", "conditional_type", "constructor_type", "class_declaration",
      "interface_declaration", "type_alias_declaration", "abstract_class_declaration"};
  // The walk stops at these unless the node has a syntax error. `template_string` must stay out of
  // the list, because its substitutions hold expressions that have to be walked.
  static constexpr std::array<std::string_view, 11> kNothing = {
      "comment", "hash_bang_line", "jsx_closing_element", "jsx_text", "literal_type", "predefined_type",
      "number", "property_identifier", "regex", "string", "this_type"};
  // A linear search on exact names. It runs only while the table is built, not for each node.
  auto in = [](const auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // Zero without a language, which leaves the loops over the symbols with nothing to do.
  const std::uint32_t count = language_ ? ts_language_symbol_count(language_) : 0;
  table_.resize(count);
  // Goes by id rather than looking each name up once, because a grammar may give several symbols
  // the same name, and each of those ids needs its own entry.
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* text = ts_language_symbol_name(language_, static_cast<TSSymbol>(id));
    // A symbol without a name keeps the default entry.
    if (!text) continue;
    const std::string_view name(text);
    KindInfo& info = table_[id];
    // There is no early exit, but the names in the list are distinct, so at most one entry sets
    // the kind. A symbol not listed keeps the default kind and takes the general path in
    // `visit_expression`.
    for (const auto& [n, k] : kNamed)
      if (n == name) info.kind = k;
    info.function = in(kFunctions, name);
    info.binder = in(kBinders, name);
    info.nothing = in(kNothing, name);
  }
  // A second pass, because this flag comes from the function facts' own role table and not from
  // the lists above. `visit_expression` enters a node only if its symbol is counted, so a role
  // other than `other` is what makes the node visible to those facts.
  if (language_) {
    const auto roles = functions::role_table(language_, functions::javascript_spec());
    for (std::uint32_t id = 0; id < count; ++id)
      table_[id].counted = functions::role_of(*roles, static_cast<TSSymbol>(id)).kind != functions::RoleKind::other;
  }
  // `fields_` follows the order of `kFieldNames`, so whatever indexes it must keep to the same
  // order. A field that the grammar lacks gets id 0, the number tree-sitter also uses for a child
  // under no field.
  if (language_)
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
      fields_[i] = ts_language_field_id_for_name(language_, kFieldNames[i].data(),
                                                 static_cast<std::uint32_t>(kFieldNames[i].size()));
}

}  // namespace cv::arch::javascript
