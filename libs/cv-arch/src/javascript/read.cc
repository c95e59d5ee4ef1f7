#include "cv/arch/javascript/read.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/javascript/import_names.h"
#include "cv/arch/regex.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::javascript {
namespace {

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

constexpr std::array<std::string_view, 86> kBuiltinTypes = {
    "AggregateError", "Array", "ArrayBuffer", "ArrayLike", "AsyncGenerator", "AsyncIterable",
    "AsyncIterableIterator", "AsyncIterator", "Atomics", "Awaited", "BigInt", "BigInt64Array",
    "BigUint64Array", "Boolean", "Capitalize", "ConstructorParameters", "DataView", "Date", "Error",
    "EvalError", "Exclude", "Extract", "FinalizationRegistry", "Float32Array", "Float64Array", "Function",
    "Generator", "InstanceType", "Int16Array", "Int32Array", "Int8Array", "Intl", "Iterable",
    "IterableIterator", "Iterator", "JSON", "Lowercase", "Map", "Math", "NoInfer", "NonNullable", "Number",
    "Object", "Omit", "OmitThisParameter", "Parameters", "Partial", "Pick", "Promise", "PromiseLike",
    "PropertyDescriptor", "PropertyKey", "Proxy", "RangeError", "Readonly", "ReadonlyArray", "ReadonlyMap",
    "ReadonlySet", "Record", "ReferenceError", "Reflect", "RegExp", "Required", "ReturnType", "Set",
    "SharedArrayBuffer", "String", "Symbol", "SyntaxError", "TemplateStringsArray", "ThisParameterType",
    "ThisType", "TypeError", "URIError", "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray",
    "Uncapitalize", "Uppercase", "WeakMap", "WeakRef", "WeakSet", "globalThis", "this", "undefined"};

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
functions::Fold::Entered enter(Walk& w, TSNode n, TSNode parent = TSNode{}) {
  return w.fold ? w.fold->enter(n, parent) : functions::Fold::Entered{};
}
// The same with the node's symbol as the walk has it.
functions::Fold::Entered enter(Walk& w, TSNode n, TSSymbol symbol, TSNode parent) {
  return w.fold ? w.fold->enter(n, symbol, parent) : functions::Fold::Entered{};
}
// For the function facts of what the walk does not go into.
void rest(Walk& w, TSNode n) {
  if (w.fold) w.fold->rest(n);
}
// The same for the node's named children other than `except` (null: all).
void rest_children(Walk& w, TSNode n, TSNode except = TSNode{}) {
  if (!w.fold) return;
  syntax::each_named_child(syntax::thread_cursors(), n, [&](TSNode c) {
    if (ts_node_is_null(except) || !ts_node_eq(c, except)) w.fold->rest(c);
  });
}

std::string_view kind(TSNode n) { return ts_node_type(n); }
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
std::string str(TSNode n, std::string_view text) { return std::string(syntax::text(n, text)); }
std::string_view first_segment(std::string_view s) { return s.substr(0, s.find('.')); }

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
constexpr std::array<std::string_view, static_cast<std::size_t>(F::count_)> kFieldNames = {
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

Kinds::Kinds(syntax::Grammar g) : language_(syntax::grammar(g)) {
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
  static constexpr std::array<std::string_view, 12> kFunctions = {
      "function", "arrow_function", "call_signature", "construct_signature", "abstract_method_signature",
      "method_signature", "function_declaration", "function_expression", "method_definition",
      "generator_function_declaration", "function_signature", "generator_function"};
  static constexpr std::array<std::string_view, 9> kBinders = {
      "class", "function_type", "index_signature", "conditional_type", "constructor_type", "class_declaration",
      "interface_declaration", "type_alias_declaration", "abstract_class_declaration"};
  static constexpr std::array<std::string_view, 11> kNothing = {
      "comment", "hash_bang_line", "jsx_closing_element", "jsx_text", "literal_type", "predefined_type",
      "number", "property_identifier", "regex", "string", "this_type"};
  auto in = [](const auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const std::uint32_t count = language_ ? ts_language_symbol_count(language_) : 0;
  table_.resize(count);
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* text = ts_language_symbol_name(language_, static_cast<TSSymbol>(id));
    if (!text) continue;
    const std::string_view name(text);
    KindInfo& info = table_[id];
    for (const auto& [n, k] : kNamed)
      if (n == name) info.kind = k;
    info.function = in(kFunctions, name);
    info.binder = in(kBinders, name);
    info.nothing = in(kNothing, name);
  }
  if (language_) {
    const auto roles = functions::role_table(language_, functions::javascript_spec());
    for (std::uint32_t id = 0; id < count; ++id)
      table_[id].counted = functions::role_of(*roles, static_cast<TSSymbol>(id)).kind != functions::RoleKind::other;
  }
  if (language_)
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
      fields_[i] = ts_language_field_id_for_name(language_, kFieldNames[i].data(),
                                                 static_cast<std::uint32_t>(kFieldNames[i].size()));
}

// The table of the node's grammar: a file's nodes all come from one of the
// three grammars this reader parses with.
const Kinds& kinds_of(const TSLanguage* language) {
  static const Kinds javascript(syntax::Grammar::javascript);
  static const Kinds typescript(syntax::Grammar::typescript);
  static const Kinds tsx(syntax::Grammar::tsx);
  return language == tsx.language() ? tsx : language == typescript.language() ? typescript : javascript;
}

K kind_of(TSNode n) { return kinds_of(ts_node_language(n)).of(n).kind; }
// Whether the node's kind text is that of `k`.
bool is(TSNode n, K k) { return kind_of(n) == k; }

std::optional<TSNode> fld(TSNode n, F f) { return syntax::field(n, kinds_of(ts_node_language(n)).field(f)); }

// The first child, named or not, under each of the fields: what `fld` gives
// for each, from one pass over the children in place of a look-up each.
template <class... Fs>
std::array<std::optional<TSNode>, sizeof...(Fs)> flds(TSNode n, Fs... fs) {
  const Kinds& kinds = kinds_of(ts_node_language(n));
  const std::array<F, sizeof...(Fs)> wanted{fs...};
  std::array<std::optional<TSNode>, sizeof...(Fs)> found;
  syntax::each_child_with_field(syntax::thread_cursors(), n, [&](TSNode c, TSFieldId id) {
    if (id == 0) return;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (!found[i] && kinds.under(id, wanted[i])) found[i] = c;
  });
  return found;
}

// The named children of a node with the id of the field each hangs under (0:
// none).
using FieldChildren = syntax::SmallList<std::pair<TSFieldId, TSNode>>;
FieldChildren fields(TSNode node) {
  FieldChildren out;
  syntax::each_named_child_with_field(syntax::thread_cursors(), node,
                                      [&](TSNode c, TSFieldId f) { out.push_back({f, c}); });
  return out;
}


// The segments of a dotted name or member chain from its last one back to
// its head, as views of the text: false when the node is no such chain.
bool chain_backwards(TSNode node, std::string_view text, bool accept_this, syntax::SmallList<std::string_view>& out) {
  TSNode n = node;
  const Kinds& kinds = kinds_of(ts_node_language(node));
  for (;;) {
    const K k = kinds.of(n).kind;
    const bool given = ts_node_eq(n, node);
    if (k == K::identifier || k == K::type_identifier || k == K::property_identifier) {
      out.push_back(syntax::text(n, text));
      return true;
    }
    if (k == K::this_) {
      if (!accept_this || given) return false;
      out.push_back("this");
      return true;
    }
    if (k == K::non_null_expression) {
      if (given || ts_node_named_child_count(n) == 0) return false;
      n = ts_node_named_child(n, 0);
      continue;
    }
    if (k == K::member_expression || k == K::nested_identifier || k == K::nested_type_identifier) {
      // The first child under each field, from one pass over the children
      // (these kinds hold only named nodes under their fields, so the field
      // of a token need not be asked).
      TSNode property{}, name{}, object{}, module{};
      syntax::each_named_child_with_field(syntax::thread_cursors(), n, [&](TSNode c, TSFieldId id) {
        if (id == 0) return;
        if (ts_node_is_null(property) && kinds.under(id, F::property)) property = c;
        if (ts_node_is_null(name) && kinds.under(id, F::name)) name = c;
        if (ts_node_is_null(object) && kinds.under(id, F::object)) object = c;
        if (ts_node_is_null(module) && kinds.under(id, F::module)) module = c;
      });
      const TSNode prop = ts_node_is_null(property) ? name : property;
      if (ts_node_is_null(prop)) return false;
      out.push_back(syntax::text(prop, text));
      const TSNode next = ts_node_is_null(object) ? module : object;
      if (ts_node_is_null(next)) return false;
      n = next;
      continue;
    }
    return false;
  }
}
bool starts_capital(std::string_view s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

// Through the thread's pooled cursor: these run at most nodes.
std::optional<TSNode> first_of_kind(TSNode n, K k) {
  const Kinds& kinds = kinds_of(ts_node_language(n));
  std::optional<TSNode> found;
  TSTreeCursor& c = syntax::thread_cursors().acquire(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&c);
      if (ts_node_is_named(child) && kinds.of(child).kind == k) {
        found = child;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  syntax::thread_cursors().release();
  return found;
}

bool has_child_token(TSNode n, K k) {
  const Kinds& kinds = kinds_of(ts_node_language(n));
  bool found = false;
  TSTreeCursor& c = syntax::thread_cursors().acquire(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      if (kinds.of(ts_tree_cursor_current_node(&c)).kind == k) {
        found = true;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  syntax::thread_cursors().release();
  return found;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

std::string strip_quotes(std::string_view s) {
  auto q = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!s.empty() && q(s.front())) s.remove_prefix(1);
  while (!s.empty() && q(s.back())) s.remove_suffix(1);
  return std::string(s);
}


bool is_builtin_or_local(std::string_view name, const Locals& locals) {
  const std::string_view head = first_segment(name);
  return locals.count(head) > 0 || is_builtin_type(head);
}

std::optional<std::string> dotted(TSNode n, std::string_view text, bool accept_this = false) {
  auto chain = name_chain(n, text, accept_this);
  if (!chain) return std::nullopt;
  return join(*chain);
}

// The names a declaration binds as type parameters (and infer names), added
// to `locals`: the given set itself when it binds none (no copy), else
// `storage` filled with both.
// The names of a type parameter list, appended to `binders`.
void add_type_parameters(TSNode type_parameters, std::vector<TSNode>& binders) {
  syntax::each_named_child(syntax::thread_cursors(), type_parameters, [&](TSNode c) {
    if (auto nm = fld(c, F::name)) binders.push_back(*nm);
  });
}

const Locals& with_binders(const std::vector<TSNode>& binders, const Locals& locals, std::string_view text,
                           Locals& storage) {
  if (binders.empty()) return locals;
  storage = locals;
  for (TSNode b : binders) storage.insert(str(b, text));
  return storage;
}

const Locals& with_type_binders(TSNode node, const Locals& locals, std::string_view text, Locals& storage) {
  std::vector<TSNode> binders;
  if (auto tp = fld(node, F::type_parameters)) add_type_parameters(*tp, binders);
  if (is(node, K::index_signature))
    if (auto clause = first_of_kind(node, K::mapped_type_clause))
      if (auto nm = fld(*clause, F::name)) binders.push_back(*nm);
  if (is(node, K::conditional_type))
    if (auto right = fld(node, F::right)) {
      std::vector<TSNode> stack{*right};
      while (!stack.empty()) {
        TSNode n = stack.back();
        stack.pop_back();
        if (is(n, K::conditional_type)) continue;
        if (is(n, K::infer_type)) {
          if (auto t = first_of_kind(n, K::type_identifier)) binders.push_back(*t);
          continue;
        }
        for (TSNode c : syntax::named_kids(n)) stack.push_back(c);
      }
    }
  return with_binders(binders, locals, text, storage);
}

Locals read_type(TSNode node, const Locals& locals, std::string_view text) {
  Locals storage;
  return with_type_binders(node, locals, text, storage);
}

// The nodes below `node` (itself included) in pre-order that are not of
// kind `k`, going only into those of kind `k`: on one pooled cursor.
std::vector<TSNode> flatten(TSNode node, K k) {
  std::vector<TSNode> out;
  TSTreeCursor& c = syntax::thread_cursors().acquire(node);
  bool top = true;
  syntax::each_node(c, [&](TSNode n) {
    if (!std::exchange(top, false) && !ts_node_is_named(n)) return false;
    if (is(n, k)) return true;
    out.push_back(n);
    return false;
  });
  syntax::thread_cursors().release();
  return out;
}

std::optional<std::string> string_content(TSNode n, std::string_view text) {
  if (is(n, K::string)) return strip_quotes(syntax::text(n, text));
  if (is(n, K::template_string) && !first_of_kind(n, K::template_substitution))
    return strip_quotes(syntax::text(n, text));
  return std::nullopt;
}

// Whether `prev`, the node before a declaration, is a doc comment marking
// it "@internal".
bool internal_after(TSNode prev, std::string_view text) {
  if (ts_node_is_null(prev) || !is(prev, K::comment)) return false;
  const std::string_view c = syntax::text(prev, text);
  return c.starts_with("/**") && c.find("@internal") != std::string_view::npos;
}

bool is_internal(TSNode node, std::string_view text) {
  TSNode target = node;
  TSNode parent = ts_node_parent(node);
  if (!ts_node_is_null(parent) && is(parent, K::export_statement)) target = parent;
  return internal_after(ts_node_prev_sibling(target), text);
}

std::string qualify(const Scope& scope, std::string_view name) {
  if (scope.augmenting && !scope.path.empty()) return scope.path + "." + std::string(name);
  return std::string(name);
}

// The `by` of a record, sharing the text of the record before when it is
// the same: most records in a row name one owner, and each fresh copy costs
// two allocations (the records' names are shared in the end anyway).
const SharedText& current_by(Walk& w, const By& by) {
  static const SharedText none;
  if (!by) return none;
  if (w.last_by.view() != *by || !w.last_by) w.last_by = SharedText(*by);
  return w.last_by;
}
SharedText shared_by(Walk& w, const By& by) { return current_by(w, by); }

// The same owner as an index into the walk's owners of pending refs.
std::uint32_t ref_by(Walk& w, const By& by) {
  const SharedText& s = current_by(w, by);
  if (!s) return 0;
  if (!w.ref_bys.back().same_copy(s)) w.ref_bys.push_back(s);
  return static_cast<std::uint32_t>(w.ref_bys.size() - 1);
}

void add_use(Walk& w, std::string_view name, const By& by, const Locals& locals, How how, std::uint64_t line) {
  if (name.empty() || is_builtin_or_local(name, locals)) return;
  w.facts.uses.push_back(Use{std::string(name), shared_by(w, by), line, how});
}

void add_reach(Walk& w, std::string_view member, const By& by) {
  w.facts.reached.push_back(Reach{shared_by(w, by), std::string(member)});
}

void add_binding(Walk& w, std::string name, std::string type, const By& by, std::uint64_t line, How how) {
  w.facts.bindings.push_back(Binding{shared_by(w, by), std::move(name), std::move(type), how, line});
}

// ---- forward declarations of the walkers that call each other ----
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

void visit_expr_counted(Walk& w, TSNode node, const By& by, const Locals& locals, How how, TSNode parent = TSNode{}) {
  deeper(w, [&] { visit_expression(w, node, by, locals, how, parent); });
}

void walk_children(Walk& w, TSNode node, const Scope& scope) {
  syntax::each_named_child(syntax::thread_cursors(), node,
                           [&](TSNode c) { deeper(w, [&] { visit(w, c, node, scope, false); }); });
}

// ---- type references (annotations and initialisers) ----
std::optional<std::string> annotated_type(TSNode n, const Locals& locals, std::string_view text) {
  const K k = kind_of(n);
  if (k == K::union_type) {
    std::vector<TSNode> left;
    for (TSNode m : flatten(n, K::union_type)) {
      const std::string_view t = syntax::text(m, text);
      if (t != "undefined" && t != "null" && t != "void") left.push_back(m);
    }
    return left.size() == 1 ? annotated_type(left[0], locals, text) : std::nullopt;
  }
  if (k == K::generic_type) {
    auto nm = fld(n, F::name);
    return nm ? annotated_type(*nm, locals, text) : std::nullopt;
  }
  if (k == K::type_annotation || k == K::parenthesized_type) {
    if (ts_node_named_child_count(n) == 0) return std::nullopt;
    return annotated_type(ts_node_named_child(n, 0), locals, text);
  }
  if (k == K::type_identifier || k == K::nested_type_identifier) {
    auto name = dotted(n, text);
    if (!name || is_builtin_or_local(*name, locals)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> initializer_type(TSNode n, const Locals& locals, std::string_view text) {
  const K k = kind_of(n);
  if (k == K::new_expression) {
    auto ctor = fld(n, F::constructor);
    if (!ctor) return std::nullopt;
    auto chain = name_chain(*ctor, text, false);
    if (!chain || chain->empty() || !starts_capital(chain->back())) return std::nullopt;
    std::string name = join(*chain);
    if (is_builtin_or_local(name, locals)) return std::nullopt;
    return name;
  }
  if (k == K::as_expression) {
    const std::uint32_t c = ts_node_named_child_count(n);
    return c ? annotated_type(ts_node_named_child(n, c - 1), locals, text) : std::nullopt;
  }
  if (k == K::non_null_expression || k == K::parenthesized_expression) {
    if (ts_node_named_child_count(n) == 0) return std::nullopt;
    return initializer_type(ts_node_named_child(n, 0), locals, text);
  }
  return std::nullopt;
}

// ---- functions and parameters ----
struct Param {
  std::string name;
  std::optional<std::string> target;
};

std::vector<Param> parameters(TSNode node, std::string_view text) {
  syntax::SmallList<TSNode> candidates;
  if (auto ps = fld(node, F::parameters)) candidates = syntax::named_kids(*ps);
  if (auto p = fld(node, F::parameter)) candidates.push_back(*p);
  std::vector<Param> out;
  for (TSNode c : candidates) {
    std::optional<TSNode> name = is(c, K::identifier) ? std::optional<TSNode>(c) : fld(c, F::pattern);
    if (!name || !is(*name, K::identifier)) continue;
    Param p{str(*name, text), std::nullopt};
    if (auto t = fld(c, F::type))
      if (auto q = first_of_kind(*t, K::type_query))
        if (ts_node_named_child_count(*q) > 0) p.target = dotted(ts_node_named_child(*q, 0), text);
    out.push_back(std::move(p));
  }
  return out;
}

// The names of the parameters that `parameters` gives, without their types.
// A parameter named by a capitalised identifier (itself, or its pattern).
void add_capital_parameter(TSNode c, std::optional<TSNode> pattern, std::string_view text, Locals& locals) {
  std::optional<TSNode> name = is(c, K::identifier) ? std::optional<TSNode>(c) : pattern;
  if (!name || !is(*name, K::identifier)) return;
  std::string n = str(*name, text);
  if (starts_capital(n)) locals.insert(std::move(n));
}

// A parameter that is also a property (`readonly`, `override` or an access
// modifier before it), and its access modifier: one pass over its children.
// With the parameter's pattern and type: the first children under those
// fields.
struct ParameterMarks {
  bool property = false;
  std::optional<TSNode> access;
  std::optional<TSNode> pattern;
  std::optional<TSNode> type;
};

ParameterMarks parameter_marks(const Kinds& kinds, TSNode p) {
  ParameterMarks m;
  TSTreeCursor& c = syntax::thread_cursors().acquire(p);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const TSNode n = ts_tree_cursor_current_node(&c);
      const K k = kinds.of(n).kind;
      if (k == K::readonly || k == K::override_modifier || k == K::accessibility_modifier) m.property = true;
      if (!m.access && k == K::accessibility_modifier && ts_node_is_named(n)) m.access = n;
      const TSFieldId field = ts_tree_cursor_current_field_id(&c);
      if (!m.pattern && kinds.under(field, F::pattern)) m.pattern = n;
      if (!m.type && kinds.under(field, F::type)) m.type = n;
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  syntax::thread_cursors().release();
  return m;
}

std::vector<Member> read_function(Walk& w, TSNode node, const By& by, const Locals& outer, std::uint64_t* arity) {
  const Kinds& k = *w.kinds;
  // The fields read below, from the one pass over the children.
  const auto children = fields(node);
  std::optional<TSNode> type_parameters, parameters, parameter;
  for (const auto& [field, child] : children) {
    if (!type_parameters && k.under(field, F::type_parameters)) type_parameters = child;
    if (!parameters && k.under(field, F::parameters)) parameters = child;
    if (!parameter && k.under(field, F::parameter)) parameter = child;
  }
  Locals storage;
  std::vector<TSNode> binders;
  if (type_parameters) add_type_parameters(*type_parameters, binders);
  const Locals& bound = with_binders(binders, outer, w.text, storage);
  // Each parameter with its marks, read once for the names and the visits.
  syntax::SmallList<std::pair<TSNode, ParameterMarks>> marked;
  if (parameters)
    syntax::each_named_child(syntax::thread_cursors(), *parameters,
                             [&](TSNode p) { marked.push_back({p, parameter_marks(k, p)}); });
  if (arity)
    for (const auto& [p, marks] : marked)
      if (k.of(p).kind != K::comment && !(marks.pattern && k.of(*marks.pattern).kind == K::this_)) ++*arity;
  // Capitalised parameters are local names too; the set is copied only
  // when there are some.
  Locals capitals;
  for (const auto& [p, marks] : marked) add_capital_parameter(p, marks.pattern, w.text, capitals);
  if (parameter) add_capital_parameter(*parameter, fld(*parameter, F::pattern), w.text, capitals);
  if (!capitals.empty() && &bound != &storage) storage = bound;
  storage.merge(capitals);
  const Locals& locals = storage.empty() ? bound : storage;
  const bool overriding = std::any_of(children.begin(), children.end(),
                                      [&](const auto& c) { return k.of(c.second).kind == K::override_modifier; });
  const How binding_how = (w.function_depth > 0 || overriding) ? How::code : How::signature;
  ++w.function_depth;
  std::vector<Member> members;
  for (auto& [field, child] : children) {
    if (k.under(field, F::type) || k.under(field, F::return_type) || k.under(field, F::type_parameters)) {
      visit_expr_counted(w, child, by, locals, How::signature, node);
    } else if (k.under(field, F::parameters)) {
      members.clear();
      syntax::SmallList<std::pair<TSNode, ParameterMarks>> others;
      const bool first = ts_node_eq(child, *parameters);
      if (!first)
        for (TSNode p : syntax::named_kids(child)) others.push_back({p, parameter_marks(k, p)});
      for (const auto& [p, marks] : first ? marked : others) {
        const bool property = marks.property;
        visit_expr_counted(w, p, by, locals, property ? How::field : How::signature, child);
        const auto& pattern = marks.pattern;
        if (pattern && is(*pattern, K::identifier))
          if (const auto& t = marks.type)
            if (auto type = annotated_type(*t, locals, w.text))
              add_binding(w, str(*pattern, w.text), *type, by, line_of(p),
                          property ? How::field : binding_how);
        if (property && pattern) {
          Visibility v = Visibility::public_;
          if (marks.access) {
            const std::string_view t = syntax::text(*marks.access, w.text);
            if (t == "protected") v = Visibility::internal;
            if (t == "private") v = Visibility::private_;
          }
          members.push_back(Member{str(*pattern, w.text), MemberKind::field, v, line_of(p), false});
        }
      }
    } else {
      visit_expr_counted(w, child, by, locals, How::code, node);
    }
  }
  --w.function_depth;
  return members;
}

// ---- members ----
// `prev`: the node before the member in its body, named or not (a member's
// parent is the body, never an export).
// What a member's record and arity read of it, from one pass over its
// children: the first child under each field, and its first access modifier.
// A field's type and value too.
struct MemberParts {
  std::optional<TSNode> named, property, access, type, value;
  bool has_body = false;
  // Notes one child, met in order.
  void take(const Kinds& kinds, TSNode c, TSFieldId id) {
    if (!access && kinds.of(c).kind == K::accessibility_modifier && ts_node_is_named(c)) access = c;
    if (id == 0) return;
    if (!named && kinds.under(id, F::name)) named = c;
    if (!property && kinds.under(id, F::property)) property = c;
    if (!type && kinds.under(id, F::type)) type = c;
    if (!value && kinds.under(id, F::value)) value = c;
    if (kinds.under(id, F::body)) has_body = true;
  }
  std::optional<TSNode> name() const { return named ? named : property; }
};

MemberParts member_parts(const Kinds& kinds, TSNode node) {
  MemberParts p;
  syntax::each_child_with_field(syntax::thread_cursors(), node, [&](TSNode c, TSFieldId id) { p.take(kinds, c, id); });
  return p;
}

std::optional<Member> member_record(const MemberParts& parts, TSNode node, TSNode prev, std::string_view text,
                                    MemberKind mk, bool abstract_) {
  const std::optional<TSNode> name_node = parts.name();
  if (!name_node) return std::nullopt;
  std::string name = strip_quotes(syntax::text(*name_node, text));
  std::optional<Visibility> v;
  if (const auto& m = parts.access) {
    const std::string_view t = syntax::text(*m, text);
    if (t == "private") v = Visibility::private_;
    else if (t == "protected") v = Visibility::internal;
  } else if (!name.empty() && name[0] == '#') {
    v = Visibility::private_;
  }
  if (!v) {
    if (!name.empty() && name[0] == '_') v = Visibility::hidden;
    else v = internal_after(prev, text) ? Visibility::hidden : Visibility::public_;
  }
  return Member{std::move(name), mk, *v, line_of(node), abstract_};
}

bool is_word_char_text(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t before = i;
    const char32_t c = unicode::next_scalar(s, i);
    if (i == before) return false;
    if (c == '$' || c == '_') continue;
    if (!unicode::is_alphanumeric(c)) return false;
  }
  return true;
}

std::vector<Member> read_members(Walk& w, TSNode body, const std::string& by_name, const Locals& locals,
                                 bool interface_like) {
  const By by = by_name;
  struct Entry {
    std::string name;
    std::uint64_t count;
    bool has_body;
  };
  std::vector<Entry> arity;
  std::set<std::string> seen;
  std::vector<Member> out;
  auto note_arity = [&](const std::string& n, std::uint64_t count, bool has_body) {
    auto it = std::find_if(arity.begin(), arity.end(), [&](const Entry& e) { return e.name == n; });
    if (it == arity.end()) arity.push_back({n, count, has_body});
    else if (has_body && !it->has_body) *it = {n, count, true};
  };
  auto emit = [&](Member m) {
    if (seen.insert(m.name).second) out.push_back(std::move(m));
  };
  // Each named child with the node before it, named or not, from one cursor
  // pass: asking a node for its parent or its previous sibling walks down
  // from the root or along from the first child.
  std::vector<std::pair<TSNode, TSNode>> children;
  {
    TSTreeCursor& c = syntax::thread_cursors().acquire(body);
    TSNode prev{};
    if (ts_tree_cursor_goto_first_child(&c)) {
      do {
        const TSNode n = ts_tree_cursor_current_node(&c);
        if (ts_node_is_named(n)) children.emplace_back(n, prev);
        prev = n;
      } while (ts_tree_cursor_goto_next_sibling(&c));
    }
    syntax::thread_cursors().release();
  }
  for (const auto& [m, before] : children) {
    const K k = w.kinds->of(m).kind;
    if (k == K::method_signature || k == K::method_definition || k == K::abstract_method_signature) {
      const auto entered = enter(w, m, body);
      const bool abstract_ = interface_like || k == K::abstract_method_signature;
      const MemberParts parts = member_parts(*w.kinds, m);
      auto member = member_record(parts, m, before, w.text, MemberKind::method, abstract_);
      std::uint64_t arity = 0;
      auto props = read_function(w, m, by, locals, &arity);
      if (member) note_arity(member->name, arity, parts.has_body);
      if (member) emit(std::move(*member));
      for (auto& p : props) emit(std::move(p));
    } else if (k == K::field_definition || k == K::public_field_definition || k == K::property_signature) {
      const TSNode prev = before;
      if (!ts_node_is_null(prev) && ts_node_is_error(prev)) {
        const std::string_view t = syntax::text(prev, w.text);
        if (!t.empty() && t.back() == ':') {
          rest(w, m);
          continue;
        }
      }
      const auto entered = enter(w, m, body);
      // The member's parts noted on the pass that visits its children.
      MemberParts parts;
      syntax::each_child_with_field(syntax::thread_cursors(), m, [&](TSNode child, TSFieldId field) {
        parts.take(*w.kinds, child, field);
        if (ts_node_is_named(child))
          visit_expr_counted(w, child, by, locals, w.kinds->under(field, F::type) ? How::field : How::code, m);
      });
      auto member = member_record(parts, m, before, w.text, MemberKind::field, interface_like);
      if (!member) continue;
      std::optional<std::string> type;
      if (parts.type) type = annotated_type(*parts.type, locals, w.text);
      if (!type)
        if (parts.value) type = initializer_type(*parts.value, locals, w.text);
      if (type) add_binding(w, member->name, *type, by, member->line, How::field);
      emit(std::move(*member));
    } else if (k == K::call_signature || k == K::construct_signature) {
      const auto entered = enter(w, m, body);
      std::uint64_t arity = 0;
      read_function(w, m, by, locals, &arity);
      std::string name = k == K::call_signature ? "(call)" : "new";
      note_arity(name, arity, member_parts(*w.kinds, m).has_body);
      emit(Member{std::move(name), MemberKind::method, Visibility::public_, line_of(m), true});
    } else if (k == K::index_signature) {
      visit_expr_counted(w, m, by, locals, How::field, body);
    } else if (k == K::error) {
      rest(w, m);
      if (ts_node_child_count(m) < 2) continue;
      const std::string_view second = syntax::text(ts_node_child(m, 1), w.text);
      std::optional<MemberKind> mk;
      if (second == "?" || second == ":") mk = MemberKind::field;
      if (second == "(") mk = MemberKind::method;
      const std::string name = str(ts_node_child(m, 0), w.text);
      if (!mk || !is_word_char_text(name)) continue;
      if (*mk == MemberKind::method) note_arity(name, 0, false);
      emit(Member{name, *mk, Visibility::public_, line_of(m), interface_like});
    } else {
      visit_expr_counted(w, m, by, locals, How::code, body);
    }
  }
  for (auto& e : arity) w.facts.arities.push_back(Arity{by_name, e.name, e.count, std::nullopt});
  return out;
}

// ---- declarations ----
void add_type(Walk& w, TypeFact type, TSNode node, const Scope& scope, bool exported) {
  if (scope.augmenting) {
    Addition a;
    a.to = scope.path.empty() ? type.name : scope.path + "." + type.name;
    a.supers = std::move(type.supers);
    a.members = std::move(type.members);
    a.span = type.span;
    w.facts.additions.push_back(std::move(a));
    return;
  }
  type.scope = scope.path;
  if (!scope.reachable || !(exported || scope.implicit_export)) type.visibility = Visibility::internal;
  else if (!type.name.empty() && type.name[0] == '_') type.visibility = Visibility::hidden;
  else type.visibility = w.mentions_internal && is_internal(node, w.text) ? Visibility::hidden : Visibility::public_;
  w.facts.types.push_back(std::move(type));
}

std::optional<Super> read_super(Walk& w, TSNode node, const std::string& by_name, const Locals& locals,
                                bool implements) {
  const By by = by_name;
  std::optional<TSNode> name_node = is(node, K::generic_type) ? fld(node, F::name) : std::optional<TSNode>(node);
  std::optional<std::string> name;
  if (name_node) name = dotted(*name_node, w.text);
  if (name) {
    for (const auto& [alias, target] : w.aliases)
      if (alias == *name) {
        name = target;
        break;
      }
    if (!is_builtin_or_local(*name, locals)) {
      add_use(w, *name, by, locals, How::code, line_of(node));
      if (auto ta = fld(node, F::type_arguments)) visit_expr_counted(w, *ta, by, locals, How::code, node);
      return Super{*name, line_of(node), implements};
    }
  }
  visit_expr_counted(w, node, by, locals, How::code);
  return std::nullopt;
}

std::vector<Super> read_heritage(Walk& w, TSNode heritage, const std::string& by, const Locals& locals) {
  std::vector<Super> out;
  for (TSNode c : syntax::named_kids(heritage)) {
    if (is(c, K::implements_clause)) {
      for (TSNode e : syntax::named_kids(c))
        if (auto s = read_super(w, e, by, locals, true)) out.push_back(std::move(*s));
    } else if (is(c, K::extends_clause)) {
      syntax::each_named_child_with_field(syntax::thread_cursors(), c, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::value)) {
          if (auto s = read_super(w, child, by, locals, false)) out.push_back(std::move(*s));
        } else {
          visit_expr_counted(w, child, By(by), locals, How::code, c);
        }
      });
    } else if (auto s = read_super(w, c, by, locals, false)) {
      out.push_back(std::move(*s));
    }
  }
  return out;
}

void read_class(Walk& w, TSNode node, std::optional<std::string> given, const Scope& scope, bool exported,
                const Locals& caller_locals) {
  std::string name;
  if (given) name = *given;
  else if (auto n = fld(node, F::name)) name = str(*n, w.text);
  else name = default_name(w.path);
  Locals locals = read_type(node, {}, w.text);
  locals.insert(caller_locals.begin(), caller_locals.end());
  const std::string by = qualify(scope, name);
  const std::uint64_t saved = w.function_depth;
  w.function_depth = 0;
  TypeFact t;
  t.name = name;
  t.kind = TypeKind::class_;
  t.word = Word::of_static("class");
  t.abstract_ = is(node, K::abstract_class_declaration);
  t.span = syntax::span(node);
  const auto body = fld(node, F::body);
  for (TSNode c : syntax::named_kids(node)) {
    if (is(c, K::class_heritage)) {
      auto s = read_heritage(w, c, by, locals);
      t.supers.insert(t.supers.end(), s.begin(), s.end());
    } else if (is(c, K::type_parameters) || is(c, K::decorator)) {
      visit_expr_counted(w, c, By(by), locals, How::code, node);
    } else if (!body || !ts_node_eq(c, *body)) {
      rest(w, c);
    }
  }
  if (body) t.members = read_members(w, *body, by, locals, false);
  w.function_depth = saved;
  add_type(w, std::move(t), node, scope, exported);
}

void read_enum(Walk& w, TSNode node, const Scope& scope, bool exported) {
  TypeFact t;
  if (auto n = fld(node, F::name)) t.name = str(*n, w.text);
  const By by = qualify(scope, t.name);
  t.kind = TypeKind::enum_;
  t.word = Word::of_static("enum");
  t.span = syntax::span(node);
  const auto body = fld(node, F::body);
  rest_children(w, node, body.value_or(TSNode{}));
  if (body)
    for (TSNode c : syntax::named_kids(*body)) {
      std::optional<TSNode> nm = is(c, K::enum_assignment) ? fld(c, F::name) : std::optional<TSNode>(c);
      if (nm && (is(*nm, K::property_identifier) || is(*nm, K::string)))
        t.members.push_back(Member{strip_quotes(syntax::text(*nm, w.text)), MemberKind::field,
                                   Visibility::public_, line_of(*nm), false});
      if (auto v = fld(c, F::value)) {
        rest_children(w, c, *v);
        visit_expr_counted(w, *v, by, {}, How::code, c);
      } else {
        rest(w, c);
      }
    }
  add_type(w, std::move(t), node, scope, exported);
}

void read_interface(Walk& w, TSNode node, const Scope& scope, bool exported) {
  TypeFact t;
  if (auto n = fld(node, F::name)) t.name = str(*n, w.text);
  const Locals locals = read_type(node, {}, w.text);
  const std::string by = qualify(scope, t.name);
  for (TSNode c : syntax::named_kids(node)) {
    if (is(c, K::type_parameters)) visit_expr_counted(w, c, By(by), locals, How::code);
    if (is(c, K::extends_type_clause))
      for (TSNode e : syntax::named_kids(c))
        if (auto s = read_super(w, e, by, locals, false)) t.supers.push_back(std::move(*s));
  }
  if (auto body = fld(node, F::body)) t.members = read_members(w, *body, by, locals, true);
  t.kind = TypeKind::interface;
  t.word = Word::of_static("interface");
  t.abstract_ = true;
  t.span = syntax::span(node);
  add_type(w, std::move(t), node, scope, exported);
}

// The grammar writes a mapped type ({ [K in keyof T]: X }) as an object type
// holding one index signature with a mapping clause; it declares no members.
bool is_mapped_type(TSNode n) {
  const auto kids = syntax::named_kids(n);
  return kids.size() == 1 && is(kids[0], K::index_signature) && first_of_kind(kids[0], K::mapped_type_clause);
}

void read_alias(Walk& w, TSNode node, const Scope& scope, bool exported) {
  std::vector<TSNode> leaves;
  if (auto v = fld(node, F::value)) leaves = flatten(*v, K::intersection_type);
  const bool object = std::any_of(leaves.begin(), leaves.end(),
                                  [](TSNode n) { return is(n, K::object_type) && !is_mapped_type(n); });
  if (!object) {
    if (auto n = fld(node, F::name)) {
      const std::string name = str(*n, w.text);
      if (starts_capital(name)) w.value_names.insert(name);
    }
    visit_expr_counted(w, node, std::nullopt, {}, How::code);
    return;
  }
  TypeFact t;
  if (auto n = fld(node, F::name)) t.name = str(*n, w.text);
  const Locals locals = read_type(node, {}, w.text);
  const std::string by = qualify(scope, t.name);
  if (auto tp = fld(node, F::type_parameters)) visit_expr_counted(w, *tp, By(by), locals, How::code);
  for (TSNode leaf : leaves) {
    if (is(leaf, K::object_type)) {
      auto m = read_members(w, leaf, by, locals, true);
      t.members.insert(t.members.end(), m.begin(), m.end());
    } else if (auto s = read_super(w, leaf, by, locals, false)) {
      t.supers.push_back(std::move(*s));
    }
  }
  t.kind = TypeKind::interface;
  t.word = Word::of_static("type");
  t.abstract_ = true;
  t.span = syntax::span(node);
  add_type(w, std::move(t), node, scope, exported);
}

void visit_error(Walk& w, TSNode node, const Scope& scope) {
  for (TSNode c : syntax::named_kids(node)) {
    const std::string_view k = kind(c);
    const bool statement = k == "ERROR" || (k.size() >= 12 && k.ends_with("_declaration")) ||
                           (k.size() >= 10 && k.ends_with("_statement"));
    if (statement) deeper(w, [&] { visit(w, c, node, scope, false); });
    else visit_expr_counted(w, c, std::nullopt, {}, How::code, node);
  }
}

// Each branch either enters the node for the function facts (and goes into
// or hands on all below it) or leaves it to a visit that does.
void visit(Walk& w, TSNode node, TSNode parent, const Scope& scope, bool exported) {
  switch (w.kinds->of(node).kind) {
    case K::error: {
      const auto entered = enter(w, node, parent);
      visit_error(w, node, scope);
      break;
    }
    case K::comment:
    case K::import_alias:
    case K::hash_bang_line:
    case K::empty_statement: rest(w, node); break;
    case K::enum_declaration: {
      const auto entered = enter(w, node, parent);
      read_enum(w, node, scope, exported);
      break;
    }
    case K::interface_declaration: {
      const auto entered = enter(w, node, parent);
      read_interface(w, node, scope, exported);
      break;
    }
    case K::type_alias_declaration: {
      const auto entered = enter(w, node, parent);
      read_alias(w, node, scope, exported);
      break;
    }
    case K::class_declaration:
    case K::abstract_class_declaration: {
      const auto entered = enter(w, node, parent);
      read_class(w, node, std::nullopt, scope, exported, {});
      break;
    }
    default: visit_statement(w, node, parent, scope, exported);
  }
}

// ---- statements, imports and exports ----
void note_capitalised(Walk& w, std::optional<TSNode> n) {
  if (!n || !is(*n, K::identifier)) return;
  std::string t = str(*n, w.text);
  if (starts_capital(t)) w.value_names.insert(std::move(t));
}

void note_loose_name(Walk& w, std::optional<TSNode> n, const Scope& scope) {
  if (n && is(*n, K::identifier) && scope.path.empty()) w.facts.loose_names.push_back(str(*n, w.text));
}

void visit_loose(Walk& w, TSNode node, TSNode parent) {
  w.facts.loose = true;
  visit_expression(w, node, std::nullopt, {}, How::code, parent);
}

bool is_module_load(TSNode node, std::string_view text) {
  TSNode n = node;
  while (is(n, K::member_expression) || is(n, K::await_expression)) {
    if (auto o = fld(n, F::object)) n = *o;
    else if (ts_node_named_child_count(n) > 0) n = ts_node_named_child(n, 0);
    else return false;
  }
  if (!is(n, K::call_expression)) return false;
  auto f = fld(n, F::function);
  return f && (is(*f, K::import_) || syntax::text(*f, text) == "require");
}

std::optional<Named> specifier_named(TSNode n, std::string_view text) {
  auto names = specifier_names(n, text);
  if (!names) return std::nullopt;
  return Named{std::move(names->first), std::move(names->second)};
}

void read_import(Walk& w, TSNode node) {
  std::optional<TSNode> source = fld(node, F::source);
  if (!source)
    if (auto req = first_of_kind(node, K::import_require_clause)) source = fld(*req, F::source);
  if (!source) return;
  std::vector<Named> names;
  auto clause = first_of_kind(node, K::import_clause);
  auto export_clause = first_of_kind(node, K::export_clause);
  if (clause) {
    auto children = syntax::named_kids(*clause);
    if (std::all_of(children.begin(), children.end(), [](TSNode c) { return is(c, K::named_imports); }))
      for (TSNode ni : children)
        for (TSNode s : syntax::named_kids(ni))
          if (is(s, K::import_specifier))
            if (auto nm = specifier_named(s, w.text)) names.push_back(std::move(*nm));
  } else if (export_clause) {
    for (TSNode s : syntax::named_kids(*export_clause))
      if (is(s, K::export_specifier))
        if (auto nm = specifier_named(s, w.text)) names.push_back(std::move(*nm));
  } else if (is(node, K::export_statement) && has_child_token(node, K::star)) {
    if (!first_of_kind(node, K::namespace_export)) names.push_back(Named{"*", "*"});
  }
  auto spec = string_content(*source, w.text);
  if (!spec) return;
  const std::size_t index = w.facts.imports.size();
  if (clause) {
    if (auto ns = first_of_kind(*clause, K::namespace_import))
      if (auto id = first_of_kind(*ns, K::identifier)) w.namespace_imports.emplace_back(str(*id, w.text), index);
    if (auto id = first_of_kind(*clause, K::identifier)) w.default_imports.emplace_back(str(*id, w.text), index);
  }
  w.facts.imports.push_back(Import{*spec, line_of(*source), std::move(names), is(node, K::export_statement)});
}

void read_namespace(Walk& w, TSNode node, const Scope& scope, bool exported) {
  auto name = fld(node, F::name);
  auto body = fld(node, F::body);
  rest_children(w, node, body.value_or(TSNode{}));
  if (!name || !body) {
    if (body) rest(w, *body);
    return;
  }
  Scope inner;
  if (is(*name, K::string)) {
    inner = Scope{scope.path, true, true, true, !w.declares_modules};
  } else {
    const std::string n = str(*name, w.text);
    w.namespace_names.insert(std::string(first_segment(n)));
    inner.path = scope.path.empty() ? n : scope.path + "." + n;
    inner.reachable = scope.reachable && (exported || scope.implicit_export);
    inner.implicit_export = scope.ambient;
    inner.ambient = scope.ambient;
    inner.augmenting = scope.augmenting;
  }
  std::string saved = std::exchange(w.namespace_, inner.path);
  walk_children(w, *body, inner);
  w.namespace_ = std::move(saved);
}

void read_declarators(Walk& w, TSNode node, const Scope& scope, bool exported) {
  for (TSNode d : syntax::named_kids(node)) {
    if (!is(d, K::variable_declarator)) {
      rest(w, d);
      continue;
    }
    const auto [value, name] = flds(d, F::value, F::name);
    if (value && is(*value, K::class_)) {
      const auto declarator = enter(w, d, node);
      rest_children(w, d, *value);
      const auto entered = enter(w, *value, d);
      read_class(w, *value, name ? std::optional<std::string>(str(*name, w.text)) : std::nullopt, scope,
                 exported, {});
      continue;
    }
    const bool load = value && is_module_load(*value, w.text);
    if (!load) {
      note_capitalised(w, name);
      note_loose_name(w, name, scope);
    }
    if (value) {
      const K k = kind_of(*value);
      if (k == K::function_ || k == K::function_expression || k == K::arrow_function || k == K::generator_function)
        w.facts.loose = true;
      else if ((k == K::call_expression || k == K::new_expression || k == K::await_expression) && !load)
        w.facts.loose = true;
    }
    visit_expr_counted(w, d, std::nullopt, {}, How::code, node);
  }
}

// The node is entered; what it does not go into is handed on.
void read_export(Walk& w, TSNode node, const Scope& scope) {
  if (auto decl = fld(node, F::declaration)) {
    const K k = kind_of(*decl);
    if (has_child_token(node, K::default_) && scope.path.empty() && k != K::class_ && k != K::class_declaration &&
        k != K::abstract_class_declaration)
      w.facts.loose_names.push_back("default");
    rest_children(w, node, *decl);
    deeper(w, [&] { visit(w, *decl, node, scope, true); });
    return;
  }
  if (auto value = fld(node, F::value)) {
    rest_children(w, node, *value);
    if (is(*value, K::identifier)) {
      w.exported_names.insert(str(*value, w.text));
    } else if (is(*value, K::class_)) {
      const auto entered = enter(w, *value, node);
      read_class(w, *value, std::nullopt, scope, true, {});
    } else {
      if (scope.path.empty()) w.facts.loose_names.push_back("default");
      w.facts.loose = true;
      visit_expr_counted(w, *value, std::nullopt, {}, How::code, node);
    }
    return;
  }
  rest_children(w, node);
  if (auto clause = first_of_kind(node, K::export_clause))
    for (TSNode s : syntax::named_kids(*clause))
      if (is(s, K::export_specifier))
        if (auto nm = specifier_named(s, w.text)) w.reexports.emplace_back(nm->name, nm->alias);
  for (TSNode c : syntax::named_kids(node))
    for (TSNode n : exported_name_nodes(c)) w.exported_names.insert(str(n, w.text));
}

void read_expression_statement(Walk& w, TSNode node, TSNode parent, const Scope& scope) {
  if (auto ns = first_of_kind(node, K::internal_module)) {
    const auto statement = enter(w, node, parent);
    rest_children(w, node, *ns);
    const auto entered = enter(w, *ns, node);
    read_namespace(w, *ns, scope, false);
    return;
  }
  if (auto assign = first_of_kind(node, K::assignment_expression)) {
    auto left = fld(*assign, F::left);
    auto right = fld(*assign, F::right);
    std::optional<std::vector<std::string>> chain;
    if (left) chain = name_chain(*left, w.text, false);
    if (chain && right &&
        ((*chain)[0] == "exports" || (chain->size() >= 2 && (*chain)[0] == "module" && (*chain)[1] == "exports"))) {
      const auto statement = enter(w, node, parent);
      rest_children(w, node, *assign);
      const auto assignment = enter(w, *assign, node);
      rest_children(w, *assign, *right);
      std::optional<std::string> export_name;
      if (chain->back() != "exports") export_name = chain->back();
      const K k = kind_of(*right);
      bool shorthand = k == K::object;
      if (shorthand)
        for (TSNode c : syntax::named_kids(*right))
          if (!is(c, K::shorthand_property_identifier)) shorthand = false;
      if (k == K::identifier) {
        w.exported_names.insert(str(*right, w.text));
        rest(w, *right);
      } else if (shorthand) {
        for (TSNode c : syntax::named_kids(*right)) w.exported_names.insert(str(c, w.text));
        rest(w, *right);
      } else if (k == K::class_) {
        std::optional<std::string> name = export_name;
        if (auto n = fld(*right, F::name)) name = str(*n, w.text);
        const auto entered = enter(w, *right, *assign);
        read_class(w, *right, name, scope, true, {});
      } else {
        w.facts.loose = true;
        visit_expr_counted(w, *right, std::nullopt, {}, How::code, *assign);
      }
      return;
    }
  }
  if (first_of_kind(node, K::string)) {
    rest(w, node);
    return;
  }
  w.facts.loose = true;
  visit_expr_counted(w, node, std::nullopt, {}, How::code, parent);
}

void visit_statement(Walk& w, TSNode node, TSNode parent, const Scope& scope, bool exported) {
  const K k = w.kinds->of(node).kind;
  if (k == K::function_declaration || k == K::generator_function_declaration || k == K::function_signature) {
    const auto name = fld(node, F::name);
    note_capitalised(w, name);
    note_loose_name(w, name, scope);
  }
  if (k == K::module || k == K::internal_module) {
    const auto entered = enter(w, node, parent);
    read_namespace(w, node, scope, exported);
  } else if (k == K::import_statement || (k == K::export_statement && fld(node, F::source))) {
    read_import(w, node);
    rest(w, node);
  } else if (k == K::export_statement) {
    const auto entered = enter(w, node, parent);
    read_export(w, node, scope);
  } else if (k == K::ambient_declaration) {
    const auto entered = enter(w, node, parent);
    Scope amb = scope;
    amb.ambient = true;
    for (TSNode c : syntax::named_kids(node)) {
      if (is(c, K::statement_block)) walk_children(w, c, Scope{"", true, true, true, true});
      else deeper(w, [&] { visit(w, c, node, amb, exported); });
    }
  } else if (k == K::lexical_declaration || k == K::variable_declaration) {
    const auto entered = enter(w, node, parent);
    read_declarators(w, node, scope, exported);
  } else if (k == K::expression_statement) {
    read_expression_statement(w, node, parent, scope);
  } else {
    visit_loose(w, node, parent);
  }
}

// ---- bodies ----

void visit_children(Walk& w, TSNode node, KindInfo info, const By& by, const Locals& locals, How how) {
  if (info.binder) {
    Locals storage;
    const Locals& inner = with_type_binders(node, locals, w.text, storage);
    syntax::each_named_child_with_field(syntax::thread_cursors(), node, [&](TSNode child, TSFieldId field) {
      if (!w.kinds->under(field, F::name)) visit_expr_counted(w, child, by, inner, how, node);
      else rest(w, child);
    });
    return;
  }
  // A leaf has no child to go to: asking a cursor costs a step anyway.
  if (ts_node_child_count(node) == 0) return;
  // Through a pooled cursor, no child list per node; the visits nest leases.
  syntax::each_named_child(syntax::thread_cursors(), node,
                           [&](TSNode c) { visit_expr_counted(w, c, by, locals, how, node); });
}

void read_require(Walk& w, TSNode call) {
  auto args = fld(call, F::arguments);
  if (!args || ts_node_named_child_count(*args) == 0) return;
  TSNode first = ts_node_named_child(*args, 0);
  if (auto spec = string_content(first, w.text)) w.facts.imports.push_back(Import{*spec, line_of(first), {}, false});
}

void visit_member(Walk& w, TSNode node, const By& by, const Locals& locals, How how) {
  syntax::SmallList<std::string_view> backwards;
  const bool known_not = !ts_node_is_null(w.no_name_chain) && ts_node_eq(node, w.no_name_chain);
  if (known_not || !chain_backwards(node, w.text, true, backwards)) {
    // The chain went on past this level, so the member expression below,
    // read alone, fails the same way.
    const auto [prop, object] = flds(node, F::property, F::object);
    w.no_name_chain = TSNode{};
    if (prop && object) {
      TSNode below = *object;
      while (is(below, K::non_null_expression) && ts_node_named_child_count(below) > 0)
        below = ts_node_named_child(below, 0);
      if (is(below, K::member_expression)) w.no_name_chain = below;
    }
    syntax::each_named_child_with_field(syntax::thread_cursors(), node, [&](TSNode child, TSFieldId field) {
      if (w.kinds->under(field, F::property)) add_reach(w, syntax::text(child, w.text), by);
      else visit_expr_counted(w, child, by, locals, How::code, node);
    });
    return;
  }
  // The chain's segments from its head, as views of the text.
  const std::size_t n = backwards.size();
  auto seg = [&](std::size_t k) { return backwards[n - 1 - k]; };
  if (n >= 2) w.pending_refs.push_back(PendingRef{seg(1), ref_by(w, by), seg(0), line_of(node)});
  const std::size_t s = seg(0) == "this" ? 1 : 0;
  if (n >= s + 2 && !is_type_name(seg(s)))
    w.facts.calls.push_back(Call{shared_by(w, by), std::string(seg(s)), std::string(seg(s + 1))});
  std::size_t reached_from = 1;
  if (s == 0) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!starts_capital(seg(k))) continue;
      if (is_type_name(seg(k))) {
        std::string head(seg(0));
        for (std::size_t j = 1; j <= k; ++j) {
          head += '.';
          head += seg(j);
        }
        add_use(w, head, by, locals, how, line_of(node));
      }
      reached_from = k + 1;
      break;
    }
  }
  for (std::size_t k = reached_from; k < n; ++k) add_reach(w, seg(k), by);
}

void class_in_body(Walk& w, TSNode node, const By& by, const Locals& locals, bool& handled) {
  handled = false;
  std::optional<TSNode> f;
  bool returned = is(node, K::class_);
  for (TSNode a = ts_node_parent(node); !ts_node_is_null(a); a = ts_node_parent(a)) {
    if (w.kinds->of(a).function) {
      f = a;
      break;
    }
    const K k = kind_of(a);
    if (k != K::else_clause && k != K::if_statement && k != K::statement_block && k != K::return_statement &&
        k != K::parenthesized_expression)
      returned = false;
  }
  if (!f) returned = false;
  std::optional<std::string> factory;
  if (returned) {
    TSNode fp = ts_node_parent(*f);
    if (!ts_node_is_null(fp) && is(fp, K::variable_declarator) && fld(fp, F::name))
      factory = str(*fld(fp, F::name), w.text);
    else if (auto n = fld(*f, F::name)) factory = str(*n, w.text);
    else if (!ts_node_is_null(fp) && is(fp, K::export_statement)) factory = default_name(w.path);
  }
  std::optional<TSNode> name_node = fld(node, F::name);
  TSNode parent = ts_node_parent(node);
  if (!name_node && !ts_node_is_null(parent) && is(parent, K::variable_declarator)) name_node = fld(parent, F::name);
  std::optional<std::string> name = name_node ? std::optional<std::string>(str(*name_node, w.text)) : factory;
  if (!name) return;
  handled = true;
  Locals class_locals = locals;
  const std::size_t alias_len = w.aliases.size();
  if (f) {
    for (const Param& p : parameters(*f, w.text)) {
      class_locals.insert(p.name);
      if (p.target) w.aliases.emplace_back(p.name, *p.target);
    }
  }
  bool exported = false;
  if (returned) {
    for (TSNode a = ts_node_parent(*f); !ts_node_is_null(a); a = ts_node_parent(a)) {
      const K k = kind_of(a);
      if (k == K::variable_declarator || k == K::lexical_declaration || k == K::variable_declaration ||
          k == K::parenthesized_expression)
        continue;
      exported = k == K::export_statement;
      break;
    }
  }
  read_class(w, node, name, Scope{w.namespace_, true, false, false, false}, exported, class_locals);
  w.aliases.resize(alias_len);
  if (factory) w.class_variables.emplace_back(w.facts.types.size() - 1, *factory);
  (void)by;
}

bool in_source_tests(TSNode node, std::string_view text) {
  auto cond = fld(node, F::condition);
  return cond && syntax::text(*cond, text).find(kSourceTests) != std::string_view::npos;
}

void visit_expression(Walk& w, TSNode node, const By& by, const Locals& locals, How how, TSNode parent) {
  const TSSymbol symbol = ts_node_symbol(node);
  const KindInfo info = w.kinds->of(symbol);
  const K k = info.kind;
  // Each branch below goes into, or hands on, every child; a node the
  // function facts read nothing in need not be entered.
  const auto entered = info.counted ? enter(w, node, symbol, parent) : functions::Fold::Entered{};
  if (k == K::identifier || k == K::shorthand_property_identifier)
    w.pending_refs.push_back(PendingRef{syntax::text(node, w.text), ref_by(w, by), std::nullopt, line_of(node)});
  if (info.function) {
    read_function(w, node, by, locals);
    return;
  }
  if (k == K::class_ || k == K::class_declaration || k == K::abstract_class_declaration) {
    bool handled = false;
    class_in_body(w, node, by, locals, handled);
    if (handled) return;
  }
  if (info.nothing) {
    // Below these kinds the grammar puts nothing the function facts count
    // (texts, names and numbers), but a damaged tree may.
    if (ts_node_has_error(node)) rest_children(w, node);
    return;
  }
  switch (k) {
    case K::type_query:
      if (auto id = first_of_kind(node, K::identifier)) {
        add_use(w, syntax::text(*id, w.text), by, locals, how, line_of(node));
        rest_children(w, node);
      } else {
        visit_children(w, node, info, by, locals, how);
      }
      return;
    case K::class_heritage:
      read_heritage(w, node, by.value_or(""), locals);
      return;
    case K::type_identifier:
    case K::nested_type_identifier:
      add_use(w, dotted(node, w.text).value_or(""), by, locals, how, line_of(node));
      return;
    case K::member_expression:
      visit_member(w, node, by, locals, how);
      return;
    case K::array:
    case K::arguments:
      syntax::each_named_child(syntax::thread_cursors(), node, [&](TSNode c) {
        if (w.kinds->of(c).kind == K::identifier && is_type_name(syntax::text(c, w.text)))
          add_use(w, syntax::text(c, w.text), by, locals, How::code, line_of(c));
        else visit_expr_counted(w, c, by, locals, How::code, node);
      });
      return;
    case K::if_statement:
      if (w.mentions_source_tests && in_source_tests(node, w.text)) {
        rest_children(w, node);
        return;
      }
      break;
    case K::new_expression:
      syntax::each_named_child_with_field(syntax::thread_cursors(), node, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::constructor)) {
          auto chain = name_chain(child, w.text, false);
          if (chain && !chain->empty() && starts_capital(chain->back())) {
            add_use(w, join(*chain), by, locals, How::construct, line_of(child));
            return;
          }
        }
        visit_expr_counted(w, child, by, locals, How::code, node);
      });
      return;
    case K::call_expression:
      syntax::each_named_child_with_field(syntax::thread_cursors(), node, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::function)) {
          const K ck = w.kinds->of(child).kind;
          if (ck == K::member_expression) {
            visit_member(w, child, by, locals, How::construct);
            return;
          }
          if (ck == K::identifier) {
            const std::string_view t = syntax::text(child, w.text);
            if (t == "require") {
              read_require(w, node);
              return;
            }
            if (is_type_name(t)) {
              w.pending_refs.push_back(PendingRef{t, ref_by(w, by), std::nullopt, line_of(child)});
              add_use(w, t, by, locals, How::construct, line_of(child));
              return;
            }
          }
          if (ck == K::import_) {
            read_require(w, node);
            return;
          }
        }
        visit_expr_counted(w, child, by, locals, How::code, node);
      });
      return;
    case K::binary_expression: {
      // One pass over all the children: the operator stands before the
      // right operand, so whether it is `instanceof` is known there.
      bool operator_seen = false;
      bool instance_of = false;
      syntax::each_child_with_field(syntax::thread_cursors(), node, [&](TSNode child, TSFieldId field) {
        if (!operator_seen && w.kinds->under(field, F::operator_)) {
          operator_seen = true;
          instance_of = w.kinds->of(child).kind == K::instanceof_;
        }
        if (!ts_node_is_named(child)) return;
        if (instance_of && w.kinds->under(field, F::right))
          if (auto name = dotted(child, w.text)) {
            add_use(w, *name, by, locals, How::code, line_of(child));
            return;
          }
        visit_expr_counted(w, child, by, locals, How::code, node);
      });
      return;
    }
    case K::jsx_opening_element:
    case K::jsx_self_closing_element:
      syntax::each_named_child_with_field(syntax::thread_cursors(), node, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::name)) {
          // The chain's segments from its last one back to its head.
          syntax::SmallList<std::string_view> back;
          if (chain_backwards(child, w.text, false, back) && starts_capital(back[0])) {
            const std::size_t n = back.size();
            if (n == 1) w.pending_refs.push_back(PendingRef{back[0], ref_by(w, by), std::nullopt, line_of(child)});
            else w.pending_refs.push_back(PendingRef{back[n - 2], ref_by(w, by), back[n - 1], line_of(child)});
            std::string name(back[n - 1]);
            for (std::size_t k = n - 1; k-- > 0;) {
              name += '.';
              name += back[k];
            }
            add_use(w, name, by, locals, How::construct, line_of(child));
          }
          return;
        }
        visit_expr_counted(w, child, by, locals, How::code, node);
      });
      return;
    case K::assignment_expression: {
      const auto [left, right] = flds(node, F::left, F::right);
      if (left)
        if (auto chain = name_chain(*left, w.text, true); chain && chain->size() == 2 && (*chain)[0] == "this")
          if (right)
            if (auto type = initializer_type(*right, locals, w.text))
              add_binding(w, (*chain)[1], *type, by, line_of(node), How::field);
      break;
    }
    case K::variable_declarator: {
      const auto [name, type_node, value] = flds(node, F::name, F::type, F::value);
      if (name && is(*name, K::identifier)) {
        std::optional<std::string> type;
        if (type_node) type = annotated_type(*type_node, locals, w.text);
        if (!type)
          if (value) type = initializer_type(*value, locals, w.text);
        if (type) add_binding(w, str(*name, w.text), *type, by, line_of(node), How::code);
      }
      break;
    }
    default:
      break;
  }
  visit_children(w, node, info, by, locals, how);
}

