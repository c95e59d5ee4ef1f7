/*
 * Finds the functions in a tree-sitter syntax tree and gives each a name, a line range, a digest
 * of its text and a complexity that starts at 1 and grows with its decisions. Per-language word
 * lists become a FunctionSpec, which role_table turns into a lookup from grammar symbol to role.
 * Fold carries the state: the open function, the stack of scope names and the facts found so far.
 * It is driven either by walk over a whole subtree or node by node through enter_role, Siblings
 * and leave, and finish hands the facts over. Both ways must treat a node alike, so a change in
 * walk usually needs its twin.
 */
#include "cv/arch/syntax/functions.h"

#include <algorithm>
#include <cctype>
#include <array>

#include "cv/arch/code/digest.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::functions {
namespace {

using SV = std::string_view;

namespace js {
// The lists hold node kinds as the grammar names them. role_table goes from the grammar's symbols
// to these lists, so an entry the grammar does not know has no effect and raises no error.
constexpr std::array<SV, 7> functions = {"function_declaration", "function_expression", "function",
                                         "generator_function_declaration", "generator_function",
                                         "arrow_function", "method_definition"};
constexpr std::array<SV, 8> branches = {"if_statement",  "ternary_expression", "for_statement",
                                        "for_in_statement", "while_statement", "do_statement",
                                        "switch_case",   "catch_clause"};
constexpr std::array<SV, 2> operator_kinds = {"binary_expression", "augmented_assignment_expression"};
constexpr std::array<SV, 6> operators = {"&&", "||", "?" "?", "&&=", "||=", "?" "?="};
constexpr std::array<KindField, 3> scopes = {
    {{"class_declaration", "name"}, {"class", "name"}, {"abstract_class_declaration", "name"}}};
// Nothing below a skipped kind is visited, so no function, decision or gathered node is found
// there.
constexpr std::array<SV, 7> skipped = {"import_statement", "string", "comment", "type_annotation",
                                       "type_alias_declaration", "interface_declaration", "regex"};
// An arrow function or function expression without a name of its own takes the variable's: `const
// f = () => 1` is reported as "f".
constexpr std::array<KindField, 1> named_by_parent = {{{"variable_declarator", "name"}}};
}  // namespace js

namespace py {
constexpr std::array<SV, 2> functions = {"function_definition", "lambda"};
// An elif counts for itself beside its if, and a comprehension's clauses count too: `[x for x in
// xs if x]` adds 2, one for the for_in_clause and one for the if_clause.
constexpr std::array<SV, 9> branches = {"if_statement",    "elif_clause",  "for_statement",
                                        "while_statement", "except_clause", "conditional_expression",
                                        "for_in_clause",   "if_clause",    "case_clause"};
constexpr std::array<SV, 1> operator_kinds = {"boolean_operator"};
constexpr std::array<SV, 2> operators = {"and", "or"};
constexpr std::array<KindField, 1> scopes = {{{"class_definition", "name"}}};
constexpr std::array<SV, 5> skipped = {"import_statement", "import_from_statement", "string",
                                       "comment", "type"};
}  // namespace py

namespace java {
constexpr std::array<SV, 4> functions = {"method_declaration", "constructor_declaration",
                                         "lambda_expression", "compact_constructor_declaration"};
constexpr std::array<SV, 7> branches = {"if_statement",    "for_statement", "enhanced_for_statement",
                                        "while_statement", "do_statement",  "catch_clause",
                                        "ternary_expression"};
// A label counts unless its text starts with the prefix: "case 1:" adds 1, "default:" adds 0.
constexpr std::array<KindPrefix, 1> cases_unless = {{{"switch_label", "default"}}};
constexpr std::array<SV, 1> operator_kinds = {"binary_expression"};
constexpr std::array<SV, 2> operators = {"&&", "||"};
// An anonymous class ("new Runnable() { ... }") is a scope named by its type
// (`is_scope_here`), so its methods are told apart from the enclosing class's.
constexpr std::array<KindField, 5> scopes = {{{"class_declaration", "name"},
                                              {"interface_declaration", "name"},
                                              {"enum_declaration", "name"},
                                              {"record_declaration", "name"},
                                              {"object_creation_expression", "type"}}};
constexpr std::array<SV, 5> skipped = {"import_declaration", "package_declaration", "string_literal",
                                       "line_comment", "block_comment"};
}  // namespace java

namespace rust {
constexpr std::array<SV, 2> functions = {"function_item", "closure_expression"};
constexpr std::array<SV, 3> branches = {"if_expression", "while_expression", "for_expression"};
// These count only when the field is present: a let with an else block, and a match pattern with
// an if guard. A plain let or pattern adds nothing.
constexpr std::array<KindField, 2> branches_if_field = {
    {{"let_declaration", "alternative"}, {"match_pattern", "condition"}}};
// The first arm among its siblings is free and each later one adds 1, so a match with three arms
// adds 2.
constexpr std::array<SV, 1> cases = {"match_arm"};
constexpr std::array<SV, 1> operator_kinds = {"binary_expression"};
constexpr std::array<SV, 2> operators = {"&&", "||"};
constexpr std::array<KindField, 2> scopes = {{{"impl_item", "type"}, {"trait_item", "name"}}};
// Compared with the end of the attribute's text after its whitespace is removed. "#[test]" and
// "#[tokio::test]" end in the first entry; "#[cfg(test)]" ends in ")]" and so needs the second.
constexpr std::array<SV, 2> test_attributes = {"test]", "cfg(test)]"};
// Skipping token_tree leaves macro arguments out: a closure or && written inside a macro call is
// not counted.
constexpr std::array<SV, 6> skipped = {"token_tree",         "use_declaration", "string_literal",
                                       "raw_string_literal", "line_comment",    "block_comment"};
}  // namespace rust

namespace cs {
constexpr std::array<SV, 6> functions = {"method_declaration",         "constructor_declaration",
                                         "local_function_statement",   "lambda_expression",
                                         "anonymous_method_expression", "operator_declaration"};
constexpr std::array<SV, 8> branches = {"if_statement",    "for_statement", "foreach_statement",
                                        "while_statement", "do_statement",  "catch_clause",
                                        "conditional_expression", "switch_expression_arm"};
constexpr std::array<KindPrefix, 1> cases_unless = {{{"switch_section", "default"}}};
constexpr std::array<SV, 1> operator_kinds = {"binary_expression"};
constexpr std::array<SV, 3> operators = {"&&", "||", "??"};
constexpr std::array<KindField, 4> scopes = {{{"class_declaration", "name"},
                                              {"struct_declaration", "name"},
                                              {"interface_declaration", "name"},
                                              {"record_declaration", "name"}}};
constexpr std::array<SV, 5> skipped = {"using_directive", "string_literal", "verbatim_string_literal",
                                       "raw_string_literal", "comment"};
}  // namespace cs

namespace c {
constexpr std::array<SV, 2> functions = {"function_definition", "lambda_expression"};
constexpr std::array<SV, 7> branches = {"if_statement",    "for_statement", "for_range_loop",
                                        "while_statement", "do_statement",  "catch_clause",
                                        "conditional_expression"};
constexpr std::array<KindPrefix, 1> cases_unless = {{{"case_statement", "default"}}};
constexpr std::array<SV, 1> operator_kinds = {"binary_expression"};
// The spelled-out tokens are listed beside the symbols because the operator is compared by its
// source text.
constexpr std::array<SV, 4> operators = {"&&", "||", "and", "or"};
constexpr std::array<KindField, 2> scopes = {{{"class_specifier", "name"},
                                              {"struct_specifier", "name"}}};
constexpr std::array<SV, 4> skipped = {"preproc_include", "string_literal", "raw_string_literal",
                                       "comment"};
}  // namespace c

namespace go {
constexpr std::array<SV, 3> functions = {"function_declaration", "method_declaration",
                                         "func_literal"};
// There is no list of prefixes to exclude here: the grammar gives a default clause a node kind of
// its own, which is simply not listed.
constexpr std::array<SV, 5> branches = {"if_statement", "for_statement", "expression_case",
                                        "type_case", "communication_case"};
constexpr std::array<SV, 1> operator_kinds = {"binary_expression"};
constexpr std::array<SV, 2> operators = {"&&", "||"};
constexpr std::array<SV, 5> skipped = {"import_declaration", "package_clause",
                                       "interpreted_string_literal", "raw_string_literal", "comment"};
}  // namespace go

namespace kt {
constexpr std::array<SV, 4> functions = {"function_declaration", "anonymous_function",
                                         "lambda_literal", "secondary_constructor"};
constexpr std::array<SV, 5> branches = {"if_expression", "for_statement", "while_statement",
                                        "do_while_statement", "catch_block"};
constexpr std::array<KindPrefix, 1> cases_unless = {{{"when_entry", "else"}}};
constexpr std::array<SV, 1> operator_kinds = {"binary_expression"};
constexpr std::array<SV, 3> operators = {"&&", "||", "?:"};
constexpr std::array<KindField, 2> scopes = {{{"class_declaration", "name"},
                                              {"object_declaration", "name"}}};
constexpr std::array<SV, 5> skipped = {"import", "package_header", "string_literal", "line_comment",
                                       "block_comment"};
}  // namespace kt

// The descent through a C or C++ declarator ends at one of these kinds. Since qualified_identifier
// is among them, "A::f" is taken whole and not split into its parts.
constexpr std::array<SV, 6> kDeclaratorNames = {"identifier", "operator_name", "destructor_name",
                                                 "field_identifier", "qualified_identifier", "operator_cast"};
// Upper bound on the wrappers peeled off a declarator or type, so that odd or deeply nested input
// ends the loops. What happens at the bound is up to each loop: a declarator gives no name, a type
// is named by the node reached.
constexpr std::size_t kDeclaratorSteps = 8;

bool contains(std::span<const SV> list, SV s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The result points into the list's own storage, or is null when no entry has the kind. With a
// repeated kind the first entry wins.
template <class Pair>
const Pair* find_kind(std::span<const Pair> list, SV kind) {
  for (const auto& p : list) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

// Through the per-thread field-id cache: asking by name scans the
// grammar's field names each time.
TSNode child_by_name(TSNode n, const char* field) {
  // Id 0 means the grammar has no field of that name. The null node returned then lets shared code
  // ask for "receiver" or "declarator" in every language.
  const TSFieldId id = syntax::field_id(ts_node_language(n), field);
  return id == 0 ? TSNode{} : cv_child_by_field_id(n, id);
}

bool has_field(TSNode n, const char* field) { return !ts_node_is_null(child_by_name(n, field)); }

bool ends_with(SV s, SV tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// `parent`: the node's parent, as the walk knows it (asking the tree for a
// parent costs a walk down from the root).
// Whether a node of a scope kind opens a scope: an object creation only when
// it has a class body of its own.
bool is_scope_here(TSNode node) {
  if (SV(ts_node_type(node)) != "object_creation_expression") return true;
  const std::uint32_t n = ts_node_named_child_count(node);
  // Only direct children are looked at. In `new A(new B() { ... })` the body belongs to B, so B
  // opens a scope and A does not.
  for (std::uint32_t i = 0; i < n; ++i)
    if (SV(ts_node_type(ts_node_named_child(node, i))) == "class_body") return true;
  return false;
}

// A Go method's receiver type, "Buffer" of "(b *Buffer)" or "(l *List[T])";
// empty when the node has no receiver. Read through the tree, not the text: a
// comment may stand anywhere in the parentheses ((T /* note */) m()), and the
// type may be parenthesised ((x *(T),) m()).
std::string receiver_type(TSNode node, SV source) {
  TSNode r = child_by_name(node, "receiver");
  if (ts_node_is_null(r)) return {};
  TSNode t{};
  // Takes the type of the first parameter_declaration and passes over other children, such as
  // comments.
  for (std::uint32_t i = 0, n = ts_node_named_child_count(r); i < n && ts_node_is_null(t); ++i)
    if (const TSNode p = ts_node_named_child(r, i); SV(ts_node_type(p)) == "parameter_declaration")
      t = child_by_name(p, "type");
  // Peels one wrapper per step: "*List[T]" goes from pointer_type to generic_type to the plain
  // name "List", where the loop breaks.
  for (std::size_t step = 0; step < kDeclaratorSteps && !ts_node_is_null(t); ++step) {
    const SV kind = ts_node_type(t);
    if (kind == "generic_type") {
      t = child_by_name(t, "type");
    } else if (kind == "pointer_type" || kind == "parenthesized_type") {
      // If the wrapper holds nothing but comments, inner stays null, the loop ends and the
      // receiver counts as absent.
      TSNode inner{};
      for (std::uint32_t i = 0, n = ts_node_named_child_count(t); i < n && ts_node_is_null(inner); ++i)
        if (const TSNode c = ts_node_named_child(t, i); SV(ts_node_type(c)) != "comment") inner = c;
      t = inner;
    } else {
      break;
    }
  }
  if (ts_node_is_null(t)) return {};
  SV text = syntax::text(t, source);
  // Cuts type arguments that are still in the text of the node the loop ended on, since clean_name
  // removes only those in angle brackets.
  if (const auto bracket = text.find('['); bracket != SV::npos) text = text.substr(0, bracket);
  return clean_name(text);
}

// A Kotlin name in backticks (fun `a - b, c + d`()): the text between them
// exactly as written, blanks and brackets included.
std::optional<SV> backticked(SV t) {
  // Needs at least one character between the ticks. The view returned points into the caller's
  // text.
  if (t.size() > 2 && t.front() == '`' && t.back() == '`') return t.substr(1, t.size() - 2);
  return std::nullopt;
}

// A scope's name from its field's node. An impl for a reference or a
// pointer is named by the type behind it (&'a str: str), the type its
// additions go to; a tuple, array or slice type by its text whole ("()",
// "[(K, V); N]"); a Kotlin class written in backticks without them, as its
// type is named.
std::string scope_name(TSNode n, SV source) {
  // Each step either returns, stops or goes one reference deeper: "&[T; 4]" is a reference_type
  // first, then an array_type, and gives "[T; 4]" untouched. clean_name would damage such text, as
  // it cuts at "(" and drops blanks.
  for (std::size_t step = 0; step < kDeclaratorSteps; ++step) {
    const SV kind = ts_node_type(n);
    if (kind == "unit_type" || kind == "tuple_type" || kind == "array_type")
      return std::string(unicode::trim(syntax::text(n, source)));
    if (kind != "reference_type" && kind != "pointer_type") break;
    const TSNode behind = child_by_name(n, "type");
    if (ts_node_is_null(behind)) break;
    n = behind;
  }
  if (auto ticked = backticked(syntax::text(n, source))) return std::string(*ticked);
  return clean_name(syntax::text(n, source));
}

// Sources are tried in a fixed order: the node's own name field, the C-style declarator chain, the
// C# operator token, the parent's name where the spec allows it, then "(anonymous)". The result is
// never prefixed with the enclosing scope; add_function does that and also relies on the exact
// text "(anonymous)".
std::string name_of_function(TSNode node, TSNode parent, SV source, const FunctionSpec& spec) {
  if (TSNode n = child_by_name(node, "name"); !ts_node_is_null(n)) {
    // A method named by a string literal ("a + b"() {}) keeps the literal
    // whole: its blanks and brackets are the name's own.
    if (SV(ts_node_type(n)) == "string") return std::string(unicode::trim(syntax::text(n, source)));
    // Has to come before clean_name, which would cut a backticked name at a bracket and drop some
    // of its blanks.
    if (auto ticked = backticked(syntax::text(n, source))) return std::string(*ticked);
    // A Go method is named by its receiver's type, as a member by its class.
    if (std::string receiver = receiver_type(node, source); !receiver.empty())
      return receiver + "::" + clean_name(syntax::text(n, source));
    return clean_name(syntax::text(n, source));
  }
  if (TSNode d = child_by_name(node, "declarator"); !ts_node_is_null(d)) {
    // For `int *f(int)` the path is pointer_declarator, function_declarator, identifier, giving
    // "f". Running out of nodes or steps falls through to the later sources.
    for (std::size_t step = 0; step < kDeclaratorSteps && !ts_node_is_null(d); ++step) {
      const SV kind = ts_node_type(d);
      if (contains(kDeclaratorNames, kind)) return clean_name(syntax::text(d, source));
      // A lambda's declarator holds only its parameters: it has no name.
      if (kind == "parameter_list" || kind.starts_with("abstract_")) break;
      TSNode next = child_by_name(d, "declarator");
      // Some wrappers, such as a reference or parenthesised declarator, have no declarator field;
      // their first named child is followed instead.
      d = ts_node_is_null(next) ? ts_node_named_child(d, 0) : next;
    }
  }
  // A C# operator has no name but its operator token (`operator ==`,
  // `operator true`), which would be cut at a "<" or "(".
  if (SV(ts_node_type(node)) == "operator_declaration") {
    if (TSNode op = child_by_name(node, "operator"); !ts_node_is_null(op))
      return "operator " + std::string(unicode::trim(syntax::text(op, source)));
  }
  if (spec.named_by_parent.empty()) return "(anonymous)";
  if (!ts_node_is_null(parent)) {
    if (const auto* p = find_kind(spec.named_by_parent, ts_node_type(parent))) {
      TSNode c = child_by_name(parent, p->field);
      // A destructuring pattern is not a name, so its function stays anonymous; the kind must end
      // in "identifier".
      if (!ts_node_is_null(c) && ends_with(ts_node_type(c), "identifier")) {
        return clean_name(syntax::text(c, source));
      }
    }
  }
  return "(anonymous)";
}

// What one node adds to the complexity of the function around it, either 0 or 1. A chain counts
// through its nested nodes: `a && b || c` is two binary expressions and adds 2. case_seen tells
// whether an earlier sibling was already a case, which the node alone cannot show.
std::uint32_t decisions(const Role& role, TSNode node, SV source, const FunctionSpec& spec,
                        bool case_seen) {
  switch (role.kind) {
    case RoleKind::branch: return 1;
    case RoleKind::branch_if_field: return has_field(node, role.field) ? 1 : 0;
    case RoleKind::case_: return case_seen ? 1 : 0;
    case RoleKind::case_unless: {
      const SV t = unicode::trim_start(syntax::text(node, source));
      return t.substr(0, role.prefix.size()) == role.prefix ? 0 : 1;
    }
    case RoleKind::operator_: {
      // Without an operator field, the first unnamed child is taken as the operator token. The
      // kind alone is not enough to count, because `a + b` has the same kind as `a && b`.
      TSNode op = child_by_name(node, "operator");
      if (ts_node_is_null(op)) {
        const std::uint32_t n = ts_node_child_count(node);
        for (std::uint32_t i = 0; i < n; ++i) {
          TSNode c = ts_node_child(node, i);
          if (!ts_node_is_named(c)) {
            op = c;
            break;
          }
        }
      }
      if (ts_node_is_null(op)) return 0;
      return contains(spec.operators, syntax::text(op, source)) ? 1 : 0;
    }
    // Functions, scopes and the remaining roles are no decisions, so callers may pass them without
    // checking first.
    default: return 0;
  }
}

// One entry of the per-thread cache, matched by the addresses of spec and grammar and not by their
// contents. Both must therefore stay alive and unchanged at their address; the *_spec functions
// meet this by returning statics.
struct CachedTable {
  const FunctionSpec* spec;
  const TSLanguage* grammar;
  std::shared_ptr<const RoleTable> table;
};

// Builds a table the first time a thread meets a pair of spec and grammar and reuses it from then
// on. Being thread_local, the cache needs no lock. The shared_ptr is returned by value, so a
// Fold's table stays valid when the vector grows. Entries are never dropped, which suits a small
// fixed set of specs.
std::shared_ptr<const RoleTable> cached_table(const TSLanguage* grammar, const FunctionSpec& spec) {
  thread_local std::vector<CachedTable> cache;
  for (const auto& c : cache) {
    if (c.spec == &spec && c.grammar == grammar) return c.table;
  }
  cache.push_back({&spec, grammar, role_table(grammar, spec)});
  return cache.back().table;
}

}  // namespace


const FunctionSpec& javascript_spec() {
  // The initialiser is positional: functions, scopes, branches, branches_if_field, cases,
  // cases_unless, operator_kinds, operators, test_attributes, skipped, named_by_parent. Keep a {}
  // for each list a language lacks, or the lists after it land in the wrong member. The static
  // also gives cached_table a stable address to match.
  static const FunctionSpec s{js::functions, js::scopes, js::branches, {}, {}, {},
                              js::operator_kinds, js::operators, {}, js::skipped,
                              js::named_by_parent};
  return s;
}
const FunctionSpec& python_spec() {
  static const FunctionSpec s{py::functions, py::scopes, py::branches, {}, {}, {},
                              py::operator_kinds, py::operators, {}, py::skipped, {}};
  return s;
}
const FunctionSpec& java_spec() {
  static const FunctionSpec s{java::functions, java::scopes, java::branches, {}, {},
                              java::cases_unless, java::operator_kinds, java::operators, {},
                              java::skipped, {}};
  return s;
}
const FunctionSpec& rust_spec() {
  static const FunctionSpec s{rust::functions, rust::scopes, rust::branches,
                              rust::branches_if_field, rust::cases, {}, rust::operator_kinds,
                              rust::operators, rust::test_attributes, rust::skipped, {}};
  return s;
}
const FunctionSpec& csharp_spec() {
  static const FunctionSpec s{cs::functions, cs::scopes, cs::branches, {}, {}, cs::cases_unless,
                              cs::operator_kinds, cs::operators, {}, cs::skipped, {}};
  return s;
}
const FunctionSpec& c_spec() {
  static const FunctionSpec s{c::functions, c::scopes, c::branches, {}, {}, c::cases_unless,
                              c::operator_kinds, c::operators, {}, c::skipped, {}};
  return s;
}
const FunctionSpec& go_spec() {
  // No scopes are listed: methods stand outside their type in Go, and name_of_function qualifies
  // them through the receiver.
  static const FunctionSpec s{go::functions, {}, go::branches, {}, {}, {}, go::operator_kinds,
                              go::operators, {}, go::skipped, {}};
  return s;
}
const FunctionSpec& kotlin_spec() {
  static const FunctionSpec s{kt::functions, kt::scopes, kt::branches, {}, {}, kt::cases_unless,
                              kt::operator_kinds, kt::operators, {}, kt::skipped, {}};
  return s;
}

// Gives each symbol id of the grammar its role once, so a walk looks up a number where it would
// otherwise compare strings at every node. Kinds found in no list keep the default role.
std::shared_ptr<const RoleTable> role_table(const TSLanguage* grammar, const FunctionSpec& spec) {
  // Ids run up to 65534, so the cast to TSSymbol loses nothing and 65535, tree-sitter's symbol for
  // an ERROR node, gets no entry.
  const std::uint32_t count = std::min<std::uint32_t>(ts_language_symbol_count(grammar), 65535);
  auto table = std::make_shared<RoleTable>(count);
  for (std::uint32_t id = 0; id < count; ++id) {
    const auto sym = static_cast<TSSymbol>(id);
    const char* name_c = ts_language_symbol_name(grammar, sym);
    // Keyword tokens can share their name with a named kind: in JavaScript "class" is both the
    // keyword and a class expression. Without the check for regular symbols, the keyword itself
    // would be given the scope role.
    if (!name_c || ts_language_symbol_type(grammar, sym) != TSSymbolTypeRegular) continue;
    const SV name = name_c;
    Role& role = (*table)[id];
    // The first matching list decides, so the order of these tests is the precedence for a kind
    // that stands in two lists.
    if (contains(spec.functions, name)) {
      role.kind = RoleKind::function;
    } else if (const auto* s = find_kind(spec.scopes, name)) {
      role = {RoleKind::scope, s->field, {}};
    } else if (contains(spec.branches, name)) {
      role.kind = RoleKind::branch;
    } else if (const auto* b = find_kind(spec.branches_if_field, name)) {
      role = {RoleKind::branch_if_field, b->field, {}};
    } else if (contains(spec.cases, name)) {
      role.kind = RoleKind::case_;
    } else if (const auto* c = find_kind(spec.cases_unless, name)) {
      role = {RoleKind::case_unless, nullptr, c->prefix};
    } else if (contains(spec.operator_kinds, name)) {
      // Attributes matter only to a spec that names test attributes. For the others the kind falls
      // through to the skipped list.
      role.kind = RoleKind::operator_;
    } else if (!spec.test_attributes.empty() && name == "attribute_item") {
      role.kind = RoleKind::attribute;
    } else if (contains(spec.skipped, name)) {
      role.kind = RoleKind::skipped;
    }
  }
  return table;
}

namespace {

// Bytes from 0x80 up belong to UTF-8 sequences, so letters outside ASCII count as part of a name.
// The cast is needed where char is signed.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The end of the template argument list opening at `at`, or npos.
std::size_t template_end(SV t, std::size_t at) {
  // Expects t[at] to be "<". Angles inside parentheses are ignored, so in "<(a > b)>" the list
  // ends at the last character. Nested lists are counted: "<A<B>>" returns 6, the position after
  // the second ">".
  int angles = 0, parens = 0;
  for (std::size_t i = at; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '(') ++parens;
    // A ")" that was not opened inside the list, like the ";" and braces below, shows that the "<"
    // did not open a closed list.
    if (c == ')' && --parens < 0) return SV::npos;
    if (parens > 0) continue;
    if (c == '<') ++angles;
    if (c == '>' && --angles == 0) return i + 1;
    if (c == ';' || c == '{' || c == '}') return SV::npos;
  }
  return SV::npos;
}

// The operator's own symbol after the word "operator" at `at`: "()", "[]",
// "<<=", "new[]", a conversion's type; what follows it is a parameter list
// or template arguments.
std::size_t operator_end(SV t, std::size_t at) {
  // Returns the position just after the symbol, or the end of the text if nothing follows the
  // word. Expects `at` to be the position after "operator".
  std::size_t i = at;
  while (i < t.size() && is_blank(t[i])) ++i;
  if (i >= t.size()) return i;
  // Tested first because "(" otherwise starts the parameter list: for "operator()(int)" the end
  // falls before the second "(".
  if (t.substr(i).starts_with("()") || t.substr(i).starts_with("[]")) return i + 2;
  // A literal operator: the quotes, then its suffix, as in `operator""_km`. An unclosed quote
  // takes the rest of the text.
  if (t[i] == '"') {
    const auto close = t.find('"', i + 1);
    i = close == SV::npos ? t.size() : close + 1;
    while (i < t.size() && (is_blank(t[i]) || is_name_char(t[i]))) ++i;
    return i;
  }
  if (is_name_char(t[i]) || t[i] == ':') {
    // new, delete (with "[]"), co_await or a conversion's type, whose
    // template arguments may hold parentheses ("operator Action<R(Args...)>()",
    // "operator ::testing::Matcher<T>()").
    while (i < t.size() && t[i] != '(') {
      if (t[i] == '<') {
        const std::size_t end = template_end(t, i);
        if (end == SV::npos) break;
        i = end;
      } else {
        ++i;
      }
    }
    return i;
  }
  // Stops at the first character that is no operator symbol. In "operator< <T>(" that is the
  // blank, so the template arguments stay out.
  constexpr SV kSymbols = "+-*/%^&|~!=<>,";
  while (i < t.size() && kSymbols.find(t[i]) != SV::npos) ++i;
  return i;
}

}  // namespace

// Reduces a declarator or type text to a bare name: template arguments go, the text ends at the
// parameter list, and a blank survives only between two name characters. "Foo<int> :: bar (int)"
// becomes "Foo::bar", while "unsigned int" keeps its blank.
std::string clean_name(std::string_view text) {
  std::string out;
  bool blank_before = false;
  // A blank is remembered and written only once the next character is known, so leading and
  // trailing blanks never reach the result and a run of them becomes one space.
  auto put = [&](char c) {
    if (blank_before && !out.empty() && is_name_char(out.back()) && is_name_char(c)) out += ' ';
    blank_before = false;
    out += c;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_blank(c)) {
      blank_before = true;
      ++i;
    } else if (c == '(') {
      break;
    } else if (c == '<') {
      const std::size_t end = template_end(text, i);
      // A "<" without its closing ">" ends the name here; what was collected so far is returned.
      if (end == SV::npos) break;
      // "operator" counts only as a whole word, 8 characters long, so "my_operator" and
      // "operators" are copied like other names. It needs its own path because the symbol after it
      // may be "<" or "()", where the branches above would cut.
      i = end;
    } else if (text.substr(i).starts_with("operator") && (i == 0 || !is_name_char(text[i - 1])) &&
               (i + 8 == text.size() || !is_name_char(text[i + 8]))) {
      const std::size_t end = operator_end(text, i + 8);
      // Goes through put as well: "operator  bool" becomes "operator bool" and "operator =="
      // becomes "operator==". Nothing after the symbol belongs to the name, hence the break.
      for (std::size_t k = i; k < end; ++k) {
        if (is_blank(text[k])) blank_before = true;
        else put(text[k]);
      }
      break;
    } else {
      put(c);
      ++i;
    }
  }
  return out;
}

// Stands for "not inside a function". Zero cannot serve, as it is the index of the first fact.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

namespace {
// Points at the text_ of the innermost live FileText on this thread, or is null.
thread_local const std::string_view* file_text = nullptr;
}  // namespace

// Registers the address of its own member and remembers the one before. Objects must therefore
// stay where they were built and end in reverse order, as locals do; the destructor then restores
// the outer text.
FileText::FileText(std::string_view text) : previous_(file_text), text_(text) { file_text = &text_; }
FileText::~FileText() { file_text = previous_; }

// Names and operators are read from source_, digests from digested_. The registered file text is
// used for digests when its length equals the source's, because node byte offsets must cut both
// texts alike; otherwise the source serves for both.
Fold::Fold(const TSLanguage* grammar, std::string_view source, const FunctionSpec& spec)
    : source_(source),
      digested_(file_text && file_text->size() == source.size() ? *file_text : source),
      spec_(spec),
      table_(cached_table(grammar, spec)),
      current_(kNone) {}

// Appends the fact for a function node and makes it the current one, so the caller must save
// current_ beforehand and restore it afterwards. out_ and spans_ grow together and share their
// indexes, which finish relies on.
void Fold::add_function(TSNode node, TSNode parent) {
  std::string name = name_of_function(node, parent, source_, spec_);
  // A Kotlin secondary constructor is named by its class, as constructors
  // of the other languages are.
  if (!scopes_.empty() && name == "(anonymous)" && SV(ts_node_type(node)) == "secondary_constructor")
    name = scopes_.back();
  // A conversion's type may be qualified ("operator std::string"): only a
  // scope before the operator qualifies the name.
  std::size_t own = name.size();
  // Finds where the operator part starts. "operator std::string" gives own = 0, and its "::" at 12
  // lies after that, so the scope is still added. In "Foo::operator std::string" own is 5 and the
  // "::" at 3 comes first, so the name is already qualified.
  for (std::size_t op = name.find("operator"); op != std::string::npos; op = name.find("operator", op + 8)) {
    const bool starts = op == 0 || name[op - 1] == ':';
    // A function called just "operator", with nothing after it, is an ordinary name and leaves own
    // at the full length.
    const bool ends = op + 8 < name.size() && !(std::isalnum(static_cast<unsigned char>(name[op + 8])) || name[op + 8] == '_');
    if (starts && ends) {
      own = op;
      break;
    }
  }
  // Only the innermost scope is used: a method f of class B inside class A becomes "B::f". A plain
  // name has no "::", so find gives npos, which is never below own.
  if (!scopes_.empty() && name.find("::") >= own) name = scopes_.back() + "::" + name;
  // Tree-sitter rows start at 0, lines at 1. The literal 1 is the starting complexity of a
  // function with no decisions.
  out_.push_back({std::move(name), std::uint64_t{ts_node_start_point(node).row} + 1,
                  std::uint64_t{ts_node_end_point(node).row} + 1, 1, code::digest(syntax::text(node, digested_))});
  // Walk order is by start, an enclosing function before one it holds.
  const std::pair<std::uint32_t, std::uint32_t> span{ts_node_start_byte(node), ts_node_end_byte(node)};
  // walk itself always meets functions in this order, but a caller entering nodes one by one may
  // not. One step backwards is enough to make finish sort.
  if (!spans_.empty()) {
    const auto& last = spans_.back();
    if (span.first < last.first || (span.first == last.first && span.second > last.second)) in_order_ = false;
  }
  spans_.push_back(span);
  current_ = out_.size() - 1;
}

// Applies one node's role when the caller does the traversal. A function, skipped node or named
// scope pushes a frame, and its Entered carries this Fold; the other cases push none and return an
// empty Entered, leaving nothing to undo.
Fold::Entered Fold::enter_role(TSNode node, TSNode parent, const Role& role, bool case_seen) {
  switch (role.kind) {
    case RoleKind::function:
      // Saved before add_function overwrites current_, so that leaving the function returns to the
      // enclosing one.
      frames_.push_back({current_, false, dead_});
      // Asking the tree for a parent is costly, so it is done only where a function can take its
      // name from there.
      if (ts_node_is_null(parent) && !spec_.named_by_parent.empty()) parent = ts_node_parent(node);
      add_function(node, parent);
      return Entered(this);
    case RoleKind::skipped:
      frames_.push_back({current_, false, dead_});
      dead_ = true;
      return Entered(this);
    case RoleKind::scope:
      // A scope without a name node, such as an unnamed struct, opens nothing, and its methods are
      // named by the scope outside it.
      if (TSNode n = is_scope_here(node) ? child_by_name(node, role.field) : TSNode{}; !ts_node_is_null(n)) {
        frames_.push_back({current_, true, dead_});
        scopes_.push_back(scope_name(n, source_));
        return Entered(this);
      }
      return Entered{};
    default:
      // A decision changes nothing below it.
      if (current_ != kNone) out_[current_].complexity += decisions(role, node, source_, spec_, case_seen);
      return Entered{};
  }
}

// Silences everything entered until the matching leave. The frame keeps the earlier dead_, so
// muting inside a muted part does not end the outer one early.
Fold::Entered Fold::mute() {
  frames_.push_back({current_, false, dead_});
  dead_ = true;
  return Entered(this);
}

namespace {
bool is_test_attribute(TSNode node, SV source, const FunctionSpec& spec) {
  // With the whitespace gone, "#[ cfg( test ) ]" matches as well as the compact form.
  const std::string flat = syntax::without_whitespace(syntax::text(node, source));
  for (SV a : spec.test_attributes)
    if (ends_with(flat, a)) return true;
  return false;
}
}  // namespace

// As the whole walk's step over a named node after its siblings before it.
const Role* Fold::Siblings::meet(TSNode node) {
  // Returns null for a node to pass over and its role otherwise. The calls must follow sibling
  // order, since both flags carry over from one node to the next.
  if (fold_.dead_) return nullptr;
  const Role& role = role_of(*fold_.table_, ts_node_symbol(node));
  if (role.kind == RoleKind::attribute) {
    // Or-ed so that a later attribute does not cancel an earlier one: in "#[test] #[ignore] fn
    // f()" the function is still left out.
    skip_next_ |= is_test_attribute(node, fold_.source_, fold_.spec_);
    return nullptr;
  }
  if (role.kind == RoleKind::skipped) return nullptr;
  if (skip_next_ && ts_node_is_named(node)) {
    skip_next_ = false;
    // A left-out arm still uses up the free first place, so the arm after it adds 1. walk does the
    // same.
    if (role.kind == RoleKind::case_) case_seen_ = true;
    return nullptr;
  }
  return &role;
}

Fold::Entered Fold::Siblings::enter(TSNode node) {
  const Role* role = meet(node);
  // Passed over: nothing below counts.
  if (!role) return fold_.dead_ ? Entered{} : fold_.mute();
  if (role->kind == RoleKind::other) return Entered{};
  // Read before the flag is set, or the first case would count itself as already seen.
  const bool seen = case_seen_;
  if (role->kind == RoleKind::case_) case_seen_ = true;
  return fold_.enter_role(node, TSNode{}, *role, seen);
}

// Unlike enter, this also counts everything below the node, so the caller must not go into its
// children again.
void Fold::Siblings::rest(TSNode node) {
  const Role* role = meet(node);
  if (!role) return;
  // A leaf without a role holds nothing to count: no walk to start.
  if (role->kind == RoleKind::other && ts_node_child_count(node) == 0) return;
  // walk starts with no case seen and would treat this arm as the first of its match. The role is
  // therefore applied here with the siblings' flag, and a fresh Siblings handles the children,
  // whose own cases start anew.
  if (role->kind != RoleKind::case_) {
    fold_.walk(node, TSNode{}, nullptr, nullptr);
    return;
  }
  // A case counts by its siblings: it is entered here, what it holds walked.
  const bool seen = case_seen_;
  case_seen_ = true;
  const Entered entered = fold_.enter_role(node, TSNode{}, *role, seen);
  Siblings below(fold_);
  syntax::each_named_child(node, [&](TSNode c) { below.rest(c); });
}

// Undoes the latest frame, so entries must be left in reverse order and frames_ must not be empty.
// The scope name is popped only if that frame pushed one.
void Fold::leave() {
  const Frame f = frames_.back();
  frames_.pop_back();
  current_ = f.current;
  dead_ = f.dead;
  if (f.pushed) scopes_.pop_back();
}

void Fold::rest(TSNode node, TSNode parent) {
  if (!dead_) walk(node, parent, nullptr, nullptr);
}

// Hands the facts over sorted by start, with an enclosing function before one that starts at the
// same byte. out_ is moved from and spans_ is not reordered, so this is the last call on a Fold.
std::vector<FunctionFact> Fold::finish() {
  if (!in_order_) {
    std::vector<std::size_t> order(out_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indexes and not the facts, because the keys live in spans_. Being stable, it keeps
    // functions with equal spans in the order they were found.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return spans_[a].first != spans_[b].first ? spans_[a].first < spans_[b].first
                                                : spans_[a].second > spans_[b].second;
    });
    std::vector<FunctionFact> sorted;
    sorted.reserve(out_.size());
    for (std::size_t i : order) sorted.push_back(std::move(out_[i]));
    out_ = std::move(sorted);
  }
  return std::move(out_);
}

