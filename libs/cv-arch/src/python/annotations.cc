// Annotations: the names a type annotation uses (string annotations
// parsed too), its principal type, and the type uses it records.
#include <algorithm>
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

namespace {

// Generic names that say nothing about the type held: annotation_names() skips such a base but
// still walks its arguments, and principal_type() gives no answer for it. They are compared with
// the last segment, so typing.List and List are alike. A size above the number of entries would
// add empty strings to the table.
constexpr std::array<std::string_view, 31> kContainers = {
    "List",          "Dict",          "Set",          "FrozenSet",      "Tuple",     "Type",
    "DefaultDict",   "Deque",         "Iterable",     "Iterator",       "Sequence",  "Mapping",
    "MutableMapping", "MutableSequence", "MutableSet", "AbstractSet",   "Collection", "Container",
    "Generator",     "AsyncIterator", "AsyncIterable", "AsyncGenerator", "Awaitable", "Coroutine",
    "Required",      "NotRequired",   "ReadOnly",     "TypeGuard",      "TypeIs",    "Unpack",
    "Concatenate"};

// Compared with the whole expanded name: "list" is dropped as a type use, "models.list" is kept.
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

// Compared with the last segment, so a typing prefix makes no difference.
constexpr std::array<std::string_view, 21> kTyping = {
    "Any",     "NoReturn", "Self",   "Never",    "TypeAlias", "LiteralString", "Generic",
    "Protocol", "TypeVar", "ParamSpec", "TypeVarTuple", "ABC", "ABCMeta",      "AnyStr",
    "Final",   "ClassVar", "Optional", "Union",  "Literal",   "Annotated",     "Callable"};

// principal_type() gives up on these when no single argument can stand for the whole, as in
// Union[A, B].
constexpr std::array<std::string_view, 9> kWrappers = {"Final",    "Union",     "Literal",   "Optional",   "ClassVar",
                                                       "Required", "ReadOnly", "Annotated", "NotRequired"};

// The parse of a string annotation's content, when it has no error.
syntax::Tree parse_annotation(std::string_view content) {
  return keep_clean_tree(syntax::parse(syntax::grammar(syntax::Grammar::python), content));
}

}  // namespace

std::optional<TSNode> string_content(TSNode n) { return named_child_of(n, K::string_content); }

namespace {

// The base of a subscript or generic type and its arguments.
struct Generic {
  TSNode base;
  std::vector<TSNode> args;
};

// Brings two tree shapes to one form: a subscript has its base in the value field and its
// arguments in subscript fields, while a generic type has its base as first named child and its
// arguments inside type_parameter nodes.
std::optional<Generic> generic_parts(TSNode n) {
  const auto first = first_named(n);
  if (!first) return std::nullopt;
  Generic g{syntax::field(n, fields().value).value_or(*first), named_field_children(n, fields().subscript)};
  for (TSNode c : syntax::named_kids(n))
    if (is(c, K::type_parameter))
      for (TSNode a : syntax::named_kids(c)) g.args.push_back(a);
  return g;
}

// Collects names in reading order with their lines, unfiltered; builtins and typing names are
// dropped later by keep_type_name(). Beyond the depth limit a branch adds nothing, while names
// already found stay.
void annotation_names(TSNode n, std::string_view text, Names& names, Depth& depth) {
  const Deeper level(depth);
  if (!level.ok) return;
  const K k = kind(n);
  if (k == K::string) {
    const auto content = string_content(n);
    if (!content) return;
    const std::string_view c = syntax::text(*content, text);
    const std::uint64_t line = line_of(n);
    // A plain dotted name needs no parse of its own.
    if (is_dotted_identifier(c)) {
      names.emplace_back(std::string(c), line);
      return;
    }
    const syntax::Tree tree = parse_annotation(c);
    if (!tree) return;
    Names inner;
    for (TSNode e : syntax::flat_named_children(syntax::named_children(ts_tree_root_node(tree.get()))))
      annotation_names(e, c, inner, depth);
    // Lines found inside the string count from its own start, so the line of the literal replaces
    // them.
    for (auto& [name, l] : inner) names.emplace_back(std::move(name), line);
    return;
  }
  // An attribute with no dotted form falls through to the walk over its children at the end.
  if (k == K::identifier || k == K::attribute) {
    if (auto d = dotted_name(n, text)) {
      names.emplace_back(std::move(*d), line_of(n));
      return;
    }
  } else if (k == K::subscript || k == K::generic_type) {
    const auto g = generic_parts(n);
    if (!g) return;
    // `last` is a view into this string, so the string must be a named local.
    const std::string d = dotted_name(g->base, text).value_or("");
    const std::string_view last = last_segment(d);
    // Arguments of Literal are values: the string in Literal["Foo"] does not name a type Foo.
    if (last == "Literal") return;
    if (last == "Annotated") {
      // Just the first argument of Annotated is a type; the others are metadata.
      if (!g->args.empty()) annotation_names(g->args.front(), text, names, depth);
      return;
    }
    // Dict[str, Foo] adds str and Foo, while Box[Foo] adds Box and Foo.
    if (!among(last, kContainers) && !d.empty()) names.emplace_back(d, line_of(g->base));
    for (TSNode a : g->args) annotation_names(a, text, names, depth);
    return;
  }
  each_named(n, [&](TSNode c) { annotation_names(c, text, names, depth); });
}

// Flattens nested unions into their leaves: A | B | None gives three nodes. A binary operator
// other than "|" stays whole, so the node itself can come back as the only member.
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

}  // namespace