// ---- the read and its finishing steps ----
bool is_markup(std::string_view path, std::string_view text) {
  std::size_t i = 0;
  while (text.substr(i).starts_with("\xEF\xBB\xBF")) i += 3;
  std::string_view rest = unicode::trim_start(text.substr(i));
  if (rest.empty() || rest[0] != '<') return false;
  return path.empty() || path.back() != 'x';
}

bool ends_statement(std::string_view p) {
  if (p.empty()) return false;
  if (p.size() > 1 && p.ends_with("=>")) return false;
  // The last scalar of the line.
  std::size_t start = p.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(p[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  const char32_t c = unicode::next_scalar(p, i);
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') ||
           std::string_view("_$)]}>'\"`").find(a) != std::string_view::npos;
  }
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// The text with ";" put before continuation lines that start with "(" or
// "<", where a missing statement end makes TypeScript join two statements.
std::optional<std::string> repaired(std::string_view text) {
  std::string copy(text);
  bool changed = false;
  std::optional<std::string_view> previous;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t nl = text.find('\n', offset);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view piece = text.substr(offset, end - offset);
    const std::string_view t = unicode::trim(piece);
    if (!t.empty()) {
      if ((piece[0] == ' ' || piece[0] == '\t') && (t[0] == '(' || t[0] == '<') && previous &&
          ends_statement(*previous)) {
        copy[offset] = ';';
        changed = true;
      }
      if (!(t[0] == '*' || (t.size() >= 2 && (t.starts_with("//") || t.starts_with("/*"))))) previous = t;
    }
    offset = end;
  }
  if (!changed) return std::nullopt;
  return copy;
}

std::uint64_t count_errors(TSNode root) {
  std::uint64_t count = 0;
  syntax::walk(root, count, [](std::uint64_t& c, TSNode n) {
    if (ts_node_is_error(n) || ts_node_is_missing(n)) ++c;
    return true;
  });
  return count;
}

bool is_declaration_file(std::string_view path) {
  return path.ends_with(".d.ts") || path.ends_with(".d.mts") || path.ends_with(".d.cts");
}

bool has_module_syntax(TSNode root) {
  const Kinds& kinds = kinds_of(ts_node_language(root));
  bool found = false;
  TSTreeCursor& c = syntax::thread_cursors().acquire(root);
  for (bool more = ts_tree_cursor_goto_first_child(&c); more && !found; more = ts_tree_cursor_goto_next_sibling(&c)) {
    const TSNode n = ts_tree_cursor_current_node(&c);
    const K k = kinds.of(n).kind;
    found = ts_node_is_named(n) && (k == K::import_statement || k == K::export_statement);
  }
  syntax::thread_cursors().release();
  return found;
}

bool implicit_export_of(std::string_view path, bool typescript, TSNode root) {
  if (!typescript) return false;
  if (is_declaration_file(path)) {
    const auto top = syntax::named_kids(root);
    for (TSNode c : top) {
      if (!is(c, K::export_statement) || fld(c, F::source)) continue;
      auto clause = first_of_kind(c, K::export_clause);
      if (clause && ts_node_named_child_count(*clause) == 0) return false;
    }
    return true;
  }
  return !has_module_syntax(root);
}

bool names_value(std::string_view s, const std::unordered_set<std::string, TextHash, std::equal_to<>>& values) {
  return values.count(first_segment(s)) > 0;
}

void finish(Walk& w) {
  Facts& f = w.facts;
  if (!w.exported_names.empty())
    for (std::size_t i = 0; i < f.types.size(); ++i) {
      TypeFact& t = f.types[i];
      auto cv = std::find_if(w.class_variables.begin(), w.class_variables.end(),
                             [&](const auto& e) { return e.first == i; });
      const bool exported = (t.scope.empty() && w.exported_names.count(t.name)) ||
                            (cv != w.class_variables.end() && w.exported_names.count(cv->second));
      if (exported && t.visibility == Visibility::internal) t.visibility = Visibility::public_;
    }
  for (const TypeFact& t : f.types) w.value_names.erase(t.name);
  for (const std::string& n : w.namespace_names) w.value_names.erase(n);
  if (!w.value_names.empty()) {
    const auto& v = w.value_names;
    std::erase_if(f.uses, [&](const Use& u) { return names_value(u.name, v); });
    std::erase_if(f.bindings, [&](const Binding& b) { return names_value(b.type_name, v); });
    for (TypeFact& t : f.types) std::erase_if(t.supers, [&](const Super& s) { return names_value(s.name, v); });
  }
  using Hash = TextHash;
  std::unordered_map<std::string, std::pair<std::size_t, std::string>, Hash, std::equal_to<>> import_map;
  for (std::size_t i = 0; i < f.imports.size(); ++i)
    for (const Named& n : f.imports[i].names)
      if (n.name != "*") import_map.try_emplace(n.alias, i, n.name);
  for (const auto& [local, index] : w.default_imports) import_map.try_emplace(local, index, "default");
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> ns_map;
  for (const auto& [alias, index] : w.namespace_imports) ns_map[alias] = index;
  std::set<std::tuple<SharedText, std::size_t, std::string>> seen;
  for (const PendingRef& r : w.pending_refs) {
    std::size_t index;
    std::string name;
    if (!r.qualifier) {
      auto it = import_map.find(r.name);
      if (it == import_map.end()) continue;
      index = it->second.first;
      name = it->second.second;
    } else {
      auto it = ns_map.find(*r.qualifier);
      if (it == ns_map.end()) continue;
      index = it->second;
      name = std::string(r.name);
    }
    const SharedText& by = w.ref_bys[r.by];
    if (!seen.emplace(by, index, name).second) continue;
    f.through.push_back(Through{by, index, std::move(name), r.line});
  }
  {
    const std::unordered_set<std::string> loose(f.loose_names.begin(), f.loose_names.end());
    for (const auto& [local, exported] : w.reexports)
      if (local != exported && loose.count(local)) f.loose_names.push_back(exported);
  }
  for (const auto& [alias, index] : w.namespace_imports) {
    const std::string prefix = alias + ".";
    std::set<std::string> members;
    auto strip = [&](std::string& name) {
      name = strip_prefix_supers(prefix, members, Super{std::move(name), 0, std::nullopt}).name;
    };
    for (Use& u : f.uses) strip(u.name);
    for (Binding& b : f.bindings) strip(b.type_name);
    for (TypeFact& t : f.types)
      for (Super& s : t.supers) s = strip_prefix_supers(prefix, members, std::move(s));
    for (const std::string& m : members) f.imports[index].names.push_back(Named{m, m});
  }
  for (const auto& [local, exported] : w.reexports) {
    for (std::size_t i = 0; i < f.imports.size(); ++i) {
      const auto& names = f.imports[i].names;
      auto it = std::find_if(names.begin(), names.end(),
                             [&](const Named& n) { return n.alias == local && n.name != "*"; });
      if (it == names.end()) continue;
      Import add{f.imports[i].spec, f.imports[i].line, {Named{it->name, exported}}, true};
      f.imports.push_back(std::move(add));
      break;
    }
  }
}

const functions::FunctionSpec& function_profile() { return functions::javascript_spec(); }

void read_paths(std::string_view text, Facts& f) {
  static const Regex pattern(R"(["'`](@[\w.-]+/[\w.-]+(?:/[\w./@-]*)?|[\w.-]+/[\w./@-]*)["'`])");
  std::set<std::string> seen;
  for (const Regex::Match& m : pattern.find_all(text)) {
    std::string p(m.text(1));
    if (seen.insert(p).second) f.paths.push_back(std::move(p));
  }
}

}  // namespace

std::optional<std::vector<std::string>> name_chain(TSNode node, std::string_view text, bool accept_this) {
  syntax::SmallList<std::string_view> backwards;
  if (!chain_backwards(node, text, accept_this, backwards)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(backwards.size());
  for (std::size_t k = backwards.size(); k-- > 0;) out.emplace_back(backwards[k]);
  return out;
}

bool is_builtin_type(std::string_view name) {
  // For each first byte, the lengths of the builtin names that start with
  // it (bit n: length n): most names are turned away without a search.
  static const std::array<std::uint32_t, 256> lengths = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::string_view b : kBuiltinTypes) t[static_cast<unsigned char>(b[0])] |= std::uint32_t{1} << b.size();
    return t;
  }();
  const std::string_view head = first_segment(name);
  if (head.empty() || head.size() > 31 || !(lengths[static_cast<unsigned char>(head[0])] >> head.size() & 1))
    return false;
  return std::binary_search(kBuiltinTypes.begin(), kBuiltinTypes.end(), head);
}

bool is_type_name(std::string_view name) {
  if (!starts_capital(name)) return false;
  if (name.size() == 1) return true;
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string default_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(file.substr(0, file.find('.')));
}

Facts read(std::string_view path, std::string_view text) {
  Facts facts;
  if (is_markup(path, text)) return facts;
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  const bool typescript = ext == "ts" || ext == "mts" || ext == "cts" || ext == "tsx";
  const syntax::Grammar g = ext == "tsx"   ? syntax::Grammar::tsx
                            : typescript ? syntax::Grammar::typescript
                                         : syntax::Grammar::javascript;
  const TSLanguage* grammar = syntax::grammar(g);
  syntax::Tree tree = syntax::parse(grammar, text);
  if (tree) {
    if (typescript && ts_node_has_error(ts_tree_root_node(tree.get())))
      if (auto copy = repaired(text))
        if (syntax::Tree second = syntax::parse(grammar, *copy))
          if (count_errors(ts_tree_root_node(second.get())) < count_errors(ts_tree_root_node(tree.get())))
            tree = std::move(second);
    const TSNode root = ts_tree_root_node(tree.get());
    Walk w{.text = text, .path = path, .facts = facts, .kinds = &kinds_of(syntax::grammar(g))};
    // The thread's list of pending refs, kept from file to file: grown anew
    // for every file it cost more than any other list of the walk.
    thread_local std::vector<PendingRef> spare_refs;
    w.pending_refs = std::move(spare_refs);
    w.pending_refs.clear();
    w.declares_modules = typescript && is_declaration_file(path) && !has_module_syntax(root);
    w.mentions_internal = text.find("@internal") != std::string_view::npos;
    w.mentions_source_tests = text.find(kSourceTests) != std::string_view::npos;
    const Scope top{"", true, implicit_export_of(path, typescript, root), false, false};
    // The function facts are gathered by the walk itself; one the depth
    // limit cut short missed some, and they come from a walk of their own.
    functions::Fold fold(ts_node_language(root), text, function_profile());
    w.fold = &fold;
    walk_children(w, root, top);
    w.fold = nullptr;
    facts.functions = w.refused == 0 ? fold.finish() : functions::read(root, text, function_profile());
    finish(w);
    // A huge file's list is let go rather than held by the thread.
    constexpr std::size_t kKeptRefs = std::size_t{1} << 16;
    if (w.pending_refs.capacity() <= kKeptRefs) {
      w.pending_refs.clear();
      spare_refs = std::move(w.pending_refs);
    }
  }
  read_paths(text, facts);
  return facts;
}

}  // namespace cv::arch::javascript
