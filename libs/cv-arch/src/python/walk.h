// The walk over one Python tree: the per-file context, the kinds and fields
// the walkers branch on, the helpers they share, and the walkers that call
// each other (annotations, targets, imports, expressions, functions, classes,
// statements). Internal to the Python analyser.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/facts/facts.h"
#include "cv/arch/python/read.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::python {

using Map = std::map<std::string, std::string>;
using Names = std::vector<std::pair<std::string, std::uint64_t>>;
using Frame = std::map<std::string, std::string>;

// The walkers recurse once per level of the tree; on the analysers' 64 MiB
// worker stacks this many levels leave ample room, and anything deeper is
// left unread rather than risking the thread.
constexpr std::size_t kMaxDepth = 5000;

struct Depth {
  std::size_t levels = 0;
  // How many visits the limit has refused so far.
  std::size_t refused = 0;
};

// One level deeper for as long as it lives; `ok` is false past the limit.
class Deeper {
 public:
  explicit Deeper(Depth& d) : d_(d), ok(++d.levels <= kMaxDepth) {
    if (!ok) ++d.refused;
  }
  ~Deeper() { --d_.levels; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;

 private:
  Depth& d_;

 public:
  const bool ok;
};

struct PendingRef {
  std::string name;
  SharedText by;
  // A view of a name the walk keeps (`Walk::names`): the levels of one
  // attribute chain share their head's name rather than each holding a copy.
  std::optional<std::string_view> on;
  std::uint64_t line = 0;
};

// While a method's body is visited: where the fields its `self.x = ...`
// assignments make go, gathered by the body's own visit rather than by a
// second walk over it. `out` is null inside the nested functions, classes
// and lambdas, whose assignments are not the method's; `in_assignment` is
// set below an assignment, whose chained targets were taken with it.
struct SelfFields {
  std::vector<Member>* out = nullptr;
  std::string_view receiver;
  bool in_assignment = false;
};

struct Walk {
  std::vector<Frame> scopes{Frame{}};
  // A deque: a long file's many references are not moved as it grows.
  std::deque<PendingRef> pending;
  std::string_view text;
  Facts& facts;
  std::set<std::string> enum_classes;
  Map aliases;
  Map imported;
  Depth depth;
  SelfFields self_fields;
  // The function facts, gathered as the walk goes; null when they come from
  // a walk of their own.
  functions::Fold* fold = nullptr;
  // The dotted name of the node an attribute chain's visit goes into next,
  // known from the level above: without it each level would read the whole
  // rest of the chain again, and a long chain would take the square of its
  // length.
  std::optional<TSNode> named_node;
  std::optional<std::string_view> node_name;
  // The object and attribute of the attribute the chain's visit goes into
  // next, read already at the level above.
  struct Parts {
    TSNode node;
    std::optional<TSNode> object;
    std::optional<TSNode> attribute;
  };
  std::optional<Parts> next_parts;
  // The dotted name of the callee of the call visited last, for the type of
  // the assignment whose value it is.
  struct CallName {
    TSNode node;
    bool has_callee = false;
    std::optional<std::string> name;
  };
  std::optional<CallName> last_call;
  // What the pending references' `on` views point into; never moved.
  std::deque<std::string> names;
};

inline functions::Fold::Entered enter(Walk& w, TSNode n) { return w.fold ? w.fold->enter(n) : functions::Fold::Entered{}; }
// For the function facts of what the walk does not go into.
inline void rest(Walk& w, TSNode n) {
  if (w.fold) w.fold->rest(n);
}

// The type parameters in force, the qualified name of the enclosing class
// (shared as the `by` of every record made inside) and the receiver.
struct PyScope {
  const std::set<std::string>& type_params;
  SharedText owner;
  std::optional<std::string> receiver;
};

struct MemberCollector {
  std::vector<Member> members;
  bool abstract_ = false;
};

struct PyParameter {
  std::string name;
  std::optional<TSNode> annotation;
  std::uint64_t line = 0;
};

// The grammar's field ids, looked up once rather than by name at each node.
struct FieldIds {
  TSFieldId alias = 0;
  TSFieldId arguments = 0;
  TSFieldId attribute = 0;
  TSFieldId body = 0;
  TSFieldId condition = 0;
  TSFieldId definition = 0;
  TSFieldId function = 0;
  TSFieldId left = 0;
  TSFieldId module_name = 0;
  TSFieldId name = 0;
  TSFieldId object = 0;
  TSFieldId operator_ = 0;
  TSFieldId parameters = 0;
  TSFieldId return_type = 0;
  TSFieldId right = 0;
  TSFieldId subscript = 0;
  TSFieldId superclasses = 0;
  TSFieldId type = 0;
  TSFieldId type_parameters = 0;
  TSFieldId value = 0;
};

inline const FieldIds& fields() {
  static const FieldIds ids = [] {
    const TSLanguage* g = syntax::grammar(syntax::Grammar::python);
    auto id = [&](std::string_view name) {
      return ts_language_field_id_for_name(g, name.data(), static_cast<std::uint32_t>(name.size()));
    };
    FieldIds f;
    f.alias = id("alias");
    f.arguments = id("arguments");
    f.attribute = id("attribute");
    f.body = id("body");
    f.condition = id("condition");
    f.definition = id("definition");
    f.function = id("function");
    f.left = id("left");
    f.module_name = id("module_name");
    f.name = id("name");
    f.object = id("object");
    f.operator_ = id("operator");
    f.parameters = id("parameters");
    f.return_type = id("return_type");
    f.right = id("right");
    f.subscript = id("subscript");
    f.superclasses = id("superclasses");
    f.type = id("type");
    f.type_parameters = id("type_parameters");
    f.value = id("value");
    return f;
  }();
  return ids;
}

// The first child under each of the fields, read in one pass over the
// children: a look-up by field id goes through them once per field.
template <std::size_t N>
std::array<std::optional<TSNode>, N> fields_of(TSNode n, const std::array<TSFieldId, N>& ids) {
  std::array<std::optional<TSNode>, N> out;
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      const TSFieldId f = c.field_id();
      for (std::size_t i = 0; f != 0 && i < N; ++i)
        if (ids[i] == f && !out[i]) out[i] = c.node();
    } while (c.next_sibling());
  }
  return out;
}