// Finds the one type an annotation stands for, as a dotted name: Optional[Foo], "Foo" in quotes
// and Foo | None all give Foo. With several candidates, or a container such as List[Foo], the
// answer is nullopt. The name is returned as written, without alias expansion.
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
    // The root of the inner tree holds a statement, and the statement holds the expression, hence
    // two steps down.
    const auto stmt = first_named(ts_tree_root_node(tree.get()));
    if (!stmt) return std::nullopt;
    const auto e = first_named(*stmt);
    return e ? principal_type(*e, c, depth) : std::nullopt;
  }
  if (k == K::subscript || k == K::generic_type) {
    auto g = generic_parts(n);
    if (!g) return std::nullopt;
    const auto d = dotted_name(g->base, text);
    // None goes first, so that Union[Foo, None] is left with one argument and resolves to Foo.
    std::erase_if(g->args, [&](TSNode a) { return syntax::text(a, text) == "None"; });
    const std::string base = d.value_or("");
    const std::string_view last = last_segment(base);
    static constexpr std::array<std::string_view, 7> kFirst = {"Final",    "Optional",  "ClassVar",   "Required",
                                                               "ReadOnly", "Annotated", "NotRequired"};
    // This must precede the container test below, because Required, ReadOnly and NotRequired are
    // in that table as well and would end in nullopt.
    if (!g->args.empty() && among(last, kFirst)) return principal_type(g->args.front(), text, depth);
    if (g->args.size() == 1 && last == "Union") return principal_type(g->args.front(), text, depth);
    if (among(last, kContainers) || among(last, kWrappers)) return std::nullopt;
    // Another generic stands for itself: Box[Foo] gives Box.
    return d;
  }
  if (k == K::union_type || k == K::binary_operator) {
    std::vector<TSNode> members;
    union_members(n, text, members, depth);
    std::erase_if(members, [&](TSNode m) { return syntax::text(m, text) == "None"; });
    // The node comparison stops endless descent: for an operator other than "|", union_members()
    // returns `n` itself, and recursing on it would repeat until the depth limit.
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
      // A fresh list per parameter, since a bound can add identifiers too: in T: Base the first
      // one found is taken as the parameter.
      std::vector<TSNode> found;
      syntax::CollectKinds ctx{kIdentifier, found, {}, c};
      syntax::walk(c, ctx, syntax::collect_kinds);
      if (!found.empty()) out.insert(str(found.front(), text));
    }
  return out;
}

// Decides whether a name counts as a type use and returns it expanded, or nullopt for attributes
// of self or cls, type parameters in scope, builtins and typing names.
std::optional<std::string> keep_type_name(const Walk& w, std::string_view name,
                                          const std::set<std::string>& type_params) {
  // Expansion comes before the tests: if an alias turns Warning into app.Warning, the name no
  // longer equals the builtin and is kept.
  std::string expanded = expand_first_segment(name, w.aliases);
  if (expanded.starts_with("self.") || expanded.starts_with("cls.")) return std::nullopt;
  if (type_params.contains(expanded)) return std::nullopt;
  if (among(std::string_view(expanded), kBuiltins)) return std::nullopt;
  if (among(last_segment(expanded), kTyping)) return std::nullopt;
  return expanded;
}

// Takes the name as written in the source. A rejected name leaves no trace, and a name used twice
// is recorded twice, under the owner of the scope.
void record_type_use(Walk& w, std::string_view name, std::uint64_t line, const PyScope& scope, How how) {
  if (auto kept = keep_type_name(w, name, scope.type_params))
    w.facts.uses.push_back(Use{std::move(*kept), scope.owner, line, how});
}

void record_type_uses(Walk& w, const Names& names, const PyScope& scope, How how) {
  for (const auto& [name, line] : names) record_type_use(w, name, line, scope, how);
}

// Gathers the names first and filters them while recording. `n` must come from the tree of w.text,
// since its offsets are read against that text.
void record_annotation(Walk& w, TSNode n, const PyScope& scope, How how) {
  Names names;
  annotation_names(n, w.text, names, w.depth);
  record_type_uses(w, names, scope, how);
}

}  // namespace cv::arch::python
