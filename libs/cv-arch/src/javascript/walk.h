// The walk over one JavaScript or TypeScript tree: the per-file context, the
// kinds and fields the walkers branch on, the node helpers they share and the
// walkers that call each other (declarations, statements, members,
// functions, bodies). Internal to the JavaScript and TypeScript analyser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/facts/facts.h"
#include "cv/arch/javascript/read.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::javascript {

// Looked up by views of the text, without a copy of the name.
using Locals = std::set<std::string, std::less<>>;
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Each level of the walk costs several frames; past this the children are
// skipped so that deep files cannot exhaust a worker's stack.
constexpr std::uint64_t kMaxDepth = 599;

// What an `if` that holds in-source tests says in its condition.
constexpr std::string_view kSourceTests = "import.meta.vitest";
struct Scope {
  std::string path;
  bool reachable = true;
  bool implicit_export = false;
  bool ambient = false;
  bool augmenting = false;
};

// A name that may come from an import; its texts are views of the file's
// text, which outlives the walk.
struct PendingRef {
  std::string_view name;
  // An index into the walk's `ref_bys`: most names in a row share one
  // owner, and a handle each cost a count up and down.
  std::uint32_t by = 0;
  std::optional<std::string_view> qualifier;
  std::uint64_t line = 0;
};

class Kinds;

struct Walk {
  std::string namespace_;
  std::vector<std::pair<std::string, std::string>> aliases;
  std::vector<std::pair<std::size_t, std::string>> class_variables;
  std::vector<std::pair<std::string, std::size_t>> namespace_imports;
  std::vector<std::pair<std::string, std::string>> reexports;
  std::vector<PendingRef> pending_refs;
  // The owners the pending refs name; the first is none.
  std::vector<SharedText> ref_bys{SharedText()};
  std::vector<std::pair<std::string, std::size_t>> default_imports;
  std::string_view text;
  std::string_view path;
  Facts& facts;
  std::unordered_set<std::string> exported_names;
  std::unordered_set<std::string, TextHash, std::equal_to<>> value_names;
  std::unordered_set<std::string> namespace_names;
  std::uint64_t depth = 0;
  // How many visits the depth limit has refused so far.
  std::uint64_t refused = 0;
  std::uint64_t function_depth = 0;
  // The function facts, gathered as the walk goes; null when they come from
  // a walk of their own.
  functions::Fold* fold = nullptr;
  const Kinds* kinds = nullptr;  // of the file's grammar
  SharedText last_by;
  // A declaration file without a top-level import or export: its
  // `declare module "x" { ... }` blocks declare the module "x" (their classes
  // and interfaces are types), where in a module they augment one.
  bool declares_modules = false;
  // Whether "@internal" stands anywhere in the text: where it does not, no
  // doc comment marks a type so, and the look for the comment before a type
  // (its parent and its sibling before, each found from the root) is spared.
  bool mentions_internal = false;
  // The same for in-source tests: no `if` need be asked for its condition
  // in a text without `kSourceTests`.
  bool mentions_source_tests = false;
  // A member expression known to be no chain of names: the object of one
  // whose chain failed further down, so the levels of `f().b.b.…` are not
  // each read to their head again.
  TSNode no_name_chain{};
};

using By = std::optional<std::string>;

// `parent`: the node's parent where the walk knows it (an anonymous
// function is named by the declarator it stands in).
inline functions::Fold::Entered enter(Walk& w, TSNode n, TSNode parent = TSNode{}) {
  return w.fold ? w.fold->enter(n, parent) : functions::Fold::Entered{};
}
// The same with the node's symbol as the walk has it.
inline functions::Fold::Entered enter(Walk& w, TSNode n, TSSymbol symbol, TSNode parent) {
  return w.fold ? w.fold->enter(n, symbol, parent) : functions::Fold::Entered{};
}
// For the function facts of what the walk does not go into.
inline void rest(Walk& w, TSNode n) {
  if (w.fold) w.fold->rest(n);
}
// The same for the node's named children other than `except` (null: all).
inline void rest_children(Walk& w, TSNode n, TSNode except = TSNode{}) {
  if (!w.fold) return;
  syntax::each_named_child(n, [&](TSNode c) {
    if (ts_node_is_null(except) || !ts_node_eq(c, except)) w.fold->rest(c);
  });
}

inline std::string_view kind(TSNode n) { return ts_node_type(n); }
inline std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
inline std::string str(TSNode n, std::string_view text) { return std::string(syntax::text(n, text)); }
inline std::string_view first_segment(std::string_view s) { return s.substr(0, s.find('.')); }