// Visits the subtree in pre-order with a cursor and an explicit stack, so deep trees do not use up
// the call stack. gather and gathered are either both null or both set. Complexity goes to the
// innermost function only: an if inside a lambda raises the lambda's count, not that of the
// function holding it.
void Fold::walk(TSNode root, TSNode root_parent, const syntax::KindSet* gather, std::vector<TSNode>* gathered) {
  if (ts_node_is_null(root)) return;
  const RoleTable& table = *table_;

  // State of a row of siblings, saved while the cursor is below one of them. `current` is the
  // function around that row, not one the node itself opened. skip_next needs no place here: a
  // named node that is entered has already used it up.
  struct Level {
    TSNode node;
    std::size_t current;
    bool pushed;
    bool case_seen;
    bool muted;
  };
  // The level stack is the thread's, kept from one walk to the next: an
  // analyser's fold hands many small subtrees to `rest`. A walk begun inside another finds
  // the spare taken and starts an empty one.
  thread_local std::vector<Level> spare;
  std::vector<Level> levels = std::move(spare);
  levels.clear();
  const std::size_t first_current = current_;
  bool case_seen = false;
  bool skip_next = false;
  // Below an item left out: only gathering goes on.
  bool muted = false;

  syntax::Walker cursor(root);
  for (;;) {
    const TSNode node = cursor.node();
    bool has_children = false;
    const TSSymbol symbol = cv_node_symbol(node, &has_children);
    const Role& role = role_of(table, symbol);
    // Done before the role is looked at, so a wanted node is gathered even if its kind is skipped
    // or it lies in a test. Children of skipped nodes are never reached.
    if (gather && gather->contains(symbol)) gathered->push_back(node);
    bool descend = true;
    bool pushed = false;
    const std::size_t here = current_;
    std::size_t child_current = current_;
    bool child_muted = muted;
    if (muted) {
      descend = role.kind != RoleKind::skipped && role.kind != RoleKind::attribute;
    } else if (role.kind == RoleKind::attribute) {
      skip_next |= is_test_attribute(node, source_, spec_);
      descend = false;
    } else if (role.kind == RoleKind::skipped) {
      descend = false;
    } else if (skip_next && ts_node_is_named(node)) {
      // The item after a test attribute is left out with all it holds;
      // what is gathered is gathered below it too.
      skip_next = false;
      // Without gathering there is nothing to find below a left-out item, so its subtree is not
      // entered at all.
      descend = gather != nullptr;
      child_muted = true;
    } else if (role.kind == RoleKind::function) {
      TSNode parent = levels.empty() ? root_parent : levels.back().node;
      // Only the root can lack a known parent; below it, the level stack supplies one without
      // asking the tree.
      if (levels.empty() && ts_node_is_null(parent)) parent = ts_node_parent(node);
      add_function(node, parent);
      child_current = current_;
      // The new function applies to the children only. Its siblings still belong to the function
      // around it.
      current_ = here;
    } else {
      if (role.kind == RoleKind::scope) {
        TSNode n = is_scope_here(node) ? child_by_name(node, role.field) : TSNode{};
        if (!ts_node_is_null(n)) {
          scopes_.push_back(scope_name(n, source_));
          pushed = true;
        }
      }
      if (current_ != kNone && role.kind != RoleKind::other)
        out_[current_].complexity += decisions(role, node, source_, spec_, case_seen);
    }
    // Set after decisions has used the old value, and also for an arm left out because of a test
    // attribute.
    if (role.kind == RoleKind::case_ && !muted) case_seen = true;

    // A leaf has no child to go to: asking the walker costs a step anyway.
    if (descend && has_children && cursor.first_child()) {
      // Saves this row's state, then starts the children's row with clean flags. In `match` arms
      // this is what gives a nested match its own free first arm.
      levels.push_back({node, current_, pushed, case_seen, muted});
      case_seen = false;
      skip_next = false;
      current_ = child_current;
      muted = child_muted;
      continue;
    }
    // For a node that was not descended into: no level was pushed to remember its scope, so the
    // name is removed here.
    if (pushed) scopes_.pop_back();
    bool done = false;
    // Climbs until some ancestor has a next sibling, restoring one level per step. When the cursor
    // cannot climb further, the root is finished.
    while (!cursor.next_sibling()) {
      if (!cursor.parent()) {
        done = true;
        break;
      }
      const Level level = levels.back();
      levels.pop_back();
      current_ = level.current;
      case_seen = level.case_seen;
      muted = level.muted;
      skip_next = false;
      if (level.pushed) scopes_.pop_back();
    }
    if (done) break;
  }
  // Returns the buffer with its capacity for the thread's next walk.
  spare = std::move(levels);
  current_ = first_current;
}

// Reads a whole tree in one go; a null root gives no facts, and is tested first because the
// grammar is taken from the root.
std::vector<FunctionFact> read(TSNode root, std::string_view source, const FunctionSpec& spec) {
  if (ts_node_is_null(root)) return {};
  Fold fold(ts_node_language(root), source, spec);
  fold.rest(root);
  return fold.finish();
}

// Does the same in a single walk that also appends every node whose symbol is in gather, in walk
// order. What gathered already holds is kept.
std::vector<FunctionFact> read(TSNode root, std::string_view source, const FunctionSpec& spec,
                               const syntax::KindSet& gather, std::vector<TSNode>& gathered) {
  if (ts_node_is_null(root)) return {};
  Fold fold(ts_node_language(root), source, spec);
  fold.walk(root, TSNode{}, &gather, &gathered);
  return fold.finish();
}

}  // namespace cv::arch::functions
