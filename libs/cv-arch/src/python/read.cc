#include "cv/arch/python/read.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::python {
namespace {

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

functions::Fold::Entered enter(Walk& w, TSNode n) { return w.fold ? w.fold->enter(n) : functions::Fold::Entered{}; }
// For the function facts of what the walk does not go into.
void rest(Walk& w, TSNode n) {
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

const FieldIds& fields() {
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
  syntax::CursorPool& pool = syntax::thread_cursors();
  TSTreeCursor& c = pool.acquire(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const TSFieldId f = ts_tree_cursor_current_field_id(&c);
      for (std::size_t i = 0; f != 0 && i < N; ++i)
        if (ids[i] == f && !out[i]) out[i] = ts_tree_cursor_current_node(&c);
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  pool.release();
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

const std::vector<K>& kind_table() {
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

K kind_of(TSSymbol s) {
  const std::vector<K>& t = kind_table();
  if (s < t.size()) return t[s];
  return s == kErrorSymbol ? K::error : K::other;
}
K kind(TSNode n) { return kind_of(ts_node_symbol(n)); }
bool is(TSNode n, K k) { return kind(n) == k; }

// Calls `f` on each named child in order, through a pooled cursor.
template <class F>
void each_named(TSNode n, F&& f) {
  syntax::each_named_child(syntax::thread_cursors(), n, std::forward<F>(f));
}

// The first named child of the kind, read on a pooled cursor.
std::optional<TSNode> named_child_of(TSNode n, K k) {
  std::optional<TSNode> out;
  syntax::CursorPool& pool = syntax::thread_cursors();
  TSTreeCursor& c = pool.acquire(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const TSNode ch = ts_tree_cursor_current_node(&c);
      if (ts_node_is_named(ch) && is(ch, k)) {
        out = ch;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  pool.release();
  return out;
}
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
std::string str(TSNode n, std::string_view text) { return std::string(syntax::text(n, text)); }

template <std::size_t N>
bool among(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_dunder(std::string_view s) { return s.size() >= 5 && s.starts_with("__") && s.ends_with("__"); }

std::optional<TSNode> first_named(TSNode n) {
  if (ts_node_named_child_count(n) == 0) return std::nullopt;
  return ts_node_named_child(n, 0);
}

std::vector<TSNode> named_field_children(TSNode n, TSFieldId field) {
  std::vector<TSNode> out;
  for (TSNode c : syntax::field_children(n, field))
    if (ts_node_is_named(c)) out.push_back(c);
  return out;
}

constexpr std::array<std::string_view, 31> kContainers = {
    "List",          "Dict",          "Set",          "FrozenSet",      "Tuple",     "Type",
    "DefaultDict",   "Deque",         "Iterable",     "Iterator",       "Sequence",  "Mapping",
    "MutableMapping", "MutableSequence", "MutableSet", "AbstractSet",   "Collection", "Container",
    "Generator",     "AsyncIterator", "AsyncIterable", "AsyncGenerator", "Awaitable", "Coroutine",
    "Required",      "NotRequired",   "ReadOnly",     "TypeGuard",      "TypeIs",    "Unpack",
    "Concatenate"};

constexpr std::array<std::string_view, 92> kBuiltins = {
    "int", "float", "complex", "str", "bytes", "bytearray", "bool", "list", "dict", "set", "frozenset", "tuple",
    "object", "type", "memoryview", "range", "slice", "property", "classmethod", "staticmethod", "super",
    "BaseException", "Exception", "ArithmeticError", "AssertionError", "AttributeError", "BlockingIOError",
    "BrokenPipeError", "BufferError", "ChildProcessError", "ConnectionAbortedError", "ConnectionError",
    "ConnectionRefusedError", "ConnectionResetError", "EOFError", "EnvironmentError", "FileExistsError",
    "FileNotFoundError", "FloatingPointError", "GeneratorExit", "IOError", "ImportError", "IndentationError",
    "IndexError", "InterruptedError", "IsADirectoryError", "KeyError", "KeyboardInterrupt", "LookupError",
    "MemoryError", "ModuleNotFoundError", "NameError", "NotADirectoryError", "NotImplementedError", "OSError",
    "OverflowError", "PermissionError", "ProcessLookupError", "RecursionError", "ReferenceError", "RuntimeError",
    "StopAsyncIteration", "StopIteration", "SyntaxError", "SystemError", "SystemExit", "TabError",
    "TimeoutError", "TypeError", "UnboundLocalError", "UnicodeDecodeError", "UnicodeEncodeError",
    "UnicodeError", "UnicodeTranslateError", "ValueError", "ZeroDivisionError", "ExceptionGroup",
    "BaseExceptionGroup", "Warning", "UserWarning", "DeprecationWarning", "PendingDeprecationWarning",
    "RuntimeWarning", "SyntaxWarning", "FutureWarning", "ImportWarning", "UnicodeWarning", "BytesWarning",
    "ResourceWarning", "EncodingWarning", "NotImplemented", "Ellipsis"};

constexpr std::array<std::string_view, 21> kTyping = {
    "Any",     "NoReturn", "Self",   "Never",    "TypeAlias", "LiteralString", "Generic",
    "Protocol", "TypeVar", "ParamSpec", "TypeVarTuple", "ABC", "ABCMeta",      "AnyStr",
    "Final",   "ClassVar", "Optional", "Union",  "Literal",   "Annotated",     "Callable"};

constexpr std::array<std::string_view, 9> kWrappers = {"Final",    "Union",     "Literal",   "Optional",   "ClassVar",
                                                       "Required", "ReadOnly", "Annotated", "NotRequired"};

// --- names -----------------------------------------------------------------

std::string_view last_segment(std::string_view s) {
  const std::size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

bool is_identifier(std::string_view s) {
  return !s.empty() && s.find('.') == std::string_view::npos && is_dotted_identifier(s);
}

bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  return unicode::is_uppercase(unicode::next_scalar(s, i));
}

// Foo, TokenStream, Élan; not XML, X, _Private or foo.
bool is_type_like(std::string_view s) {
  if (!starts_upper(s)) return false;
  for (std::size_t i = 0; i < s.size();)
    if (unicode::is_lowercase(unicode::next_scalar(s, i))) return true;
  return false;
}

bool capitalised(std::string_view s) { return starts_upper(s); }

// An attribute chain's levels, outermost first: each one's object and
// attribute; then the identifier or dotted name the chain starts from.
struct Chain {
  syntax::SmallList<std::pair<TSNode, TSNode>> levels;
  TSNode base{};
};

// An identifier, a dotted name, or an attribute chain whose every object
// has a dotted name; none for any other expression. `chain`, when given,
// gets the chain's levels.
std::optional<std::string> dotted_name(TSNode n, std::string_view text, Chain* chain = nullptr) {
  // The attributes' names, outermost first, as views of the text.
  syntax::SmallList<std::string_view> attrs;
  std::string out;
  for (;;) {
    const K k = kind(n);
    if (k == K::identifier) {
      out = str(n, text);
      break;
    }
    if (k == K::dotted_name) {
      out = syntax::without_whitespace(syntax::text(n, text));
      break;
    }
    if (k != K::attribute) return std::nullopt;
    const auto [obj, attr] = fields_of(n, std::array{fields().object, fields().attribute});
    if (!attr || !obj) return std::nullopt;
    attrs.push_back(syntax::text(*attr, text));
    if (chain) chain->levels.push_back({*obj, *attr});
    n = *obj;
  }
  if (chain) chain->base = n;
  for (std::size_t i = attrs.size(); i-- > 0;) {
    if (!out.empty()) out += '.';
    out += attrs[i];
  }
  return out;
}

Member new_member(std::string name, MemberKind k, std::uint64_t line, bool abstract) {
  Visibility v = Visibility::public_;
  const std::size_t n = name.size();
  if (n == 1) v = name == "_" ? Visibility::internal : Visibility::public_;
  else if (n >= 2 && n <= 4 && name.starts_with("__")) v = Visibility::private_;
  else if (is_dunder(name)) v = Visibility::public_;
  else if (name.starts_with("__")) v = Visibility::private_;
  else if (name.starts_with("_")) v = Visibility::internal;
  return Member{std::move(name), k, v, line, abstract};
}

// --- annotations -----------------------------------------------------------

// The parse of a string annotation's content, when it has no error.
syntax::Tree parse_annotation(std::string_view content) {
  return keep_clean_tree(syntax::parse(syntax::grammar(syntax::Grammar::python), content));
}

std::optional<TSNode> string_content(TSNode n) { return named_child_of(n, K::string_content); }

// The base of a subscript or generic type and its arguments.
struct Generic {
  TSNode base;
  std::vector<TSNode> args;
};

std::optional<Generic> generic_parts(TSNode n) {
  const auto first = first_named(n);
  if (!first) return std::nullopt;
  Generic g{syntax::field(n, fields().value).value_or(*first), named_field_children(n, fields().subscript)};
  for (TSNode c : syntax::named_kids(n))
    if (is(c, K::type_parameter))
      for (TSNode a : syntax::named_kids(c)) g.args.push_back(a);
  return g;
}

void annotation_names(TSNode n, std::string_view text, Names& names, Depth& depth) {
  const Deeper level(depth);
  if (!level.ok) return;
  const K k = kind(n);
  if (k == K::string) {
    const auto content = string_content(n);
    if (!content) return;
    const std::string_view c = syntax::text(*content, text);
    const std::uint64_t line = line_of(n);
    if (is_dotted_identifier(c)) {
      names.emplace_back(std::string(c), line);
      return;
    }
    const syntax::Tree tree = parse_annotation(c);
    if (!tree) return;
    Names inner;
    for (TSNode e : syntax::flat_named_children(syntax::named_children(ts_tree_root_node(tree.get()))))
      annotation_names(e, c, inner, depth);
    for (auto& [name, l] : inner) names.emplace_back(std::move(name), line);
    return;
  }
  if (k == K::identifier || k == K::attribute) {
    if (auto d = dotted_name(n, text)) {
      names.emplace_back(std::move(*d), line_of(n));
      return;
    }
  } else if (k == K::subscript || k == K::generic_type) {
    const auto g = generic_parts(n);
    if (!g) return;
    const std::string d = dotted_name(g->base, text).value_or("");
    const std::string_view last = last_segment(d);
    if (last == "Literal") return;
    if (last == "Annotated") {
      if (!g->args.empty()) annotation_names(g->args.front(), text, names, depth);
      return;
    }
    if (!among(last, kContainers) && !d.empty()) names.emplace_back(d, line_of(g->base));
    for (TSNode a : g->args) annotation_names(a, text, names, depth);
    return;
  }
  each_named(n, [&](TSNode c) { annotation_names(c, text, names, depth); });
}

void union_members(TSNode n, std::string_view text, std::vector<TSNode>& out, Depth& depth) {
  const Deeper level(depth);
  if (!level.ok) return;
  bool split = is(n, K::type) || is(n, K::union_type);
  if (is(n, K::binary_operator))
    if (auto op = syntax::field(n, fields().operator_)) split = syntax::text(*op, text) == "|";
  if (!split) {
    out.push_back(n);
    return;
  }
  each_named(n, [&](TSNode c) { union_members(c, text, out, depth); });
}

std::optional<std::string> principal_type(TSNode n, std::string_view text, Depth& depth) {
  const Deeper level(depth);
  if (!level.ok) return std::nullopt;
  const K k = kind(n);
  if (k == K::type || k == K::parenthesized_expression) {
    const auto first = first_named(n);
    return first ? principal_type(*first, text, depth) : std::nullopt;
  }
  if (k == K::identifier || k == K::attribute) return dotted_name(n, text);
  if (k == K::string) {
    const auto content = string_content(n);
    if (!content) return std::nullopt;
    const std::string_view c = syntax::text(*content, text);
    const syntax::Tree tree = parse_annotation(c);
    if (!tree) return std::nullopt;
    const auto stmt = first_named(ts_tree_root_node(tree.get()));
    if (!stmt) return std::nullopt;
    const auto e = first_named(*stmt);
    return e ? principal_type(*e, c, depth) : std::nullopt;
  }
  if (k == K::subscript || k == K::generic_type) {
    auto g = generic_parts(n);
    if (!g) return std::nullopt;
    const auto d = dotted_name(g->base, text);
    std::erase_if(g->args, [&](TSNode a) { return syntax::text(a, text) == "None"; });
    const std::string base = d.value_or("");
    const std::string_view last = last_segment(base);
    static constexpr std::array<std::string_view, 7> kFirst = {"Final",    "Optional",  "ClassVar",   "Required",
                                                               "ReadOnly", "Annotated", "NotRequired"};
    if (!g->args.empty() && among(last, kFirst)) return principal_type(g->args.front(), text, depth);
    if (g->args.size() == 1 && last == "Union") return principal_type(g->args.front(), text, depth);
    if (among(last, kContainers) || among(last, kWrappers)) return std::nullopt;
    return d;
  }
  if (k == K::union_type || k == K::binary_operator) {
    std::vector<TSNode> members;
    union_members(n, text, members, depth);
    std::erase_if(members, [&](TSNode m) { return syntax::text(m, text) == "None"; });
    if (members.size() == 1 && !ts_node_eq(members.front(), n)) return principal_type(members.front(), text, depth);
    return std::nullopt;
  }
  return std::nullopt;
}

// T, Ts and P of `[T: int, *Ts, **P]`.
std::set<std::string> type_parameter_names(TSNode n, std::string_view text) {
  static constexpr std::string_view kIdentifier[] = {"identifier"};
  std::set<std::string> out;
  for (TSNode list : named_field_children(n, fields().type_parameters))
    for (TSNode c : syntax::named_kids(list)) {
      std::vector<TSNode> found;
      syntax::CollectKinds ctx{kIdentifier, found, {}, c};
      syntax::walk(c, ctx, syntax::collect_kinds);
      if (!found.empty()) out.insert(str(found.front(), text));
    }
  return out;
}

std::optional<std::string> keep_type_name(const Walk& w, std::string_view name,
                                          const std::set<std::string>& type_params) {
  std::string expanded = expand_first_segment(name, w.aliases);
  if (expanded.starts_with("self.") || expanded.starts_with("cls.")) return std::nullopt;
  if (type_params.contains(expanded)) return std::nullopt;
  if (among(std::string_view(expanded), kBuiltins)) return std::nullopt;
  if (among(last_segment(expanded), kTyping)) return std::nullopt;
  return expanded;
}

void record_type_use(Walk& w, std::string_view name, std::uint64_t line, const PyScope& scope, How how) {
  if (auto kept = keep_type_name(w, name, scope.type_params))
    w.facts.uses.push_back(Use{std::move(*kept), scope.owner, line, how});
}

void record_type_uses(Walk& w, const Names& names, const PyScope& scope, How how) {
  for (const auto& [name, line] : names) record_type_use(w, name, line, scope, how);
}

void record_annotation(Walk& w, TSNode n, const PyScope& scope, How how) {
  Names names;
  annotation_names(n, w.text, names, w.depth);
  record_type_uses(w, names, scope, how);
}

// --- parameters and targets ------------------------------------------------

std::vector<PyParameter> collect_parameter_names(std::optional<TSNode> params, std::string_view text) {
  std::vector<PyParameter> out;
  if (!params) return out;
  each_named(*params, [&](TSNode c) {
    const K k = kind(c);
    PyParameter p{{}, std::nullopt, line_of(c)};
    if (k == K::identifier || k == K::list_splat_pattern || k == K::dictionary_splat_pattern || k == K::tuple_pattern) {
      p.name = str(c, text);
    } else if (k == K::typed_parameter) {
      // Its first named child and its type, in one pass.
      std::optional<TSNode> first, type;
      syntax::each_child_with_field(syntax::thread_cursors(), c, [&](TSNode kid, TSFieldId f) {
        if (!first && ts_node_is_named(kid)) first = kid;
        if (!type && f == fields().type && f != 0) type = kid;
      });
      if (!first) return;
      p.name = str(*first, text);
      if (identifier_child(first)) p.annotation = type;
    } else if (k == K::default_parameter || k == K::typed_default_parameter) {
      const auto [name, type] = fields_of(c, std::array{fields().name, fields().type});
      if (!name) return;
      p.name = str(*name, text);
      p.annotation = type;
    } else {
      return;
    }
    out.push_back(std::move(p));
  });
  return out;
}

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

Names class_attribute_targets(std::optional<TSNode> left, std::string_view text, Depth& depth) {
  Names out;
  if (!left) return out;
  std::vector<TSNode> targets;
  pattern_targets(*left, targets, depth);
  for (TSNode t : targets)
    if (auto named = assigned_name(t, text)) out.push_back(std::move(*named));
  return out;
}

std::string decorator_name(TSNode decorator, std::string_view text) {
  const auto first = first_named(decorator);
  if (!first) return {};
  return dotted_name(*first, text).value_or("");
}

struct Entry {
  std::string name;
  std::optional<std::string> alias;
};

std::vector<Entry> import_names(TSNode stmt, std::string_view text) {
  std::vector<Entry> out;
  for (TSNode n : named_field_children(stmt, fields().name)) {
    const auto [target, a] = fields_of(n, std::array{fields().name, fields().alias});
    Entry e{syntax::without_whitespace(syntax::text(target ? *target : n, text)), std::nullopt};
    if (a) e.alias = str(*a, text);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> module_of(TSNode stmt, std::string_view text) {
  auto m = syntax::field(stmt, fields().module_name);
  if (!m) return std::nullopt;
  return syntax::without_whitespace(syntax::text(*m, text));
}

std::string joined(const std::string& module, const std::string& name) {
  return module.ends_with('.') ? module + name : module + "." + name;
}

void read_import(Walk& w, TSNode stmt) {
  const std::uint64_t line = line_of(stmt);
  const auto module = module_of(stmt, w.text);
  auto entries = import_names(stmt, w.text);
  if (named_child_of(stmt, K::wildcard_import)) entries.push_back(Entry{"*", std::nullopt});
  for (Entry& e : entries) {
    if (!module) {
      w.facts.imports.push_back(Import{e.name, line, {}, true});
    } else {
      std::string alias = e.alias.value_or(e.name);
      w.facts.imports.push_back(Import{joined(*module, e.name), line, {Named{e.name, std::move(alias)}}, true});
    }
  }
}

const syntax::KindSet& import_kinds() {
  static constexpr std::string_view kImports[] = {"import_statement", "import_from_statement"};
  static const syntax::KindSet kinds(syntax::grammar(syntax::Grammar::python), kImports);
  return kinds;
}

// The import statements of a tree without errors, in order: they stand
// only among the statements of the module and of blocks, so the walk goes
// into nothing else, and each holds the word "import", so it goes into no
// statement whose text does not.
std::vector<TSNode> import_statements(TSNode root, std::string_view text) {
  static constexpr std::string_view kHolders[] = {
      "module",        "block",         "if_statement",        "elif_clause",          "else_clause",
      "for_statement", "while_statement", "try_statement",     "except_clause",        "except_group_clause",
      "finally_clause", "with_statement", "function_definition", "class_definition",   "decorated_definition",
      "match_statement", "case_clause"};
  static const syntax::KindSet holders(syntax::grammar(syntax::Grammar::python), kHolders);
  const syntax::KindSet& imports = import_kinds();
  struct Found {
    std::vector<std::uint32_t> words;  // where "import" starts, in order
    std::vector<TSNode> nodes;
  } found;
  constexpr std::string_view kWord = "import";
  for (auto at = syntax::find_text(text, kWord); at != std::string_view::npos;
       at = syntax::find_text(text, kWord, at + kWord.size()))
    found.words.push_back(static_cast<std::uint32_t>(at));
  if (found.words.empty()) return {};
  syntax::walk(root, found, [&](Found& f, TSNode n) {
    const auto word = std::lower_bound(f.words.begin(), f.words.end(), ts_node_start_byte(n));
    if (word == f.words.end() || *word >= ts_node_end_byte(n)) return false;
    if (imports.contains(n)) {
      f.nodes.push_back(n);
      return false;
    }
    return holders.contains(n);
  });
  return std::move(found.nodes);
}

// `imports`: every import statement of the file, in order.
void import_maps(const std::vector<TSNode>& imports, Walk& w) {
  for (TSNode stmt : imports) {
    const auto module = module_of(stmt, w.text);
    for (Entry& e : import_names(stmt, w.text)) {
      const std::string key = e.alias.value_or(e.name);
      w.imported[key] = module ? joined(*module, e.name) : e.name;
      if (e.alias) w.aliases[*e.alias] = e.name;
    }
  }
}

void type_var_pass(TSNode root, std::string_view text, std::set<std::string>& type_vars) {
  // The callee's last name stands in the text as written: without either
  // word no statement makes a type variable.
  if (syntax::find_text(text, "TypeVar") == std::string_view::npos &&
      syntax::find_text(text, "ParamSpec") == std::string_view::npos)
    return;
  for (TSNode stmt : syntax::named_kids(root))
    for (TSNode a : syntax::named_kids(stmt)) {
      if (!is(a, K::assignment)) continue;
      auto left = syntax::field(a, fields().left);
      auto right = syntax::field(a, fields().right);
      if (!left || !right) continue;
      std::string callee;
      if (auto f = syntax::field(*right, fields().function))
        if (auto d = dotted_name(*f, text)) callee = *d;
      const std::string_view last = last_segment(callee);
      if (is(*right, K::call) && (last == "TypeVar" || last == "ParamSpec" || last == "TypeVarTuple") &&
          is(*left, K::identifier))
        type_vars.insert(str(*left, text));
    }
}

// --- expressions -----------------------------------------------------------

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

void visit_children(Walk& w, TSNode n, const PyScope& scope, How how) {
  // A leaf (a number, a name, a keyword) has nothing to visit: no cursor.
  if (ts_node_named_child_count(n) == 0) return;
  // Through a pooled cursor, no child list per node; the visits nest leases.
  syntax::each_named_child(syntax::thread_cursors(), n, [&](TSNode c) { visit_expression(w, c, scope, how); });
}

// Every child under each of the fields, a field's children before the next
// field's, read in one pass over the children.
void visit_fields(Walk& w, TSNode n, const PyScope& scope, How how, std::initializer_list<TSFieldId> ids) {
  if (ids.size() == 1) {
    // One field: its children are visited as the pass meets them.
    const TSFieldId id = *ids.begin();
    syntax::each_child_with_field(syntax::thread_cursors(), n, [&](TSNode kid, TSFieldId f) {
      if (f == id && id != 0) visit_expression(w, kid, scope, how);
    });
    return;
  }
  syntax::SmallList<std::pair<TSFieldId, TSNode>> kids;
  syntax::CursorPool& pool = syntax::thread_cursors();
  TSTreeCursor& c = pool.acquire(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const TSFieldId f = ts_tree_cursor_current_field_id(&c);
      if (f != 0 && std::find(ids.begin(), ids.end(), f) != ids.end()) kids.push_back({f, ts_tree_cursor_current_node(&c)});
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  pool.release();
  for (TSFieldId id : ids)
    for (const auto& [f, kid] : kids)
      if (f == id) visit_expression(w, kid, scope, how);
}

// `known`: the node's object and attribute when read already.
std::optional<std::string> value_name(std::string_view text, TSNode n, const std::optional<std::string>& receiver,
                                      const Walk::Parts* known = nullptr) {
  if (is(n, K::identifier)) {
    std::string t = str(n, text);
    if (receiver && t == *receiver) return std::nullopt;
    return t;
  }
  if (is(n, K::attribute) && receiver) {
    const auto [obj, attr] = known && ts_node_eq(known->node, n)
                                 ? std::array{known->object, known->attribute}
                                 : fields_of(n, std::array{fields().object, fields().attribute});
    if (obj && attr && is(*obj, K::identifier) && syntax::text(*obj, text) == *receiver) return str(*attr, text);
  }
  return std::nullopt;
}

void record_value(Walk& w, TSNode n, const PyScope& scope) {
  if (is(n, K::expression_list)) {
    each_named(n, [&](TSNode c) { record_value(w, c, scope); });
    return;
  }
  if (auto name = value_name(w.text, n, scope.receiver))
    w.facts.calls.push_back(Call{scope.owner, std::move(*name), "*"});
}

std::optional<std::string> value_type(Walk& w, TSNode n) {
  const Deeper level(w.depth);
  if (!level.ok) return std::nullopt;
  if (is(n, K::call)) {
    std::optional<std::string> d;
    if (w.last_call && ts_node_eq(w.last_call->node, n)) {
      if (!w.last_call->has_callee) return std::nullopt;
      d = w.last_call->name;
    } else {
      const auto f = syntax::field(n, fields().function);
      if (!f) return std::nullopt;
      d = dotted_name(*f, w.text);
    }
    if (d && capitalised(last_segment(*d))) return d;
    return std::nullopt;
  }
  if (is(n, K::assignment)) {
    const auto right = syntax::field(n, fields().right);
    return right ? value_type(w, *right) : std::nullopt;
  }
  if (is(n, K::identifier)) {
    if (w.scopes.empty()) return std::nullopt;
    const Frame& inner = w.scopes.back();
    const auto it = inner.find(str(n, w.text));
    if (it == inner.end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> bind_name(Walk& w, std::string name, const std::optional<std::string>& type,
                                     const PyScope& scope, How how, std::uint64_t line) {
  if (!type) return std::nullopt;
  auto resolved = keep_type_name(w, *type, scope.type_params);
  if (!resolved) return std::nullopt;
  w.facts.bindings.push_back(Binding{scope.owner, std::move(name), *resolved, how, line});
  return resolved;
}

// `obj` and `attr`: the attribute's object and name; `obj_parts`: the
// object's own parts when read already.
void reach_attribute(Walk& w, std::optional<TSNode> obj, std::optional<TSNode> attr, const PyScope& scope,
                     const Walk::Parts* obj_parts = nullptr) {
  if (!attr) return;
  std::string m = str(*attr, w.text);
  if (obj)
    if (auto on = value_name(w.text, *obj, scope.receiver, obj_parts))
      w.facts.calls.push_back(Call{scope.owner, std::move(*on), m});
  w.facts.reached.push_back(Reach{scope.owner, std::move(m)});
}

void reach_attributes(Walk& w, TSNode n, const PyScope& scope);

// What reach_attributes does over a chain read already, from its level `i`
// down: no walk to find each level and no second read of its parts.
void reach_chain(Walk& w, const Chain& chain, std::size_t i, const PyScope& scope) {
  if (i == chain.levels.size()) {
    reach_attributes(w, chain.base, scope);
    return;
  }
  const Deeper level(w.depth);
  if (!level.ok) return;
  const auto [obj, attr] = chain.levels[i];
  if (i + 1 < chain.levels.size()) {
    const Walk::Parts obj_parts{obj, chain.levels[i + 1].first, chain.levels[i + 1].second};
    reach_attribute(w, obj, attr, scope, &obj_parts);
  } else {
    reach_attribute(w, obj, attr, scope);
  }
  reach_chain(w, chain, i + 1, scope);
}

// Each level of every attribute chain in the subtree, outermost first.
void reach_attributes(Walk& w, TSNode n, const PyScope& scope) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  std::vector<TSNode> found;
  syntax::walk(n, found, [](std::vector<TSNode>& f, TSNode x) {
    if (!is(x, K::attribute)) return true;
    f.push_back(x);
    return false;
  });
  for (TSNode a : found) {
    const auto [obj, attr] = fields_of(a, std::array{fields().object, fields().attribute});
    reach_attribute(w, obj, attr, scope);
    if (obj) reach_attributes(w, *obj, scope);
  }
}

void type_test_names(TSNode n, std::string_view text, Names& out, Depth& depth) {
  const Deeper level(depth);
  if (!level.ok) return;
  if (is(n, K::tuple) || is(n, K::parenthesized_expression)) {
    each_named(n, [&](TSNode c) { type_test_names(c, text, out, depth); });
    return;
  }
  auto d = dotted_name(n, text);
  if (d && capitalised(last_segment(*d))) out.emplace_back(std::move(*d), line_of(n));
}

void record_type_tests(Walk& w, TSNode n, const PyScope& scope) {
  Names names;
  type_test_names(n, w.text, names, w.depth);
  record_type_uses(w, names, scope, How::test);
}

void visit_exception_types(Walk& w, TSNode n, const PyScope& scope);

void visit_exception_type(Walk& w, TSNode n, const PyScope& scope) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  const K k = kind(n);
  if (k == K::identifier || k == K::attribute || k == K::dotted_name || k == K::tuple ||
      k == K::parenthesized_expression) {
    record_type_tests(w, n, scope);
    reach_attributes(w, n, scope);
    if (k != K::identifier && k != K::dotted_name) rest(w, n);
  } else if (k == K::as_pattern) {
    visit_exception_types(w, n, scope);
  } else {
    visit_expression(w, n, scope, How::code);
  }
}

void visit_exception_types(Walk& w, TSNode n, const PyScope& scope) {
  each_named(n, [&](TSNode c) { visit_exception_type(w, c, scope); });
}

void identifier_rule(Walk& w, TSNode n, const PyScope& scope, How how) {
  const std::uint64_t line = line_of(n);
  w.pending.push_back(PendingRef{str(n, w.text), scope.owner, std::nullopt, line});
  if (is_type_like(w.pending.back().name)) record_type_use(w, w.pending.back().name, line, scope, how);
}

void attribute_rule(Walk& w, TSNode n, const PyScope& scope, How how) {
  std::optional<TSNode> obj, attr;
  if (w.next_parts && ts_node_eq(w.next_parts->node, n)) {
    obj = w.next_parts->object;
    attr = w.next_parts->attribute;
  } else {
    const auto parts = fields_of(n, std::array{fields().object, fields().attribute});
    obj = parts[0];
    attr = parts[1];
  }
  w.next_parts.reset();
  if (!obj) return;
  std::optional<std::string_view> obj_name;
  // The object's levels, when its dotted name was read here.
  std::optional<Chain> chain;
  if (w.named_node && ts_node_eq(*w.named_node, *obj)) {
    obj_name = w.node_name;
  } else if (attr) {
    if (auto d = dotted_name(*obj, w.text, &chain.emplace())) obj_name = w.names.emplace_back(std::move(*d));
  }
  w.named_node.reset();
  // The object's own object is named by the object's name without its
  // last part, or by none when the object has none.
  std::optional<TSNode> next;
  std::optional<std::string_view> next_name;
  std::optional<Walk::Parts> next_parts;
  if (attr && is(*obj, K::attribute)) {
    std::optional<TSNode> inner, inner_attr;
    if (!chain) {
      const auto parts = fields_of(*obj, std::array{fields().object, fields().attribute});
      inner = parts[0];
      inner_attr = parts[1];
      next_parts = Walk::Parts{*obj, inner, inner_attr};
    } else if (!chain->levels.empty()) {
      // The first level is the object's own, read with both its parts;
      // without it, one of them is missing and the object's visit reads them.
      inner = chain->levels[0].first;
      inner_attr = chain->levels[0].second;
      next_parts = Walk::Parts{*obj, inner, inner_attr};
    }
    if (inner && inner_attr) {
      next = inner;
      if (obj_name) next_name = obj_name->substr(0, obj_name->size() - syntax::text(*inner_attr, w.text).size() - 1);
    }
  }
  // The whole chain's dotted name is its object's and the attribute's.
  const bool named = attr && obj_name;
  if (named) w.pending.push_back(PendingRef{str(*attr, w.text), scope.owner, obj_name, line_of(n)});
  reach_attribute(w, obj, attr, scope, next_parts ? &*next_parts : nullptr);
  if (named && is_type_like(last_segment(syntax::text(*attr, w.text)))) {
    std::string whole(*obj_name);
    whole += '.';
    whole += syntax::text(*attr, w.text);
    record_type_use(w, whole, line_of(n), scope, how);
    reach_attributes(w, *obj, scope);
    return;
  }
  w.named_node = next;
  w.node_name = std::move(next_name);
  w.next_parts = next_parts;
  visit_expression(w, *obj, scope, how);
}

void call_arguments(Walk& w, TSNode args, const std::optional<std::string>& name, const PyScope& scope);

void call_rule(Walk& w, TSNode n, const PyScope& scope) {
  std::optional<std::string> name;
  const auto [callee, args] = fields_of(n, std::array{fields().function, fields().arguments});
  if (callee) {
    Chain chain;
    name = dotted_name(*callee, w.text, &chain);
    if (name) {
      std::optional<std::string_view> on;
      std::string_view member = *name;
      if (const auto parts = split_last_dot(*name)) {
        on = w.names.emplace_back(parts->first);
        member = parts->second;
      }
      const std::uint64_t line = line_of(*callee);
      w.pending.push_back(PendingRef{std::string(member), scope.owner, on, line});
      // The whole name, else the one it is called on, when it ends in a capital.
      if (const auto type = on ? first_capitalised({*name, *on}) : first_capitalised({*name}))
        record_type_use(w, *type, line, scope, How::construct);
      reach_chain(w, chain, 0, scope);
    } else {
      visit_expression(w, *callee, scope, How::code);
    }
  }
  if (args) call_arguments(w, *args, name, scope);
  w.last_call = Walk::CallName{n, callee.has_value(), std::move(name)};
}

void call_arguments(Walk& w, TSNode args, const std::optional<std::string>& name, const PyScope& scope) {
  static constexpr std::array<std::string_view, 13> kSpecial = {
      "id",      "str",     "type",    "repr",     "hash",       "print",      "hasattr",
      "getattr", "setattr", "delattr", "callable", "isinstance", "issubclass"};
  const bool special = name && among(std::string_view(*name), kSpecial);
  const bool type_test = special && (*name == "isinstance" || *name == "issubclass");
  std::size_t position = 0;
  each_named(args, [&](TSNode c) {
    if (!special) {
      const std::optional<TSNode> value = is(c, K::keyword_argument) ? syntax::field(c, fields().value) : std::optional(c);
      if (value) record_value(w, *value, scope);
    }
    if (type_test && position == 1) {
      record_type_tests(w, c, scope);
      rest(w, c);
    } else {
      visit_expression(w, c, scope, How::code);
    }
    ++position;
  });
}

// The single type an assignment gives its target: the annotation's when it
// has one, else that of its value.
std::optional<std::string> assigned_type(Walk& w, std::optional<TSNode> type, std::optional<TSNode> right) {
  if (type) return principal_type(*type, w.text, w.depth);
  if (right) return value_type(w, *right);
  return std::nullopt;
}

std::optional<std::string> assigned_type(Walk& w, TSNode a) {
  const auto [type, right] = fields_of(a, std::array{fields().type, fields().right});
  return assigned_type(w, type, right);
}

// The fields that the assignment `a`, and those chained to its right
// (`self.x = self.y = v`), give the receiver, in order.
// An assignment's target, annotation and value, read in one pass.
using AssignParts = std::array<std::optional<TSNode>, 3>;
AssignParts assign_parts(TSNode n) { return fields_of(n, std::array{fields().left, fields().type, fields().right}); }

// `first`: the parts of `a` when read already.
void self_field_targets(Walk& w, TSNode a, std::string_view receiver, std::vector<Member>& out,
                        const AssignParts* first = nullptr) {
  for (std::optional<TSNode> at = a; at && is(*at, K::assignment);) {
    const AssignParts parts = first && ts_node_eq(*at, a) ? *first : assign_parts(*at);
    const auto& left = parts[0];
    at = parts[2];
    if (!left) continue;
    syntax::SmallList<TSNode> targets;
    pattern_targets(*left, targets, w.depth);
    for (TSNode t : targets) {
      if (!is(t, K::attribute)) continue;
      const auto [obj, attr] = fields_of(t, std::array{fields().object, fields().attribute});
      if (!obj || !attr || syntax::text(*obj, w.text) != receiver) continue;
      std::string field = str(*attr, w.text);
      if (is_dunder(field)) continue;
      out.push_back(new_member(std::move(field), MemberKind::field, line_of(*attr), false));
    }
  }
}

void visit_assignment_parts(Walk& w, TSNode n, const AssignParts& parts, const PyScope& scope, How how);

void visit_assignment(Walk& w, TSNode n, const PyScope& scope, How how) {
  const AssignParts parts = assign_parts(n);
  SelfFields& self = w.self_fields;
  if (!self.out || self.in_assignment || !is(n, K::assignment)) {
    visit_assignment_parts(w, n, parts, scope, how);
    return;
  }
  self_field_targets(w, n, self.receiver, *self.out, &parts);
  self.in_assignment = true;
  visit_assignment_parts(w, n, parts, scope, how);
  w.self_fields.in_assignment = false;
}

void visit_assignment_parts(Walk& w, TSNode n, const AssignParts& parts, const PyScope& scope, How how) {
  const auto& [left, annotation, right] = parts;
  const bool plain = left && is(*left, K::identifier);
  if (left && !plain) visit_expression(w, *left, scope, how);
  if (annotation) record_annotation(w, *annotation, scope, left && is(*left, K::attribute) ? How::field : how);
  if (right) {
    if (plain) record_value(w, *right, scope);
    visit_expression(w, *right, scope, how);
  }
  if (!is(n, K::assignment) || !left) return;
  const auto type = assigned_type(w, annotation, right);
  if (plain) {
    const std::string target = str(*left, w.text);
    auto resolved = bind_name(w, target, type, scope, How::code, line_of(*left));
    if (resolved && !w.scopes.empty()) w.scopes.back().insert_or_assign(target, std::move(*resolved));
  } else if (is(*left, K::attribute) && scope.receiver) {
    const auto [obj, attr] = fields_of(*left, std::array{fields().object, fields().attribute});
    if (obj && attr && syntax::text(*obj, w.text) == *scope.receiver)
      bind_name(w, str(*attr, w.text), type, scope, How::field, line_of(*left));
  }
}

void read_class_attribute(Walk& w, TSNode n, const PyScope& scope, MemberCollector& collector) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  if (const auto left = syntax::field(n, fields().left)) {
    for (auto& [name, line] : class_attribute_targets(left, w.text, w.depth))
      collector.members.push_back(new_member(std::move(name), MemberKind::field, line, false));
    if (is(*left, K::identifier)) bind_name(w, str(*left, w.text), assigned_type(w, n), scope, How::field, line_of(*left));
    else rest(w, *left);
  }
  if (const auto type = syntax::field(n, fields().type)) record_annotation(w, *type, scope, How::field);
  if (const auto right = syntax::field(n, fields().right)) {
    if (is(*right, K::assignment)) read_class_attribute(w, *right, scope, collector);
    else visit_expression(w, *right, scope, How::code);
  }
}

void visit_expression_kind(Walk& w, TSNode n, K k, const PyScope& scope, How how);

void visit_expression(Walk& w, TSNode n, const PyScope& scope, How how) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  const TSSymbol symbol = ts_node_symbol(n);
  const K k = kind_of(symbol);
  const auto entered = w.fold ? w.fold->enter(n, symbol) : functions::Fold::Entered{};
  // The assignments of nested functions, classes and lambdas make no
  // fields of the method being read.
  if (w.self_fields.out && (k == K::function_definition || k == K::class_definition || k == K::lambda)) {
    const SelfFields saved = std::exchange(w.self_fields, SelfFields{});
    visit_expression_kind(w, n, k, scope, how);
    w.self_fields = saved;
    return;
  }
  visit_expression_kind(w, n, k, scope, how);
}

void visit_expression_kind(Walk& w, TSNode n, K k, const PyScope& scope, How how) {
  switch (k) {
    case K::identifier: identifier_rule(w, n, scope, how); break;
    case K::attribute: attribute_rule(w, n, scope, how); break;
    case K::call: call_rule(w, n, scope); break;
    case K::type: record_annotation(w, n, scope, how); break;
    case K::return_statement:
    case K::yield: {
      // One pass over the children for both: the values, then the visits.
      syntax::SmallList<TSNode> kids;
      each_named(n, [&](TSNode c) { kids.push_back(c); });
      for (TSNode c : kids) record_value(w, c, scope);
      for (TSNode c : kids) visit_expression(w, c, scope, how);
      break;
    }
    case K::assignment:
    case K::augmented_assignment: visit_assignment(w, n, scope, how); break;
    case K::except_clause:
    case K::except_group_clause:
    case K::class_pattern: visit_exception_types(w, n, scope); break;
    case K::function_definition: read_signature(w, n, scope, How::code, How::code); break;
    case K::import_statement:
    case K::import_from_statement: read_import(w, n); break;
    case K::class_definition:
      visit_fields(w, n, scope, how, {fields().superclasses, fields().type_parameters, fields().body});
      break;
    case K::typed_parameter: visit_fields(w, n, scope, how, {fields().type}); break;
    case K::default_parameter:
    case K::keyword_argument: visit_fields(w, n, scope, how, {fields().value}); break;
    case K::typed_default_parameter: visit_fields(w, n, scope, how, {fields().type, fields().value}); break;
    case K::type_alias_statement: visit_fields(w, n, scope, how, {fields().right}); break;
    // Not read, though their default values may hold functions.
    case K::lambda_parameters: rest(w, n); break;
    // Formatted-string parts are not read.
    case K::string:
    case K::concatenated_string:
    case K::comment:
    case K::dotted_name: break;
    default: visit_children(w, n, scope, how); break;
  }
}

// --- functions and class bodies --------------------------------------------

DefParts def_parts(TSNode def) {
  const auto [name, parameters, body, type_parameters] =
      fields_of(def, std::array{fields().name, fields().parameters, fields().body, fields().type_parameters});
  return DefParts{name, parameters, body, type_parameters};
}

void read_signature(Walk& w, TSNode def, const PyScope& scope, How signature, How binding) {
  read_signature(w, def, def_parts(def), scope, signature, binding, std::nullopt);
}

void read_signature(Walk& w, TSNode def, const DefParts& parts, const PyScope& scope, How signature, How binding,
                    std::optional<std::vector<PyParameter>> params) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  // Most functions declare no type parameters and share the scope's.
  std::optional<std::set<std::string>> own;
  if (parts.type_parameters) {
    own = scope.type_params;
    own->merge(type_parameter_names(def, w.text));
  }
  const std::set<std::string>& type_params = own ? *own : scope.type_params;
  const PyScope inner{type_params, scope.owner, scope.receiver};
  visit_fields(w, def, inner, signature, {fields().type_parameters, fields().parameters, fields().return_type});
  Frame frame;
  // In the body a parameter's name is that parameter, never a type of that
  // name elsewhere (unittest's createTests(self, Loader=None) calls Loader()):
  // like a type parameter, it is no type use.
  std::set<std::string> bound = type_params;
  if (!params) params = collect_parameter_names(parts.parameters, w.text);
  for (PyParameter& p : *params) {
    bound.insert(p.name);
    std::optional<std::string> type;
    if (p.annotation) type = principal_type(*p.annotation, w.text, w.depth);
    if (inner.receiver && p.name == *inner.receiver) type.reset();
    if (auto resolved = bind_name(w, p.name, type, inner, binding, p.line))
      frame.insert_or_assign(std::move(p.name), std::move(*resolved));
  }
  if (!parts.body) return;
  w.scopes.push_back(std::move(frame));
  visit_expression(w, *parts.body, PyScope{bound, inner.owner, inner.receiver}, How::code);
  w.scopes.pop_back();
}

using BlockVisitor = std::function<void(Walk&, TSNode)>;

void visit_compound(Walk& w, TSNode node, const PyScope& scope, const BlockVisitor& visitor) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  const auto entered = enter(w, node);
  const K own = kind(node);
  const bool in_except = own == K::except_clause || own == K::except_group_clause;
  each_named(node, [&](TSNode c) {
    const K k = kind(c);
    if (k == K::block) visitor(w, c);
    else if (k == K::elif_clause || k == K::else_clause || k == K::except_clause || k == K::finally_clause ||
             k == K::except_group_clause)
      visit_compound(w, c, scope, visitor);
    else if (in_except) visit_exception_type(w, c, scope);
    else visit_expression(w, c, scope, How::code);
  });
}

std::vector<TSNode> decorators_of(TSNode definition) {
  std::vector<TSNode> out;
  // Without errors, only a decorated definition holds decorators.
  if (!is(definition, K::decorated_definition) && !ts_node_has_error(definition)) return out;
  for (TSNode d : syntax::named_kids(definition))
    if (is(d, K::decorator)) out.push_back(d);
  return out;
}

std::vector<TSNode> without_comments(TSNode block) {
  std::vector<TSNode> out;
  for (TSNode c : syntax::named_kids(block))
    if (!is(c, K::comment)) out.push_back(c);
  return out;
}

// A body that raises NotImplementedError, after docstrings only.
bool abstract_by_body(TSNode body, std::string_view text) {
  // Most bodies do not name the error at all: no need to list their statements.
  const std::uint32_t from = ts_node_start_byte(body), to = ts_node_end_byte(body);
  if (from <= to && to <= text.size() && syntax::find_text(text.substr(from, to - from), "NotImplementedError") == std::string_view::npos)
    return false;
  const std::vector<TSNode> stmts = without_comments(body);
  if (stmts.empty() || !is(stmts.back(), K::raise_statement)) return false;
  const auto raised = first_named(stmts.back());
  if (!raised) return false;
  const TSNode what = syntax::field(*raised, fields().function).value_or(*raised);
  const auto d = dotted_name(what, text);
  if (!d || last_segment(*d) != "NotImplementedError") return false;
  for (std::size_t i = 0; i + 1 < stmts.size(); ++i) {
    if (!is(stmts[i], K::expression_statement)) return false;
    for (TSNode e : syntax::named_kids(stmts[i]))
      if (!is(e, K::string)) return false;
  }
  return true;
}

// A protocol stub: only comments, docstrings and ellipses.
bool protocol_stub(TSNode body, std::string_view text) {
  for (TSNode c : syntax::named_kids(body)) {
    if (is(c, K::comment)) continue;
    if (!is(c, K::expression_statement)) return false;
    for (TSNode e : syntax::named_kids(c))
      if (!is(e, K::string) && !is(e, K::ellipsis) && syntax::text(e, text) != "...") return false;
  }
  return true;
}

void read_class_body(Walk& w, TSNode block, const PyScope& scope, bool protocol, MemberCollector& collector);

void read_method(Walk& w, TSNode node, const PyScope& scope, bool protocol, MemberCollector& collector) {
  const std::vector<TSNode> decorators = decorators_of(node);
  const TSNode def = syntax::field(node, fields().definition).value_or(node);
  if (is(def, K::class_definition)) {
    read_class(w, def, std::string(scope.owner.view()), scope.type_params, decorators);
    return;
  }
  const DefParts parts = def_parts(def);
  if (!parts.name) return;
  std::string name = str(*parts.name, w.text);
  std::vector<std::string> names;
  for (TSNode d : decorators) names.push_back(decorator_name(d, w.text));
  auto any_last = [&](auto pred) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return pred(last_segment(n)); });
  };
  const bool by_decorator = any_last([](std::string_view l) { return l.size() >= 8 && l.starts_with("abstract"); });
  const auto& body = parts.body;
  const bool by_body = !by_decorator && body && abstract_by_body(*body, w.text);
  const bool stub = protocol && name != "__init__" && body && protocol_stub(*body, w.text);
  if (by_decorator || by_body) collector.abstract_ = true;
  collector.members.push_back(new_member(name, MemberKind::method, line_of(def), by_decorator || by_body || stub));
  const std::size_t calls = w.facts.calls.size();
  for (TSNode d : decorators) visit_expression(w, d, scope, How::code);
  const bool accessor = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    const std::string_view l = last_segment(n);
    return n.find('.') != std::string::npos && (l == "setter" || l == "getter" || l == "deleter");
  });
  if (accessor) w.facts.calls.resize(calls);
  std::vector<PyParameter> params = collect_parameter_names(parts.parameters, w.text);
  std::optional<std::string> receiver;
  if (!any_last([](std::string_view l) { return l == "staticmethod"; }) && !params.empty() &&
      is_identifier(params.front().name))
    receiver = params.front().name;
  w.facts.arities.push_back(
      Arity{std::string(scope.owner.view()), name, params.size() - (receiver ? 1 : 0), std::nullopt});
  const How binding = any_last([](std::string_view l) { return l == "override"; }) ? How::code : How::signature;
  // The fields go after the method, as the body's visit finds them. A body
  // with syntax errors may hold assignments where the visit does not go,
  // and a visit cut short by the depth limit misses some: those bodies are
  // walked once more for them alone.
  std::vector<Member> found_fields;
  const bool gather = receiver && body;
  const bool exact = gather && !ts_node_has_error(*body);
  const SelfFields saved = std::exchange(w.self_fields, exact ? SelfFields{&found_fields, *receiver, false} : SelfFields{});
  const std::size_t refused = w.depth.refused;
  {
    const auto entered = enter(w, def);
    read_signature(w, def, parts, PyScope{scope.type_params, scope.owner, receiver}, How::signature, binding,
                   std::move(params));
  }
  w.self_fields = saved;
  if (gather && (!exact || w.depth.refused != refused)) {
    found_fields.clear();
    static constexpr std::string_view kAssignment[] = {"assignment"};
    static constexpr std::string_view kBounds[] = {"function_definition", "class_definition", "lambda"};
    std::vector<TSNode> found;
    syntax::CollectKinds ctx{kAssignment, found, kBounds, *body};
    syntax::walk(*body, ctx, syntax::collect_kinds);
    for (TSNode a : found) self_field_targets(w, a, *receiver, found_fields);
  }
  for (Member& m : found_fields) collector.members.push_back(std::move(m));
}

void read_class_body(Walk& w, TSNode block, const PyScope& scope, bool protocol, MemberCollector& collector) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  each_named(block, [&](TSNode c) {
    const K k = kind(c);
    if (k == K::if_statement || k == K::try_statement) {
      visit_compound(w, c, scope,
                     [&](Walk& walk, TSNode b) { read_class_body(walk, b, scope, protocol, collector); });
    } else if (k == K::class_definition || k == K::function_definition || k == K::decorated_definition) {
      read_method(w, c, scope, protocol, collector);
    } else if (k == K::expression_statement) {
      each_named(c, [&](TSNode e) {
        if (is(e, K::assignment)) read_class_attribute(w, e, scope, collector);
        else visit_expression(w, e, scope, How::code);
      });
    } else {
      visit_expression(w, c, scope, How::code);
    }
  });
}

// --- classes ---------------------------------------------------------------

void read_class(Walk& w, TSNode node, const std::string& scope_text, const std::set<std::string>& outer,
                const std::vector<TSNode>& decorators) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  TypeFact t;
  const auto [name_node, supers, body, type_parameters] =
      fields_of(node, std::array{fields().name, fields().superclasses, fields().body, fields().type_parameters});
  if (name_node) t.name = str(*name_node, w.text);
  const std::string qualified = scope_text.empty() ? t.name : scope_text + "." + t.name;
  t.scope = scope_text;
  t.span = syntax::span(node);
  // Most classes declare no type parameters and share the scope's.
  std::optional<std::set<std::string>> own;
  if (type_parameters) {
    own = outer;
    own->merge(type_parameter_names(node, w.text));
  }
  const PyScope scope{own ? *own : outer, SharedText(qualified), std::nullopt};
  for (TSNode d : decorators) visit_expression(w, d, scope, How::code);
  const auto entered = enter(w, node);
  visit_fields(w, node, scope, How::code, {fields().type_parameters});
  std::vector<std::string_view> flags;
  if (supers) {
    each_named(*supers, [&](TSNode c) {
      if (is(c, K::identifier) || is(c, K::attribute) || is(c, K::subscript)) {
        record_annotation(w, c, scope, How::code);
        if (!is(c, K::identifier)) rest(w, c);
      } else {
        visit_expression(w, c, scope, How::code);
      }
      if (is(c, K::keyword_argument)) {
        auto name = syntax::field(c, fields().name);
        auto value = syntax::field(c, fields().value);
        if (name && value && syntax::text(*name, w.text) == "metaclass")
          if (auto d = dotted_name(*value, w.text); d && last_segment(*d) == "ABCMeta") flags.push_back("abstract");
        return;
      }
      std::optional<TSNode> base = is(c, K::subscript) ? syntax::field(c, fields().value) : std::optional<TSNode>(c);
      if (!base) return;
      auto d = dotted_name(*base, w.text);
      if (!d) return;
      const std::string_view last = last_segment(*d);
      const std::string expanded = expand_first_segment(*d, w.imported);
      if (last == "ABC") flags.push_back("abstract");
      else if (expanded == "typing.Protocol" || expanded == "typing_extensions.Protocol") flags.push_back("protocol");
      else if (last == "Enum" || last == "IntEnum" || last == "StrEnum" || last == "Flag" || last == "IntFlag")
        flags.push_back("enum");
      else if (w.enum_classes.count(*d)) flags.push_back("enum");
      if (last != "Generic" && last != "object")
        t.supers.push_back(Super{expand_first_segment(*d, w.aliases), line_of(c), std::nullopt});
    });
  }
  auto has = [&](std::string_view f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
  t.kind = TypeKind::class_;
  t.word = Word::of_static("class");
  const bool protocol = supers && has("protocol");
  if (protocol) {
    t.kind = TypeKind::interface;
    t.word = Word::of_static("protocol");
    t.abstract_ = true;
  } else if (supers) {
    if (has("enum")) {
      w.enum_classes.insert(qualified);
      t.kind = TypeKind::enum_;
    }
    t.abstract_ = has("abstract");
  }
  t.visibility = !t.name.empty() && t.name[0] == '_' ? Visibility::hidden : Visibility::public_;
  const std::size_t index = w.facts.types.size();
  w.facts.types.push_back(std::move(t));
  if (!body) return;
  MemberCollector collector;
  read_class_body(w, *body, scope, protocol, collector);
  std::vector<Member> kept;
  std::set<std::pair<std::string, MemberKind>> seen;
  for (Member& m : collector.members)
    if (seen.emplace(m.name, m.kind).second) kept.push_back(std::move(m));
  TypeFact& fact = w.facts.types[index];
  fact.abstract_ = fact.abstract_ || collector.abstract_;
  fact.members = std::move(kept);
}

// --- statements ------------------------------------------------------------

// The strings of `__all__ = [...]`, a tuple, `+=` or a sum of such lists:
// the names the module offers as its own.
void listed_names(Walk& w, TSNode n) {
  if (is(n, K::binary_operator)) {
    for (TSNode c : syntax::named_kids(n)) listed_names(w, c);
    return;
  }
  if (!is(n, K::tuple) && !is(n, K::parenthesized_expression) && std::string_view(ts_node_type(n)) != "list") return;
  for (TSNode c : syntax::named_kids(n))
    if (is(c, K::string)) {
      if (const auto content = string_content(c)) w.facts.listed.emplace_back(syntax::text(*content, w.text));
    }
}

void read_listed(Walk& w, TSNode assignment) {
  const auto left = syntax::field(assignment, fields().left);
  const auto right = syntax::field(assignment, fields().right);
  if (left && right && is(*left, K::identifier) && syntax::text(*left, w.text) == "__all__") listed_names(w, *right);
}

void visit_statement(Walk& w, TSNode node, const std::set<std::string>& type_vars) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  const PyScope module{type_vars, {}, std::nullopt};
  each_named(node, [&](TSNode c) {
    const K k = kind(c);
    if (k == K::import_statement || k == K::import_from_statement) {
      read_import(w, c);
    } else if (k == K::class_definition || k == K::function_definition || k == K::decorated_definition) {
      const std::vector<TSNode> decorators = decorators_of(c);
      const TSNode def = syntax::field(c, fields().definition).value_or(c);
      if (is(def, K::class_definition)) {
        read_class(w, def, "", type_vars, decorators);
        return;
      }
      w.facts.loose = true;
      const DefParts parts = def_parts(def);
      if (parts.name) w.facts.loose_names.push_back(str(*parts.name, w.text));
      for (TSNode d : decorators) visit_expression(w, d, module, How::code);
      const auto entered = enter(w, def);
      read_signature(w, def, parts, module, How::signature, How::signature, std::nullopt);
    } else if (k == K::if_statement || k == K::try_statement || k == K::with_statement) {
      std::string_view cond;
      if (auto f = syntax::field(c, fields().condition)) cond = syntax::text(*f, w.text);
      if (cond.find("__name__") != std::string_view::npos && cond.find("__main__") != std::string_view::npos) {
        w.facts.loose = true;
        rest(w, c);
        return;
      }
      if (k == K::with_statement) w.facts.loose = true;
      visit_compound(w, c, module, [&](Walk& walk, TSNode block) { visit_statement(walk, block, type_vars); });
    } else if (k == K::expression_statement) {
      each_named(c, [&](TSNode e) {
        const K ek = kind(e);
        if (ek != K::assignment && ek != K::augmented_assignment && ek != K::string && ek != K::concatenated_string)
          w.facts.loose = true;
        if (ek == K::assignment)
          if (auto left = identifier_child(syntax::field(e, fields().left)))
            w.facts.loose_names.push_back(str(*left, w.text));
        if (ek == K::assignment || ek == K::augmented_assignment) read_listed(w, e);
      });
      visit_expression(w, c, module, How::code);
    } else if (k == K::error || k == K::comment || k == K::pass_statement || k == K::type_alias_statement ||
               k == K::future_import_statement) {
      visit_expression(w, c, module, How::code);
    } else {
      w.facts.loose = true;
      visit_expression(w, c, module, How::code);
    }
  });
}

void through_pass(Walk& w) {
  Facts& f = w.facts;
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> named;
  std::unordered_map<std::string, std::size_t> bare;
  for (std::size_t i = 0; i < f.imports.size(); ++i) {
    for (const Named& n : f.imports[i].names)
      if (n.name != "*") named.try_emplace(n.alias, i, n.name);
    if (f.imports[i].names.empty()) bare.try_emplace(f.imports[i].spec, i);
  }
  std::set<std::tuple<SharedText, std::size_t, std::string>> seen;
  // A name longer than every key can match none, and a long chain's many
  // long names are not copied for the look-up.
  std::size_t longest = 0;
  for (const auto& [k, v] : w.aliases) longest = std::max(longest, k.size());
  for (const auto& [k, v] : named) longest = std::max(longest, k.size());
  for (const auto& [k, v] : bare) longest = std::max(longest, k.size());
  // Most references are bare names that no import names: no hash for them.
  std::size_t longest_named = 0;
  for (const auto& [k, v] : named) longest_named = std::max(longest_named, k.size());
  for (const PendingRef& r : w.pending) {
    std::optional<std::pair<std::size_t, std::string>> cand;
    if (!r.on) {
      if (r.name.size() > longest_named) continue;
      if (auto it = named.find(r.name); it != named.end()) cand = it->second;
    } else if (r.on->size() <= longest) {
      const std::string on(*r.on);
      auto a = w.aliases.find(on);
      const std::string spec = a != w.aliases.end() ? a->second : on;
      if (auto it = bare.find(spec); it != bare.end()) cand.emplace(it->second, r.name);
      else if (auto jt = named.find(on); jt != named.end()) cand.emplace(jt->second.first, r.name);
    }
    if (!cand || !seen.emplace(r.by, cand->first, cand->second).second) continue;
    f.through.push_back(Through{r.by, cand->first, cand->second, r.line});
  }
}

}  // namespace