// Every kind the reader tells apart, by symbol: one look-up in a table made
// once for the grammar, in place of comparing kind texts at each node. Tokens
// of the same names are taken in too, so it answers as the texts would.
enum class K : std::uint8_t {
  other, error, identifier, attribute, dotted_name, string, string_content, concatenated_string, comment,
  subscript, generic_type, type, union_type, binary_operator, parenthesized_expression, type_parameter,
  list_splat_pattern, dictionary_splat_pattern, tuple_pattern, pattern_list, list_pattern, typed_parameter,
  default_parameter, typed_default_parameter, wildcard_import, assignment, augmented_assignment, call,
  expression_list, tuple, as_pattern, keyword_argument, block, elif_clause, else_clause, except_clause,
  except_group_clause, finally_clause, decorated_definition, decorator, raise_statement, expression_statement,
  ellipsis, class_definition, function_definition, if_statement, try_statement, with_statement,
  import_statement, import_from_statement, pass_statement, type_alias_statement, future_import_statement,
  return_statement, yield, class_pattern, lambda_parameters, lambda
};

inline const std::vector<K>& kind_table() {
  static const std::vector<K> table = [] {
    static constexpr std::pair<std::string_view, K> kKinds[] = {
        {"identifier", K::identifier},
        {"attribute", K::attribute},
        {"dotted_name", K::dotted_name},
        {"string", K::string},
        {"string_content", K::string_content},
        {"concatenated_string", K::concatenated_string},
        {"comment", K::comment},
        {"subscript", K::subscript},
        {"generic_type", K::generic_type},
        {"type", K::type},
        {"union_type", K::union_type},
        {"binary_operator", K::binary_operator},
        {"parenthesized_expression", K::parenthesized_expression},
        {"type_parameter", K::type_parameter},
        {"list_splat_pattern", K::list_splat_pattern},
        {"dictionary_splat_pattern", K::dictionary_splat_pattern},
        {"tuple_pattern", K::tuple_pattern},
        {"pattern_list", K::pattern_list},
        {"list_pattern", K::list_pattern},
        {"typed_parameter", K::typed_parameter},
        {"default_parameter", K::default_parameter},
        {"typed_default_parameter", K::typed_default_parameter},
        {"wildcard_import", K::wildcard_import},
        {"assignment", K::assignment},
        {"augmented_assignment", K::augmented_assignment},
        {"call", K::call},
        {"expression_list", K::expression_list},
        {"tuple", K::tuple},
        {"as_pattern", K::as_pattern},
        {"keyword_argument", K::keyword_argument},
        {"block", K::block},
        {"elif_clause", K::elif_clause},
        {"else_clause", K::else_clause},
        {"except_clause", K::except_clause},
        {"except_group_clause", K::except_group_clause},
        {"finally_clause", K::finally_clause},
        {"decorated_definition", K::decorated_definition},
        {"decorator", K::decorator},
        {"raise_statement", K::raise_statement},
        {"expression_statement", K::expression_statement},
        {"ellipsis", K::ellipsis},
        {"class_definition", K::class_definition},
        {"function_definition", K::function_definition},
        {"if_statement", K::if_statement},
        {"try_statement", K::try_statement},
        {"with_statement", K::with_statement},
        {"import_statement", K::import_statement},
        {"import_from_statement", K::import_from_statement},
        {"pass_statement", K::pass_statement},
        {"type_alias_statement", K::type_alias_statement},
        {"future_import_statement", K::future_import_statement},
        {"return_statement", K::return_statement},
        {"yield", K::yield},
        {"class_pattern", K::class_pattern},
        {"lambda_parameters", K::lambda_parameters},
        {"lambda", K::lambda},
    };
    return syntax::symbol_table<K>(syntax::grammar(syntax::Grammar::python), kKinds, K::other,
                                   syntax::KindSet::Symbols::all);
  }();
  return table;
}