// The kinds the walks branch on. Each grammar's symbols map to them by
// name (tokens of the same names included, so that a look-up answers as
// comparing kind texts would): one table read per node in place of
// comparing its kind text with each kind in turn.
enum class K : std::uint8_t {
  other,
  error,
  abstract_class_declaration,
  accessibility_modifier,
  ambient_declaration,
  arguments,
  array,
  assignment_expression,
  binary_expression,
  call_expression,
  class_,
  class_declaration,
  class_heritage,
  comment,
  empty_statement,
  enum_declaration,
  export_statement,
  expression_statement,
  function_declaration,
  function_signature,
  generator_function_declaration,
  hash_bang_line,
  identifier,
  if_statement,
  import_alias,
  import_statement,
  interface_declaration,
  internal_module,
  jsx_opening_element,
  jsx_self_closing_element,
  lexical_declaration,
  member_expression,
  module,
  nested_identifier,
  nested_type_identifier,
  new_expression,
  non_null_expression,
  override_modifier,
  property_identifier,
  readonly,
  shorthand_property_identifier,
  this_,
  type_alias_declaration,
  type_identifier,
  type_query,
  variable_declaration,
  variable_declarator,
  abstract_method_signature,
  call_signature,
  construct_signature,
  field_definition,
  index_signature,
  method_definition,
  method_signature,
  property_signature,
  public_field_definition,
  mapped_type_clause,
  conditional_type,
  infer_type,
  union_type,
  string,
  template_string,
  template_substitution,
  generic_type,
  implements_clause,
  extends_clause,
  type_parameters,
  decorator,
  enum_assignment,
  extends_type_clause,
  intersection_type,
  object_type,
  await_expression,
  import_,
  import_require_clause,
  import_clause,
  export_clause,
  named_imports,
  import_specifier,
  export_specifier,
  namespace_export,
  namespace_import,
  statement_block,
  instanceof_,
  type_annotation,
  parenthesized_type,
  as_expression,
  parenthesized_expression,
  function_,
  function_expression,
  arrow_function,
  generator_function,
  else_clause,
  return_statement,
  default_,
  star,
  object,
};

// The fields the reader asks for; each grammar's ids for them are looked up
// once (0 where the grammar has no such field).
enum class F : std::uint8_t {
  arguments,
  body,
  condition,
  constructor,
  declaration,
  function,
  left,
  module,
  name,
  object,
  operator_,
  parameter,
  parameters,
  pattern,
  property,
  return_type,
  right,
  source,
  type,
  type_arguments,
  type_parameters,
  value,
  count_,
};
inline constexpr std::array<std::string_view, static_cast<std::size_t>(F::count_)> kFieldNames = {
    "arguments",
    "body",
    "condition",
    "constructor",
    "declaration",
    "function",
    "left",
    "module",
    "name",
    "object",
    "operator",
    "parameter",
    "parameters",
    "pattern",
    "property",
    "return_type",
    "right",
    "source",
    "type",
    "type_arguments",
    "type_parameters",
    "value",
};

struct KindInfo {
  K kind = K::other;
  bool function = false;  // read as a function
  bool binder = false;    // its children see type parameters of its own
  bool nothing = false;   // nothing to read in it
  bool counted = false;   // the function facts read something in it
};

class Kinds {
 public:
  explicit Kinds(syntax::Grammar g);
  const TSLanguage* language() const { return language_; }
  TSFieldId field(F f) const { return fields_[static_cast<std::size_t>(f)]; }
  // Whether a child's field id is that field (never when the grammar lacks it).
  bool under(TSFieldId id, F f) const { return field(f) != 0 && id == field(f); }
  KindInfo of(TSNode n) const { return of(ts_node_symbol(n)); }
  KindInfo of(TSSymbol s) const {
    if (s < table_.size()) return table_[s];
    return KindInfo{s == kErrorSymbol ? K::error : K::other};
  }

 private:
  // The symbol of an error node, named "ERROR", past every grammar symbol.
  static constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);
  const TSLanguage* language_;
  std::vector<KindInfo> table_;
  std::array<TSFieldId, static_cast<std::size_t>(F::count_)> fields_{};
};


// The table of the node's grammar: a file's nodes all come from one of the
// three grammars this reader parses with.
inline const Kinds& kinds_of(const TSLanguage* language) {
  static const Kinds javascript(syntax::Grammar::javascript);
  static const Kinds typescript(syntax::Grammar::typescript);
  static const Kinds tsx(syntax::Grammar::tsx);
  return language == tsx.language() ? tsx : language == typescript.language() ? typescript : javascript;
}

inline K kind_of(TSNode n) { return kinds_of(ts_node_language(n)).of(n).kind; }
// Whether the node's kind text is that of `k`.
inline bool is(TSNode n, K k) { return kind_of(n) == k; }

inline std::optional<TSNode> fld(TSNode n, F f) { return syntax::field(n, kinds_of(ts_node_language(n)).field(f)); }

// The first child, named or not, under each of the fields: what `fld` gives
// for each, from one pass over the children in place of a look-up each.
template <class... Fs>
std::array<std::optional<TSNode>, sizeof...(Fs)> flds(TSNode n, Fs... fs) {
  const Kinds& kinds = kinds_of(ts_node_language(n));
  const std::array<F, sizeof...(Fs)> wanted{fs...};
  std::array<std::optional<TSNode>, sizeof...(Fs)> found;
  syntax::each_child_with_field(n, [&](TSNode c, TSFieldId id) {
    if (id == 0) return;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (!found[i] && kinds.under(id, wanted[i])) found[i] = c;
  });
  return found;
}