bool private_module(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (stem.ends_with(".py")) stem.remove_suffix(3);
  if (stem.empty() || stem[0] != '_') return false;
  const bool dunder = stem.size() >= 5 && stem.starts_with("__") && stem.ends_with("__");
  return !dunder;
}

std::string expand_first_segment(std::string_view name, const Map& map) {
  const std::size_t dot = name.find('.');
  const std::string head(name.substr(0, dot));
  auto it = map.find(head);
  if (it == map.end()) return std::string(name);
  return dot == std::string_view::npos ? it->second : it->second + std::string(name.substr(dot));
}

Facts read(std::string_view path, std::string_view text) {
  Facts facts;
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::python), text);
  if (!tree) return facts;
  const TSNode root = ts_tree_root_node(tree.get());
  std::set<std::string> type_vars;
  type_var_pass(root, text, type_vars);
  Walk w{.text = text, .facts = facts};
  const functions::FunctionSpec& spec = functions::python_spec();
  std::vector<TSNode> imports;
  // A tree without errors has its function facts gathered by the walk below
  // and its imports only among statements. Elsewhere the functions' own walk
  // meets every import statement (it goes into no string, comment or type,
  // where none can stand), in order.
  const bool whole = ts_node_has_error(root);
  std::optional<functions::Fold> fold;
  if (whole) {
    facts.functions = functions::read(root, text, spec, import_kinds(), imports);
  } else {
    imports = import_statements(root, text);
    w.fold = &fold.emplace(ts_node_language(root), text, spec);
  }
  import_maps(imports, w);
  visit_statement(w, root, type_vars);
  // A walk cut short by the depth limit missed some of them.
  if (!whole) facts.functions = w.depth.refused == 0 ? fold->finish() : functions::read(root, text, spec);
  through_pass(w);
  if (private_module(path))
    for (TypeFact& t : facts.types)
      if (t.visibility == Visibility::public_) t.visibility = Visibility::hidden;
  return facts;
}

}  // namespace cv::arch::python