// The error symbol stands past the grammar's table.
constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);

inline K kind_of(TSSymbol s) {
  const std::vector<K>& t = kind_table();
  if (s < t.size()) return t[s];
  return s == kErrorSymbol ? K::error : K::other;
}
inline K kind(TSNode n) { return kind_of(ts_node_symbol(n)); }
inline bool is(TSNode n, K k) { return kind(n) == k; }

// Calls `f` on each named child in order, without a list of them.
template <class F>
void each_named(TSNode n, F&& f) {
  syntax::each_named_child(n, std::forward<F>(f));
}

// The first named child of the kind, read in place.
inline std::optional<TSNode> named_child_of(TSNode n, K k) {
  std::optional<TSNode> out;
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      const TSNode ch = c.node();
      if (ts_node_is_named(ch) && is(ch, k)) {
        out = ch;
        break;
      }
    } while (c.next_sibling());
  }
  return out;
}
inline std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
inline std::string str(TSNode n, std::string_view text) { return std::string(syntax::text(n, text)); }

template <std::size_t N>
bool among(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

inline bool is_dunder(std::string_view s) { return s.size() >= 5 && s.starts_with("__") && s.ends_with("__"); }

inline std::optional<TSNode> first_named(TSNode n) {
  if (ts_node_named_child_count(n) == 0) return std::nullopt;
  return ts_node_named_child(n, 0);
}

inline std::vector<TSNode> named_field_children(TSNode n, TSFieldId field) {
  std::vector<TSNode> out;
  for (TSNode c : syntax::field_children(n, field))
    if (ts_node_is_named(c)) out.push_back(c);
  return out;
}

// ---- names ----
// An attribute chain's levels, outermost first: each one's object and
// attribute; then the identifier or dotted name the chain starts from.
struct Chain {
  syntax::SmallList<std::pair<TSNode, TSNode>> levels;
  TSNode base{};
};

std::string_view last_segment(std::string_view s);
bool is_identifier(std::string_view s);
// Foo, TokenStream, Élan; not XML, X, _Private or foo.
bool is_type_like(std::string_view s);
bool capitalised(std::string_view s);
// An identifier, a dotted name, or an attribute chain whose every object
// has a dotted name; none for any other expression. `chain`, when given,
// gets the chain's levels.
std::optional<std::string> dotted_name(TSNode n, std::string_view text, Chain* chain = nullptr);
Member new_member(std::string name, MemberKind k, std::uint64_t line, bool abstract);

// ---- annotations ----
std::optional<TSNode> string_content(TSNode n);
std::optional<std::string> principal_type(TSNode n, std::string_view text, Depth& depth);
// T, Ts and P of `[T: int, *Ts, **P]`.
std::set<std::string> type_parameter_names(TSNode n, std::string_view text);
std::optional<std::string> keep_type_name(const Walk& w, std::string_view name,
                                          const std::set<std::string>& type_params);
void record_type_use(Walk& w, std::string_view name, std::uint64_t line, const PyScope& scope, How how);
void record_type_uses(Walk& w, const Names& names, const PyScope& scope, How how);
void record_annotation(Walk& w, TSNode n, const PyScope& scope, How how);

// ---- parameters and targets ----
std::vector<PyParameter> collect_parameter_names(std::optional<TSNode> params, std::string_view text);
Names class_attribute_targets(std::optional<TSNode> left, std::string_view text, Depth& depth);
std::string decorator_name(TSNode decorator, std::string_view text);

template <class List>
void pattern_targets(TSNode n, List& out, Depth& depth) {
  const Deeper level(depth);
  if (!level.ok) return;
  if (is(n, K::pattern_list) || is(n, K::list_pattern) || is(n, K::tuple_pattern)) {
    each_named(n, [&](TSNode c) { pattern_targets(c, out, depth); });
    return;
  }
  out.push_back(n);
}

// ---- imports and type variables, read before the walk ----
void read_import(Walk& w, TSNode stmt);
const syntax::KindSet& import_kinds();
// The import statements of a tree without errors, in order: they stand
// only among the statements of the module and of blocks, so the walk goes
// into nothing else, and each holds the word "import", so it goes into no
// statement whose text does not.
std::vector<TSNode> import_statements(TSNode root, std::string_view text);
// `imports`: every import statement of the file, in order.
void import_maps(const std::vector<TSNode>& imports, Walk& w);
void type_var_pass(TSNode root, std::string_view text, std::set<std::string>& type_vars);

// ---- the walkers that call each other ----
void visit_expression(Walk& w, TSNode n, const PyScope& scope, How how);

// The parts of a function definition, read in one pass over its children.
struct DefParts {
  std::optional<TSNode> name;
  std::optional<TSNode> parameters;
  std::optional<TSNode> body;
  std::optional<TSNode> type_parameters;
};
DefParts def_parts(TSNode def);
void read_signature(Walk& w, TSNode def, const PyScope& scope, How signature, How binding);
// `params`: the parameters when the caller read them already.
void read_signature(Walk& w, TSNode def, const DefParts& parts, const PyScope& scope, How signature, How binding,
                    std::optional<std::vector<PyParameter>> params);
void read_class(Walk& w, TSNode node, const std::string& scope_text, const std::set<std::string>& outer,
                const std::vector<TSNode>& decorators);

void visit_children(Walk& w, TSNode n, const PyScope& scope, How how);
// Every child under each of the fields, a field's children before the next
// field's, read in one pass over the children.
void visit_fields(Walk& w, TSNode n, const PyScope& scope, How how, std::initializer_list<TSFieldId> ids);
std::optional<std::string> bind_name(Walk& w, std::string name, const std::optional<std::string>& type,
                                     const PyScope& scope, How how, std::uint64_t line);
void visit_exception_type(Walk& w, TSNode n, const PyScope& scope);
void read_class_attribute(Walk& w, TSNode n, const PyScope& scope, MemberCollector& collector);
using AssignParts = std::array<std::optional<TSNode>, 3>;
// `first`: the parts of `a` when read already.
void self_field_targets(Walk& w, TSNode a, std::string_view receiver, std::vector<Member>& out,
                        const AssignParts* first = nullptr);

using BlockVisitor = std::function<void(Walk&, TSNode)>;
void visit_compound(Walk& w, TSNode node, const PyScope& scope, const BlockVisitor& visitor);
std::vector<TSNode> decorators_of(TSNode definition);
void read_class_body(Walk& w, TSNode block, const PyScope& scope, bool protocol, MemberCollector& collector);
void visit_statement(Walk& w, TSNode node, const std::set<std::string>& type_vars);

}  // namespace cv::arch::python