// The named children of a node with the id of the field each hangs under (0:
// none).
using FieldChildren = syntax::SmallList<std::pair<TSFieldId, TSNode>>;
inline FieldChildren fields(TSNode node) {
  FieldChildren out;
  syntax::each_named_child_with_field(node,
                                      [&](TSNode c, TSFieldId f) { out.push_back({f, c}); });
  return out;
}

// The segments of a dotted name or member chain from its last one back to
// its head, as views of the text: false when the node is no such chain.
bool chain_backwards(TSNode node, std::string_view text, bool accept_this, syntax::SmallList<std::string_view>& out);
inline bool starts_capital(std::string_view s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }
// Read in place: these run at most nodes.
std::optional<TSNode> first_of_kind(TSNode n, K k);
bool has_child_token(TSNode n, K k);
std::string join(const std::vector<std::string>& parts);
std::string strip_quotes(std::string_view s);
bool is_builtin_or_local(std::string_view name, const Locals& locals);
std::optional<std::string> dotted(TSNode n, std::string_view text, bool accept_this = false);
// The names a declaration binds as type parameters (and infer names), added
// to `locals`: the given set itself when it binds none (no copy), else
// `storage` filled with both.
// The names of a type parameter list, appended to `binders`.
void add_type_parameters(TSNode type_parameters, std::vector<TSNode>& binders);
const Locals& with_binders(const std::vector<TSNode>& binders, const Locals& locals, std::string_view text,
                           Locals& storage);
const Locals& with_type_binders(TSNode node, const Locals& locals, std::string_view text, Locals& storage);
Locals read_type(TSNode node, const Locals& locals, std::string_view text);
// The nodes below `node` (itself included) in pre-order that are not of
// kind `k`, going only into those of kind `k`: in one walk.
std::vector<TSNode> flatten(TSNode node, K k);
std::optional<std::string> string_content(TSNode n, std::string_view text);
// Whether `prev`, the node before a declaration, is a doc comment marking
// it "@internal".
bool internal_after(TSNode prev, std::string_view text);
bool is_internal(TSNode node, std::string_view text);
std::string qualify(const Scope& scope, std::string_view name);
// The `by` of a record, sharing the text of the record before when it is
// the same: most records in a row name one owner, and each fresh copy costs
// two allocations (the records' names are shared in the end anyway).
const SharedText& current_by(Walk& w, const By& by);
SharedText shared_by(Walk& w, const By& by);
// The same owner as an index into the walk's owners of pending refs.
std::uint32_t ref_by(Walk& w, const By& by);
void add_use(Walk& w, std::string_view name, const By& by, const Locals& locals, How how, std::uint64_t line);
void add_reach(Walk& w, std::string_view member, const By& by);
void add_binding(Walk& w, std::string name, std::string type, const By& by, std::uint64_t line, How how);

// ---- the walkers that call each other ----
// `parent`: the node's parent (for the function facts).
void visit(Walk& w, TSNode node, TSNode parent, const Scope& scope, bool exported);
void visit_statement(Walk& w, TSNode node, TSNode parent, const Scope& scope, bool exported);
void visit_expression(Walk& w, TSNode node, const By& by, const Locals& locals, How how, TSNode parent = TSNode{});
void read_class(Walk& w, TSNode node, std::optional<std::string> name, const Scope& scope, bool exported,
                const Locals& caller_locals);
// `arity`, when given, is set to the count of its parameters other than
// comments and `this`.
std::vector<Member> read_function(Walk& w, TSNode node, const By& by, const Locals& locals,
                                  std::uint64_t* arity = nullptr);
// The type a declaration's annotation or initialiser names.
std::optional<std::string> annotated_type(TSNode n, const Locals& locals, std::string_view text);
std::optional<std::string> initializer_type(TSNode n, const Locals& locals, std::string_view text);

struct Param {
  std::string name;
  std::optional<std::string> target;
};
std::vector<Param> parameters(TSNode node, std::string_view text);

std::vector<Member> read_members(Walk& w, TSNode body, const std::string& by_name, const Locals& locals,
                                 bool interface_like);
std::vector<Super> read_heritage(Walk& w, TSNode heritage, const std::string& by, const Locals& locals);
// The depth rule: a nested visit only while the walk is shallow enough.
template <class F>
void deeper(Walk& w, F&& f) {
  if (w.depth > kMaxDepth) {
    ++w.refused;
    return;
  }
  ++w.depth;
  f();
  --w.depth;
}

inline void visit_expr_counted(Walk& w, TSNode node, const By& by, const Locals& locals, How how,
                               TSNode parent = TSNode{}) {
  deeper(w, [&] { visit_expression(w, node, by, locals, how, parent); });
}

inline void walk_children(Walk& w, TSNode node, const Scope& scope) {
  syntax::each_named_child(node,
                           [&](TSNode c) { deeper(w, [&] { visit(w, c, node, scope, false); }); });
}

}  // namespace cv::arch::javascript
