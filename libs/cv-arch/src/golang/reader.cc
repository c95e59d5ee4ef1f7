/*
 * Reads the text of one Go source into a Facts record: types, members, uses, bindings, calls,
 * arities, imports and function facts. read parses the text and goes over the top-level nodes
 * twice: package name and imports come first, because a selector such as `a.B` can be sorted only
 * once the import aliases are known. The declarations then hand their parts to walk, which asks
 * visit_body at each named node what to record and how to go on below it. Facts gather in one
 * shared Walk, while a Scope says on whose behalf they are recorded. Walks nest and share the
 * Walk's stacks, so each one must leave them at the height it found.
 */
#include "cv/arch/golang/golang.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "cv/arch/readers/golang.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::golang {
namespace {

using SV = std::string_view;

// What visit_body decides about a node's children. `skip` keeps the walk out of them, `all` gives
// them `how`, and `field` gives `how` to the children under field_id and How::code to the others.
// For `Point{X: f()}` the literal answers `field` with its type field, so `Point` is seen as
// constructed and the braces as plain code.
struct Visit {
  enum Kind { skip, all, field } kind = skip;
  How how = How::code;
  TSFieldId field_id = 0;
  bool loose_spec = false;  // a file-level spec: its names are loose
};

// The state of reading one source, passed by reference through all the functions here. `text` is a
// view, so the source must outlive the Walk.
struct Walk {
  std::string package;
  // The index points into facts.imports, so that list may only grow at its end while aliases are
  // in use.
  std::vector<std::pair<std::string, std::size_t>> aliases;  // alias, index in imports
  Facts facts;
  SV text;
  std::vector<Visit> visits;  // the open walks' stacks, one above another
  // The function facts, gathered as the walks go (null: by a walk of their
  // own), and the nodes the open walks have entered, as `visits`.
  functions::Fold* fold = nullptr;
  std::vector<functions::Fold::Entered> entered;
  // The stack base of the walk of a file-level var or const declaration
  // whose loose names that walk reads (none: npos).
  std::size_t loose_at = static_cast<std::size_t>(-1);
};

// The result stands for being inside the node, so the caller keeps it for as long as it works
// below that node. Without a fold an empty one comes back, and callers need no branch of their
// own.
functions::Fold::Entered enter(Walk& w, TSNode n) { return w.fold ? w.fold->enter(n) : functions::Fold::Entered{}; }

// On whose behalf facts are recorded: `by` goes into the uses, bindings, reaches and calls.
// `type_params` are names that must not count as types, and `receiver` is set only in a method
// whose receiver has a name.
struct Scope {
  std::vector<std::string> type_params;
  SharedText by;
  std::optional<std::string> receiver;
};

// The empty string is in the list so that a name the parser left blank is dropped just like a
// built-in type.
constexpr std::array<SV, 24> kPredeclared = {
    "",        "any",     "bool",   "byte",   "comparable", "complex64", "complex128", "error",
    "float32", "float64", "int",    "int8",   "int16",      "int32",     "int64",      "nil",
    "rune",    "string",  "uint",   "uint8",  "uint16",     "uint32",    "uint64",     "uintptr"};

bool predeclared(SV name) {
  return std::find(kPredeclared.begin(), kPredeclared.end(), name) != kPredeclared.end();
}

// A null node has no kind, so callers may test the result of a tree step without a null check
// first.
bool is(TSNode n, SV kind) { return !ts_node_is_null(n) && SV(ts_node_type(n)) == kind; }
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }

// The grammar's field ids, looked up once: by name each look-up would cost
// a hash of the name at every node.
TSFieldId go_field(const char* name) { return syntax::field_id(syntax::grammar(syntax::Grammar::go), name); }

struct FieldIds {
  TSFieldId arguments = go_field("arguments");
  TSFieldId body = go_field("body");
  TSFieldId field = go_field("field");
  TSFieldId function = go_field("function");
  TSFieldId key = go_field("key");
  TSFieldId left = go_field("left");
  TSFieldId name = go_field("name");
  TSFieldId operand = go_field("operand");
  TSFieldId operator_ = go_field("operator");
  TSFieldId package = go_field("package");
  TSFieldId parameters = go_field("parameters");
  TSFieldId path = go_field("path");
  TSFieldId receiver = go_field("receiver");
  TSFieldId result = go_field("result");
  TSFieldId right = go_field("right");
  TSFieldId type = go_field("type");
  TSFieldId type_arguments = go_field("type_arguments");
  TSFieldId type_parameters = go_field("type_parameters");
  TSFieldId value = go_field("value");
};

// A function-local static: the look-ups run at the first call, once, even if several threads
// arrive together.
const FieldIds& ids() {
  static const FieldIds f;
  return f;
}

// The children under field `id`, in order, read in one pass: a
// list of them per node cost an allocation for a name or two.
template <class F>
void each_field_child(TSNode n, TSFieldId id, F&& f) {
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      if (c.field_id() == id) f(c.node());
    } while (c.next_sibling());
  }
}

// The first child under each of the fields asked for (none: left empty),
// found in one pass over the children in place of a look-up each.
void first_under_fields(TSNode n, std::initializer_list<std::pair<TSFieldId, std::optional<TSNode>*>> wanted) {
  syntax::each_child_with_field(n, [&](TSNode c, TSFieldId f) {
    // Field id 0 means the child stands under no field, such as a bracket or a keyword.
    if (f == 0) return;
    for (const auto& [id, part] : wanted)
      if (id == f) {
        if (!*part) *part = c;
        return;
      }
  });
}

// For `a, b int` the count under the name field is 2, and for a bare `int` it is 0. Callers that
// count parameters raise that 0 to 1.
std::size_t field_child_count(TSNode n, TSFieldId id) {
  std::size_t count = 0;
  each_field_child(n, id, [&](TSNode) { ++count; });
  return count;
}

std::optional<TSNode> first_named(TSNode n) {
  if (ts_node_named_child_count(n) == 0) return std::nullopt;
  return ts_node_named_child(n, 0);
}

// The first character decides: ASCII upper-case or a Unicode upper-case letter.
Visibility visibility_of(SV name) {
  // Must come first, since name[0] is read next.
  if (name.empty()) return Visibility::internal;
  const auto c = static_cast<unsigned char>(name[0]);
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? Visibility::public_ : Visibility::internal;
  // Other names start with a multi-byte UTF-8 sequence, so the whole scalar is decoded before ICU
  // is asked: `Élan` is public, `élan` internal.
  std::size_t i = 0;
  const char32_t s = unicode::next_scalar(name, i);
  return u_isupper(static_cast<UChar32>(s)) ? Visibility::public_ : Visibility::internal;
}

Member member(std::string name, MemberKind kind, std::uint64_t line, bool abstract_) {
  Member m;
  // Taken before the name is moved from on the next line.
  m.visibility = visibility_of(name);
  m.name = std::move(name);
  m.kind = kind;
  m.line = line;
  m.abstract_ = abstract_;
  return m;
}

bool in_params(const Scope& s, SV name) {
  return std::find(s.type_params.begin(), s.type_params.end(), name) != s.type_params.end();
}

// Built from the two parts instead of the node's own text, so that spacing around the dot can't
// get into the name: `pkg . T` gives `pkg.T`.
std::string qualified_name(const Walk& w, TSNode n) {
  std::string out;
  if (auto p = syntax::field(n, ids().package)) out = syntax::text(*p, w.text);
  out += '.';
  if (auto m = syntax::field(n, ids().name)) out += syntax::text(*m, w.text);
  return out;
}

// Peels wrappers until a named type is left: `*List[int]` goes from pointer to generic type to
// `List`. Slices, maps, channels and function types end in the last branch with no name, and so
// does a predeclared type such as `int`. The type arguments of a generic type are dropped here; a
// walk over the same node records them.
std::optional<std::string> read_type(const Walk& w, TSNode n) {
  for (;;) {
    const SV k = ts_node_type(n);
    if (k == "generic_type") {
      auto t = syntax::field(n, ids().type);
      if (!t) return std::nullopt;
      n = *t;
    } else if (k == "pointer_type" || k == "parenthesized_type") {
      auto c = first_named(n);
      if (!c) return std::nullopt;
      n = *c;
    } else if (k == "qualified_type") {
      return qualified_name(w, n);
    } else if (k == "type_identifier") {
      const SV t = syntax::text(n, w.text);
      if (predeclared(t)) return std::nullopt;
      return std::string(t);
    } else {
      return std::nullopt;
    }
  }
}

// The named type a field or variable of this written type holds by value
// (T, pkg.T, List[T], (T)), not through a pointer or a container: code that
// holds it so makes the value itself, so no abstraction above the type can
// stand in for it.
std::optional<std::string> held_by_value(const Walk& w, TSNode n) {
  while (is(n, "parenthesized_type")) {
    auto c = first_named(n);
    if (!c) return std::nullopt;
    n = *c;
  }
  // This test is what turns pointers away, because read_type would look through `*T` and answer
  // `T`. Type arguments don't matter: `List[*T]` still holds a `List` by value.
  if (!is(n, "type_identifier") && !is(n, "qualified_type") && !is(n, "generic_type")) return std::nullopt;
  return read_type(w, n);
}

// In `func F[T any](x T)` neither `any` nor `T` becomes a use. A qualified name holds a dot, so it
// matches neither list and is recorded.
void use_type(Walk& w, const Scope& s, std::string name, How how, TSNode node) {
  if (predeclared(name) || in_params(s, name)) return;
  w.facts.uses.push_back(Use{std::move(name), s.by, line_of(node), how});
}

// Records that a variable, parameter or field has a named type. `_` can't be referred to later, so
// it gets no binding. There is no test for predeclared types because the callers take type_name
// from read_type, directly or through value_type, and that has left them out already.
void bind(Walk& w, const Scope& s, SV name, std::string type_name, How how, std::uint64_t line) {
  if (name == "_" || in_params(s, type_name)) return;
  Binding b;
  b.by = s.by;
  b.name = std::string(name);
  b.type_name = std::move(type_name);
  b.how = how;
  b.line = line;
  w.facts.bindings.push_back(std::move(b));
}

// Gives the index in facts.imports of the import a bare identifier names. Callers use it both to
// find the import and to keep package names from being taken for variables.
std::optional<std::size_t> import_alias(const Walk& w, TSNode n) {
  if (!is(n, "identifier")) return std::nullopt;
  const SV t = syntax::text(n, w.text);
  for (const auto& [alias, index] : w.aliases)
    if (alias == t) return index;
  return std::nullopt;
}

// Declared ahead because the calls form a circle: walk calls visit_body, which calls
// type_declaration for a type declared in a body, which calls walk again.
void walk(Walk& w, const Scope& s, TSNode start, How how);
void type_declaration(Walk& w, TSNode decl, const std::vector<std::string>& inherited, bool private_);

// ---- signatures and arities

// The names a list of type parameters declares.
std::vector<std::string> type_parameters(const Walk& w, std::optional<TSNode> list) {
  // One declaration may hold several names: `[K comparable, V any]` and `[K, V any]` both give K
  // and V.
  std::vector<std::string> out;
  if (!list) return out;
  for (TSNode d : syntax::named_children(*list)) {
    if (!is(d, "type_parameter_declaration")) continue;
    each_field_child(d, ids().name, [&](TSNode name) { out.emplace_back(syntax::text(name, w.text)); });
  }
  return out;
}

// Each declaration's names and type found in one pass over its children,
// where a list of the declarations and a look-up of each type went before.
void bind_parameters(Walk& w, const Scope& s, TSNode list, How how) {
  syntax::each_named_child(list, [&](TSNode d) {
    // A variadic `xs ...T` is another kind of node and is passed over: inside the function `xs` is
    // a slice, not a `T`.
    if (!is(d, "parameter_declaration")) return;
    std::optional<TSNode> t;
    syntax::SmallList<TSNode> names;
    syntax::each_child_with_field(d, [&](TSNode c, TSFieldId f) {
      if (f == 0) return;
      if (f == ids().type && !t) t = c;
      else if (f == ids().name) names.push_back(c);
    });
    // The names are bound after the pass, once the type is known, since in `a, b *T` they stand
    // before it. That gives two bindings to `T`. An unnamed parameter has no names and so binds
    // nothing.
    if (!t) return;
    auto type_name = read_type(w, *t);
    if (!type_name) return;
    for (TSNode name : names) bind(w, s, syntax::text(name, w.text), *type_name, how, line_of(name));
  });
}

// The parts of a function or method read below.
struct Signature {
  // A part the source doesn't have stays empty, such as the receiver of a plain function or the
  // body of an interface method.
  std::optional<TSNode> type_parameters, parameters, result, body, receiver, name;
};

Signature signature_of(TSNode n) {
  Signature out;
  const FieldIds& id = ids();
  first_under_fields(n, {{id.type_parameters, &out.type_parameters},
                         {id.parameters, &out.parameters},
                         {id.result, &out.result},
                         {id.body, &out.body},
                         {id.receiver, &out.receiver},
                         {id.name, &out.name}});
  return out;
}

// Two passes over each list: the walk records the types as uses, then bind_parameters ties the
// names to them. A bare result such as `*T` has no parameter declarations below it, so its second
// pass binds nothing.
void parameters(Walk& w, const Scope& s, const Signature& sig) {
  if (auto p = sig.parameters) {
    walk(w, s, *p, How::signature);
    bind_parameters(w, s, *p, How::signature);
  }
  if (auto r = sig.result) {
    walk(w, s, *r, How::signature);
    bind_parameters(w, s, *r, How::code);  // named results are locals
  }
}

// For callers that hold just the node, such as an interface's method elements.
void parameters(Walk& w, const Scope& s, TSNode n) { parameters(w, s, signature_of(n)); }

// Goes in source order, so the parameters are bound before the body adds its facts. The receiver
// list isn't walked, so a method records no use of its own type through it.
void signature(Walk& w, const Scope& s, const Signature& sig) {
  if (auto tp = sig.type_parameters) walk(w, s, *tp, How::signature);
  parameters(w, s, sig);
  if (auto b = sig.body) walk(w, s, *b, How::code);
}

// One entry per parameter, not per declaration: `a, b int, xs ...string` gives `int`, `int`,
// `...string`. The texts pass through type_text, so spacing and package qualifiers are gone from
// them.
std::vector<std::string> parameter_types(const Walk& w, TSNode list) {
  std::vector<std::string> out;
  for (TSNode d : syntax::named_children(list)) {
    auto t = syntax::field(d, ids().type);
    if (!t) continue;
    std::string text = type_text(syntax::text(*t, w.text));
    if (is(d, "variadic_parameter_declaration")) text = "..." + text;
    const std::size_t names = std::max<std::size_t>(1, field_child_count(d, ids().name));
    for (std::size_t i = 0; i < names; ++i) out.push_back(text);
  }
  return out;
}

// An empty list gives `()`, and `int` with `string` gives `(int,string)`.
std::string joined(const std::vector<std::string>& parts) {
  std::string out = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ',';
    out += parts[i];
  }
  return out + ")";
}

// Records a method's parameter count together with a text of its parameter and result types.
// `Get(a, b int) (T, error)` on `S` gives 2 and `(int,int)(T,error)`, while `Len() int` gives 0
// and `()int`.
void arity(Walk& w, TSNode n, std::string method, std::string of) {
  Arity a;
  a.of = std::move(of);
  a.method = std::move(method);
  std::vector<std::string> types;
  if (auto p = syntax::field(n, ids().parameters)) {
    // Counts by the same rule as parameter_types, skipping what has no type and taking an unnamed
    // parameter as one, so that the count agrees with the number of types in the text.
    for (TSNode d : syntax::named_children(*p)) {
      if (!syntax::field(d, ids().type)) continue;
      a.params += std::max<std::size_t>(1, field_child_count(d, ids().name));
    }
    types = parameter_types(w, *p);
  }
  std::string result;
  if (auto r = syntax::field(n, ids().result))
    result = is(*r, "parameter_list") ? joined(parameter_types(w, *r)) : type_text(syntax::text(*r, w.text));
  a.types = joined(types) + result;
  w.facts.arities.push_back(std::move(a));
}

// ---- the body walk

// The values a node hands on whole, in order: an identifier among them
// escapes. Read in place, without a list of them.
template <class F>
void each_value(const Walk& w, const Scope& s, TSNode n, F&& f) {
  const SV k = ts_node_type(n);
  // `return a, b` holds its values in an expression_list, which is opened so that `a` and `b` are
  // handed on one by one. A value standing alone is handed on as it is.
  auto list_or_self = [&](TSNode v) {
    if (is(v, "expression_list"))
      syntax::each_named_child(v, f);
    else
      f(v);
  };
  if (k == "argument_list") {
    syntax::each_named_child(n, f);
    return;
  }
  if (k == "literal_value") {
    // For `{k: v, w}` this hands on `v` and `w` but not the key. In a keyed element the value is
    // the last named child, and a literal_element around a value is opened to reach what it holds.
    syntax::each_named_child(n, [&](TSNode c) {
      if (is(c, "literal_element")) {
        if (auto e = first_named(c)) f(*e);
      } else if (is(c, "keyed_element")) {
        const std::uint32_t count = ts_node_named_child_count(c);
        if (count == 0) return;
        TSNode last = ts_node_named_child(c, count - 1);
        if (is(last, "literal_element")) {
          if (auto e = first_named(last)) f(*e);
        } else {
          f(last);
        }
      }
    });
    return;
  }
  if (k == "return_statement") {
    if (auto e = first_named(n)) list_or_self(*e);
    return;
  }
  if (k == "short_var_declaration" || k == "assignment_statement") {
    if (k == "assignment_statement" && s.receiver) {
      // Storing into the receiver's own fields is no escape.
      if (auto left = syntax::field(n, ids().left)) {
        auto own_field = [&](TSNode l) {
          if (!is(l, "selector_expression")) return false;
          auto op = syntax::field(l, ids().operand);
          return op && is(*op, "identifier") && syntax::text(*op, w.text) == *s.receiver;
        };
        // Each target must be a field directly on the receiver. With receiver `s`, `s.a, s.b = x,
        // y` hands on nothing, but `s.a, t.b = x, y` hands on both values, and so does a deeper
        // target such as `s.a.b`, whose operand is not a plain identifier.
        bool own = true;
        if (is(*left, "expression_list"))
          syntax::each_named_child(*left, [&](TSNode l) { own = own && own_field(l); });
        else
          own = own_field(*left);
        if (own) return;
      }
    }
    if (auto r = syntax::field(n, ids().right)) list_or_self(*r);
  }
}

// Records an identifier that is handed on whole as a Call with "*" in place of a member name:
// `f(conn)` gives `conn` with "*". Import aliases and the receiver are left out, and so is
// anything but a bare identifier, such as `f(c.x)`.
void escapes(Walk& w, const Scope& s, TSNode n) {
  auto escape = [&](TSNode v) {
    if (!is(v, "identifier") || import_alias(w, v)) return;
    const SV t = syntax::text(v, w.text);
    if (s.receiver && t == *s.receiver) return;
    w.facts.calls.push_back(Call{s.by, std::string(t), "*"});
  };
  each_value(w, s, n, escape);
}

// The named type an expression shows by its own form: `T{}`, `&T{}`, `new(T)` and `x.(T)` all give
// `T`, with or without parentheses around them. A call such as `NewT()` gives nothing, since its
// type isn't written there.
std::optional<std::string> value_type(const Walk& w, TSNode v) {
  while (is(v, "parenthesized_expression")) {
    auto f = first_named(v);
    if (!f) return std::nullopt;
    v = *f;
  }
  const SV k = ts_node_type(v);
  if (k == "call_expression") {
    auto fn = syntax::field(v, ids().function);
    if (!fn || !is(*fn, "identifier") || syntax::text(*fn, w.text) != "new") return std::nullopt;
    auto args = syntax::field(v, ids().arguments);
    if (!args) return std::nullopt;
    auto first = first_named(*args);
    return first ? read_type(w, *first) : std::nullopt;
  }
  if (k == "unary_expression") {
    auto op = syntax::field(v, ids().operator_);
    // Taking an address tells the type only when a literal stands behind it: `&T{}` gives `T`,
    // `&x` gives nothing.
    auto operand = syntax::field(v, ids().operand);
    if (!op || syntax::text(*op, w.text) != "&" || !operand || !is(*operand, "composite_literal"))
      return std::nullopt;
    auto t = syntax::field(*operand, ids().type);
    return t ? read_type(w, *t) : std::nullopt;
  }
  if (k == "composite_literal" || k == "type_assertion_expression") {
    auto t = syntax::field(v, ids().type);
    return t ? read_type(w, *t) : std::nullopt;
  }
  return std::nullopt;
}

// Serves two shapes: `var a, b = x, y`, with its name and value fields, and `a, b := x, y`, with
// its left and right ones.
void variable_bindings(Walk& w, const Scope& s, TSNode n) {
  const bool spec = is(n, "var_spec");
  std::vector<TSNode> names;
  if (spec) {
    names = syntax::field_children(n, ids().name);
  } else if (auto left = syntax::field(n, ids().left)) {
    for (TSNode c : syntax::named_children(*left))
      if (is(c, "identifier")) names.push_back(c);
  }
  std::vector<TSNode> values;
  if (auto v = syntax::field(n, spec ? ids().value : ids().right)) values = syntax::named_children(*v);
  // A written type wins over the values, which are then not looked at: `var r Reader = &File{}`
  // binds `r` to `Reader`. If the variable holds the type by value, as in `var m Mutex`, a
  // construct use is recorded as well.
  if (auto t = syntax::field(n, ids().type)) {
    if (auto type_name = read_type(w, *t))
      for (TSNode name : names) bind(w, s, syntax::text(name, w.text), *type_name, How::code, line_of(name));
    if (auto held = held_by_value(w, *t)) use_type(w, s, std::move(*held), How::construct, *t);
    return;
  }
  // A single value is matched with the first name alone, so `v, ok := x.(T)` binds `v` to `T` and
  // leaves `ok` unbound. Otherwise names and values pair up by position as far as the shorter list
  // goes, and with no values nothing is bound.
  const std::size_t pairs = values.size() == 1 ? std::min<std::size_t>(1, names.size())
                                               : std::min(names.size(), values.size());
  for (std::size_t i = 0; i < pairs; ++i)
    if (auto type_name = value_type(w, values[i]))
      bind(w, s, syntax::text(names[i], w.text), *type_name, How::code, line_of(names[i]));
}

// In `(*T)(x)` the type is parsed as an expression, a star before an identifier, so the walk meets
// no type node there. This finds the star inside the parentheses and records `T` as a use.
void conversion(Walk& w, const Scope& s, std::optional<TSNode> fn) {
  if (!fn || !is(*fn, "parenthesized_expression")) return;
  std::optional<TSNode> unary;
  for (TSNode c : syntax::named_children(*fn))
    if (is(c, "unary_expression")) {
      unary = c;
      break;
    }
  if (!unary) return;
  auto op = syntax::field(*unary, ids().operator_);
  auto operand = syntax::field(*unary, ids().operand);
  if (!op || syntax::text(*op, w.text) != "*" || !operand) return;
  if (is(*operand, "selector_expression")) {
    // A selector behind the star counts as a type only if its left side is an import alias, as in
    // `(*pkg.T)(x)`. `(*v.f)(x)` calls through a pointer kept in a field.
    auto inner = syntax::field(*operand, ids().operand);
    if (inner && import_alias(w, *inner))
      use_type(w, s, syntax::without_whitespace(syntax::text(*operand, w.text)), How::code, *operand);
  } else if (is(*operand, "identifier")) {
    use_type(w, s, std::string(syntax::text(*operand, w.text)), How::code, *operand);
  }
}

void keyed_fields(Walk& w, const Scope& s, TSNode literal) {
  auto t = syntax::field(literal, ids().type);
  auto body = syntax::field(literal, ids().body);
  // Keys are field names only when the literal's type has a name: `Point{X: 1}` reaches `X`, while
  // the keys of a `map[string]int{...}` are values and are left alone.
  if (!t || !body || !read_type(w, *t)) return;
  for (TSNode e : syntax::named_children(*body)) {
    if (!is(e, "keyed_element")) continue;
    auto key = syntax::field(e, ids().key);
    if (!key) continue;
    for (TSNode c : syntax::named_children(*key))
      if (is(c, "identifier")) {
        w.facts.reached.push_back(Reach{s.by, std::string(syntax::text(c, w.text))});
        break;
      }
  }
}

// Sorts a selector by what stands left of its dot. `pkg.F` is recorded against the import, `x.M`
// as a reach of `M` plus a call on `x`, and a chain such as `x.f.M` as a reach plus a call on the
// field `f`. Deeper selectors inside the operand get their own turn when the walk goes below this
// one.
void member_uses(Walk& w, const Scope& s, TSNode sel) {
  auto x = syntax::field(sel, ids().operand);
  auto f = syntax::field(sel, ids().field);
  if (!x) return;
  // An import's name is no object with members, so this returns before a reach or a call is
  // recorded.
  if (auto i = import_alias(w, *x)) {
    if (f) w.facts.through.push_back(Through{s.by, *i, std::string(syntax::text(*f, w.text)), line_of(sel)});
    return;
  }
  if (!f) return;
  const std::string m(syntax::text(*f, w.text));
  w.facts.reached.push_back(Reach{s.by, m});
  if (is(*x, "identifier")) {
    const SV on = syntax::text(*x, w.text);
    // A member taken directly from the receiver stays a reach alone.
    if (!(s.receiver && on == *s.receiver)) w.facts.calls.push_back(Call{s.by, std::string(on), m});
  } else if (is(*x, "selector_expression")) {
    // For a chain on an imported package, such as `pkg.V.M`, the reach of `M` stands but no call
    // is added.
    auto y = syntax::field(*x, ids().operand);
    if (!y || import_alias(w, *y)) return;
    auto g = syntax::field(*x, ids().field);
    // A field of the receiver is written plainly and any other with "~" before it: with receiver
    // `s`, `s.db.Query` gives `db`, while `x.db.Query` gives `~db`.
    const std::string gt = g ? std::string(syntax::text(*g, w.text)) : std::string();
    if (is(*y, "identifier") && s.receiver && syntax::text(*y, w.text) == *s.receiver)
      w.facts.calls.push_back(Call{s.by, gt, m});
    else
      w.facts.calls.push_back(Call{s.by, "~" + gt, m});
  }
}

// Climbs to the root in the worst case, which is why it is asked for type declarations only.
bool inside_block(TSNode n) {
  for (TSNode p = ts_node_parent(n); !ts_node_is_null(p); p = ts_node_parent(p))
    if (is(p, "block")) return true;
  return false;
}

// What the body walk does with a node, by its symbol: looked up once per
// node instead of comparing its kind text with each of these.
enum class Act : std::uint8_t {
  other, qualified_type, type_identifier, type_declaration, binding, func_literal, generic_type, pass,
  call, composite_literal, selector, assertion, text
};

// A node's act and whether its values can escape (see each_value), from
// one look-up of its symbol.
struct Kind {
  Act act = Act::other;
  bool hands_on = false;
};

struct Acts {
  std::vector<Kind> kinds;
  Kind of(TSNode n) const { return syntax::symbol_value(kinds, n, Kind{}); }
};

// Goes over all the symbol ids and compares names, because a tree-sitter grammar may give several
// ids the same name. Without a grammar the count is 0 and the table stays empty.
const Acts& acts() {
  static const Acts table = [] {
    const TSLanguage* g = syntax::grammar(syntax::Grammar::go);
    const std::uint32_t count = g ? ts_language_symbol_count(g) : 0;
    Acts t{std::vector<Kind>(count)};
    for (std::uint32_t id = 0; id < count; ++id) {
      const char* name = ts_language_symbol_name(g, static_cast<TSSymbol>(id));
      if (!name) continue;
      const SV k = name;
      Act& a = t.kinds[id].act;
      if (k == "qualified_type") a = Act::qualified_type;
      else if (k == "type_identifier") a = Act::type_identifier;
      else if (k == "type_declaration") a = Act::type_declaration;
      else if (k == "var_spec" || k == "short_var_declaration") a = Act::binding;
      else if (k == "func_literal") a = Act::func_literal;
      else if (k == "generic_type") a = Act::generic_type;
      else if (k == "pointer_type" || k == "parenthesized_type" || k == "argument_list") a = Act::pass;
      else if (k == "call_expression") a = Act::call;
      else if (k == "composite_literal") a = Act::composite_literal;
      else if (k == "selector_expression") a = Act::selector;
      else if (k == "type_assertion_expression" || k == "type_case") a = Act::assertion;
      else if (k == "interpreted_string_literal" || k == "raw_string_literal") a = Act::text;
      // These must stay the same kinds that each_value handles: one missing here is never handed
      // to escapes, and one missing there hands on nothing. The flag is apart from the act because
      // a node can have both: an argument_list passes `how` on and also hands on values.
      t.kinds[id].hands_on = k == "argument_list" || k == "literal_value" || k == "return_statement" ||
                             k == "short_var_declaration" || k == "assignment_statement";
    }
    return t;
  }();
  return table;
}

// Records what a node means and tells the walk how to go on. `under` is the field the node stands
// in, or 0 when the walk did not ask or the node is its start, and `how` is what the parent's
// Visit gave it.
Visit visit_body(Walk& w, const Scope& s, TSNode n, Kind kind, TSFieldId under, How how) {
  const Act a = kind.act;
  // A string's parts (its content and escapes) name nothing and hold no
  // code: not gone into.
  if (a == Act::text) return {};
  // Not gone into: below it stands a type_identifier, and visiting that would record a second use
  // under the bare name.
  if (a == Act::qualified_type) {
    use_type(w, s, qualified_name(w, n), how, n);
    return {};
  }
  if (a == Act::type_identifier) {
    // Under the name field the identifier is being declared, not used.
    if (under != ids().name) use_type(w, s, std::string(syntax::text(n, w.text)), how, n);
    return {};
  }
  if (a == Act::type_declaration) {
    // type_declaration walks the parts itself under the new type's own Scope, so this walk must
    // stay out or the facts would be recorded twice. The enclosing type parameters are passed
    // along because a local type may mention them.
    type_declaration(w, n, s.type_params, inside_block(n));
    return {};
  }
  // Ahead of the switch because kinds with different acts hand on values: argument lists, `:=` and
  // return statements among them.
  if (kind.hands_on) escapes(w, s, n);
  switch (a) {
    case Act::binding:
      variable_bindings(w, s, n);
      return {Visit::all, how};
    case Act::func_literal:
      // The parameters of a function literal are bound on behalf of the enclosing Scope, as its
      // locals. Their types are recorded when the walk goes on below.
      if (auto p = syntax::field(n, ids().parameters)) bind_parameters(w, s, *p, How::code);
      return {Visit::all, how};
    case Act::generic_type:
      // `List[Item]{}` makes a `List` but no `Item`, so construct goes to the type field alone and
      // the arguments become plain code.
      return how == How::construct ? Visit{Visit::field, How::construct, ids().type} : Visit{Visit::all, how};
    case Act::pass:
      // Wrappers keep `how` as it is. In `new(T)` construct passes through the argument list to
      // reach `T`.
      return {Visit::all, how};
    case Act::call: {
      const auto fn = syntax::field(n, ids().function);
      conversion(w, s, fn);
      // `new` makes a value of its argument's type, so the arguments field is visited as
      // construct.
      if (fn && is(*fn, "identifier") && syntax::text(*fn, w.text) == "new")
        return {Visit::field, How::construct, ids().arguments};
      return {Visit::all, how};
    }
    case Act::composite_literal:
      keyed_fields(w, s, n);
      return {Visit::field, How::construct, ids().type};
    case Act::selector:
      member_uses(w, s, n);
      return {Visit::all, how};
    case Act::assertion:
      // Code that asserts a value to a type wants that very type: it counts
      // as made here, like a value held by value.
      return {Visit::field, How::construct, ids().type};
    default:
      // Construct ends at any node without a case of its own: in `[]T{}` the literal makes a
      // slice, so `T` below it is plain code. The other values go on unchanged, so `T` in a field
      // of type `[]T` is still a field use.
      return {Visit::all, how == How::construct ? How::code : how};
  }
}

const syntax::KindSet& loose_specs() {
  static constexpr std::array<SV, 2> kSpecs = {"var_spec", "const_spec"};
  static const syntax::KindSet specs(syntax::grammar(syntax::Grammar::go), kSpecs);
  return specs;
}

// Used for trees with errors; in the others the walk of the declaration picks up the same names.
void spec_names(Walk& w, TSNode spec) {
  each_field_child(spec, ids().name, [&](TSNode name) {
    if (is(name, "identifier")) w.facts.loose_names.emplace_back(syntax::text(name, w.text));
  });
}

How how_under(const Visit& v, TSFieldId under) {
  // The test against 0 keeps a child under no field from matching a Visit whose field_id was left
  // at its default of 0.
  if (v.kind == Visit::field) return under != 0 && under == v.field_id ? v.how : How::code;
  return v.how;
}

// Pre-order over named nodes on a walker, one stack entry per level: no
// recursion, so nesting depth costs only heap. The stack entries go on the
// walk's own stack above those of any walk still open (a node's visit may
// start another walk).
void walk(Walk& w, const Scope& s, TSNode start, How how) {
  // Entered for the function facts while the walk is below it.
  const auto at_start = enter(w, start);
  const Acts& table = acts();
  const Visit first = visit_body(w, s, start, table.of(start), 0, how);
  // Returns before anything is pushed, so the shared stacks are still at the height the caller
  // left.
  if (first.kind == Visit::skip || ts_node_child_count(start) == 0) return;
  syntax::Walker c(start);
  std::vector<Visit>& stack = w.visits;
  // Everything from here up belongs to this walk. Entries below belong to walks still open further
  // out and must not be touched.
  const std::size_t base = stack.size();
  const std::size_t entered_base = w.entered.size();
  stack.push_back(first);
  bool descend = c.first_child();
  while (descend && stack.size() > base) {
    TSNode n = c.node();
    // Punctuation and keywords are unnamed nodes: they are neither visited nor gone into.
    if (ts_node_is_named(n)) {
      // For a node without a descent this ends with the iteration's block, before the walker moves
      // on to the next sibling. On a descent it is moved to w.entered and lasts until the walk
      // climbs back.
      auto entered = enter(w, n);
      const Kind a = table.of(n);
      const bool in_loose_spec = stack.back().loose_spec;
      // The field a node stands under matters only below a field visit, to
      // a type name and to a loose spec's names: asking the walker costs a
      // search of the field map.
      const TSFieldId under = stack.back().kind == Visit::field || a.act == Act::type_identifier || in_loose_spec
                                  ? c.field_id()
                                  : 0;
      if (in_loose_spec && under == ids().name && is(n, "identifier"))
        w.facts.loose_names.emplace_back(syntax::text(n, w.text));
      const How h = how_under(stack.back(), under);
      // This call may start another walk that pushes onto the same vector and moves its storage,
      // so no reference to a stack entry is kept across it: `h` and `under` are copies.
      Visit v = visit_body(w, s, n, a, under, h);
      // In a tree without errors a file-level declaration's outermost specs
      // stand right below it or in its list of specs.
      v.loose_spec = base == w.loose_at && stack.size() - base <= 2 && loose_specs().contains(n);
      // first_child comes last in the test because it moves the walker. Once it succeeds, both
      // stacks must grow by one entry.
      if (v.kind != Visit::skip && ts_node_child_count(n) > 0 && c.first_child()) {
        stack.push_back(v);
        w.entered.push_back(std::move(entered));
        continue;
      }
    }
    // Climbs until a level has another sibling, dropping one entry per level. With base 0 and the
    // walker on the last grandchild of the start, the size goes from 2 to 1 and the start's next
    // child is tried; if there is none it goes to 0 and both loops end.
    while (!c.next_sibling()) {
      c.parent();
      stack.pop_back();
      if (w.entered.size() > entered_base) w.entered.pop_back();
      // Back at the start node the walk is over; without this the loop would go on and pop entries
      // of the walk outside.
      if (stack.size() == base) break;
    }
  }
  // Changes something when first_child found nothing at the start: the loop never ran and `first`
  // is still on the stack.
  stack.resize(base);
  // Left innermost first.
  while (w.entered.size() > entered_base) w.entered.pop_back();
}

// ---- type declarations

void interface_elements(Walk& w, const Scope& s, TSNode iface, TypeFact& t) {
  // Methods become abstract members with an arity, and their parameter lists are read like those
  // of a function. The other elements are embedded types or constraints, and these are walked for
  // their uses.
  for (TSNode e : syntax::named_children(iface)) {
    if (is(e, "method_elem")) {
      auto nm = syntax::field(e, ids().name);
      const std::string name = nm ? std::string(syntax::text(*nm, w.text)) : std::string();
      t.members.push_back(member(name, MemberKind::method, line_of(e), true));
      arity(w, e, name, t.name);
      parameters(w, s, e);
      continue;
    }
    // An element that is one named type, such as `io.Reader`, is an embedded interface and becomes
    // a super. A union such as `A | B` has two named children and gives none.
    if (ts_node_named_child_count(e) == 1)
      if (auto name = read_type(w, ts_node_named_child(e, 0)))
        t.supers.push_back(Super{*name, line_of(e), false});
    walk(w, s, e, How::code);
  }
}

void struct_fields(Walk& w, const Scope& s, TSNode st, TypeFact& t) {
  static constexpr std::array<SV, 1> kList = {"field_declaration_list"};
  auto list = syntax::first_named_child_of_kinds(st, kList);
  if (!list) return;
  for (TSNode d : syntax::named_children(*list)) {
    if (!is(d, "field_declaration")) continue;
    auto ft = syntax::field(d, ids().type);
    if (!ft) continue;
    // Records the types written in the field. For a type held by value, the step below adds a
    // construct use to it: `mu Mutex` gives both, `mu *Mutex` the field use alone.
    walk(w, s, *ft, How::field);
    // An embedded *T has its star beside the type, not in it.
    bool pointer = false;
    for (std::uint32_t i = 0; i < ts_node_child_count(d) && !pointer; ++i)
      pointer = is(ts_node_child(d, i), "*");
    if (auto held = pointer ? std::nullopt : held_by_value(w, *ft))
      use_type(w, s, std::move(*held), How::construct, *ft);
    const auto type_name = read_type(w, *ft);
    const auto names = syntax::field_children(d, ids().name);
    // `a, b T` gives two members and two bindings.
    for (TSNode name : names) {
      const SV text = syntax::text(name, w.text);
      t.members.push_back(member(std::string(text), MemberKind::field, line_of(name), false));
      if (type_name) bind(w, s, text, *type_name, How::field, line_of(name));
    }
    // No names means an embedded type: Go names such a field after the type without its package.
    // `*pkg.Base` becomes the member `Base`, bound to `pkg.Base`, with `pkg.Base` as a super.
    if (names.empty() && type_name) {
      const auto dot = type_name->rfind('.');
      const std::string short_name = dot == std::string::npos ? *type_name : type_name->substr(dot + 1);
      t.members.push_back(member(short_name, MemberKind::field, line_of(d), false));
      bind(w, s, short_name, *type_name, How::field, line_of(d));
      t.supers.push_back(Super{*type_name, line_of(d), false});
    }
  }
}

// Turns each spec of a type declaration into a TypeFact. `inherited` holds the type parameters of
// an enclosing function and `private_` is set for a type declared inside a block; at file level
// they are empty and false.
void type_declaration(Walk& w, TSNode decl, const std::vector<std::string>& inherited, bool private_) {
  bool grouped = false;
  const std::uint32_t count = ts_node_child_count(decl);
  // Only the parenthesized form has a "(" right below the declaration. There each type's span is
  // its own spec; otherwise it is the whole declaration, the keyword `type` included.
  for (std::uint32_t i = 0; i < count; ++i)
    if (is(ts_node_child(decl, i), "(")) grouped = true;
  for (TSNode spec : syntax::named_children(decl)) {
    if (!is(spec, "type_spec") && !is(spec, "type_alias")) continue;
    std::optional<TSNode> nm, ty, tp;
    first_under_fields(spec, {{ids().name, &nm}, {ids().type, &ty}, {ids().type_parameters, &tp}});
    if (!nm || !ty) continue;
    const SV name = syntax::text(*nm, w.text);
    if (name.empty()) continue;
    Scope s;
    s.type_params = inherited;
    for (auto& p : type_parameters(w, tp)) s.type_params.push_back(std::move(p));
    // From here on facts are recorded on behalf of this type, not of the function it may stand in.
    s.by = SharedText(std::string(name));
    if (tp) walk(w, s, *tp, How::code);
    // Only a spec holding an error can hold an error node.
    if (ts_node_has_error(spec))
      for (TSNode c : syntax::named_children(spec))
        if (is(c, "ERROR")) walk(w, s, c, How::code);

    TypeFact t;
    // Set before the body is read, because interface_elements passes t.name on to the arities.
    t.name = std::string(name);
    t.scope = w.package;
    // A type local to a block can't be named from outside it, whatever the case of its first
    // letter.
    t.visibility = private_ ? Visibility::private_ : visibility_of(name);
    t.span = syntax::span(grouped ? spec : decl);
    if (is(spec, "type_alias")) {
      walk(w, s, *ty, How::code);
      t.kind = TypeKind::class_;
      t.word = Word::of_static("alias");
    } else if (is(*ty, "interface_type")) {
      interface_elements(w, s, *ty, t);
      t.kind = TypeKind::interface;
      t.word = Word::of_static("interface");
      t.abstract_ = true;
    } else if (is(*ty, "struct_type")) {
      struct_fields(w, s, *ty, t);
      t.kind = TypeKind::struct_;
      t.word = Word::of_static("struct");
    } else {
      // `type Handler func(w W)` records `W` as a signature use, while the element of `type IDs
      // []ID` counts as a field use.
      walk(w, s, *ty, is(*ty, "function_type") ? How::signature : How::field);
      t.kind = TypeKind::class_;
      t.word = Word::of_static("type");
    }
    w.facts.types.push_back(std::move(t));
  }
}

// ---- file level

void read_imports(Walk& w, TSNode decl) {
  // Takes both forms: `import "fmt"` has its spec right below the declaration, `import ( ... )`
  // has them one level down in a list.
  std::vector<TSNode> specs;
  for (TSNode c : syntax::named_children(decl))
    if (is(c, "import_spec")) specs.push_back(c);
  for (TSNode c : syntax::named_children(decl))
    if (is(c, "import_spec_list"))
      for (TSNode s : syntax::named_children(c))
        if (is(s, "import_spec")) specs.push_back(s);
  for (TSNode spec : specs) {
    auto p = syntax::field(spec, ids().path);
    if (!p) continue;
    // The node's text still has its quotes, double or backquote, and they are taken off both ends.
    // A path that is then empty is skipped.
    SV path = syntax::text(*p, w.text);
    while (!path.empty() && (path.front() == '"' || path.front() == '`')) path.remove_prefix(1);
    while (!path.empty() && (path.back() == '"' || path.back() == '`')) path.remove_suffix(1);
    if (path.empty()) continue;
    Import imp;
    imp.spec = std::string(path);
    imp.line = line_of(spec);
    auto name = syntax::field(spec, ids().name);
    // A dot import brings the package's names in unqualified; any other
    // import only under the package's name.
    if (name && is(*name, "dot")) imp.names.push_back(Named{"*", "*"});
    w.facts.imports.push_back(std::move(imp));
    // Read after the push, so it is the index of the import just added.
    const std::size_t index = w.facts.imports.size() - 1;
    // Without a written name the alias is worked out from the path. Blank and dot imports get no
    // alias, because no selector can start with them.
    if (!name)
      w.aliases.emplace_back(package_name(path), index);
    else if (is(*name, "package_identifier"))
      w.aliases.emplace_back(std::string(syntax::text(*name, w.text)), index);
  }
}

void loose_names(Walk& w, TSNode decl) {
  // A function declaration has a name field of its own; a var or const declaration keeps its names
  // in the specs below it.
  if (auto name = syntax::field(decl, ids().name)) {
    w.facts.loose_names.emplace_back(syntax::text(*name, w.text));
    return;
  }
  // The outermost specs, found by symbol: comparing kind texts at every
  // node of a long table of values cost more than the walk.
  std::vector<TSNode> found;
  syntax::walk(decl, found, [](std::vector<TSNode>& out, TSNode n) {
    // Answering false keeps the walk out of a spec it has taken, so in `var f = func() { var x int
    // }` the name `f` is found and the local `x` is not.
    if (!loose_specs().contains(n)) return true;
    out.push_back(n);
    return false;
  });
  for (TSNode spec : found) spec_names(w, spec);
}

// Reads the receiver first, since the type's name, its type parameters and the receiver's name
// must be in the Scope before the signature and body are walked.
void read_method(Walk& w, TSNode m) {
  static constexpr std::array<SV, 1> kParam = {"parameter_declaration"};
  Scope s;
  std::optional<std::string> type_name;
  const Signature sig = signature_of(m);
  if (auto r = sig.receiver) {
    if (auto recv = syntax::first_named_child_of_kinds(*r, kParam)) {
      if (auto t = syntax::field(*recv, ids().type)) {
        type_name = read_type(w, *t);
        // Takes off parentheses and the star to reach the generic type. In `func (l *List[T])
        // Push(v T)` the receiver's `T` is a type parameter, and collecting it here keeps `v T`
        // from counting as a use of a type named `T`.
        TSNode n = *t;
        while ((is(n, "parenthesized_type") || is(n, "pointer_type")) && ts_node_named_child_count(n) > 0)
          n = ts_node_named_child(n, 0);
        if (auto args = syntax::field(n, ids().type_arguments)) {
          static constexpr std::array<SV, 1> kIds = {"type_identifier"};
          std::vector<TSNode> ids;
          syntax::CollectKinds ctx{kIds, ids, {}, *args};
          syntax::walk(*args, ctx, syntax::collect_kinds);
          for (TSNode id : ids) s.type_params.emplace_back(syntax::text(id, w.text));
        }
      }
      if (auto nm = syntax::field(*recv, ids().name)) s.receiver = std::string(syntax::text(*nm, w.text));
    }
  }
  auto name = sig.name;
  if (type_name && name) {
    const std::string method(syntax::text(*name, w.text));
    // Go lets a method stand in another file than its type, so the method is recorded as an
    // addition to a type named by text, not put into a TypeFact.
    Addition a;
    a.to = *type_name;
    a.members.push_back(member(method, MemberKind::method, line_of(*name), false));
    a.span = syntax::span(m);
    w.facts.additions.push_back(std::move(a));
    arity(w, m, method, *type_name);
  }
  // Everything in the body is recorded on behalf of the receiver's type. If that type couldn't be
  // read, the body is still walked, with `by` left at its default.
  if (type_name) s.by = SharedText(*type_name);
  signature(w, s, sig);
}

}  // namespace

// Works out the name a package is likely used by from its import path: `x/yaml.v3` gives `yaml`,
// `x/redis/v9` gives `redis` and `x/go-redis` also gives `redis`.
std::string package_name(std::string_view path) {
  const auto slash = path.rfind('/');
  SV last = slash == SV::npos ? path : path.substr(slash + 1);
  // A last part of `v` and digits is a major version, so the part before it is taken. `v` alone is
  // no version, and a path that is nothing but `v2` is kept.
  const bool version = last.size() > 1 && last[0] == 'v' &&
                       std::all_of(last.begin() + 1, last.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (version && slash != SV::npos) {
    const SV before = path.substr(0, slash);
    const auto prev = before.rfind('/');
    last = prev == SV::npos ? before : before.substr(prev + 1);
  }
  last = last.substr(0, last.find('.'));
  // Has to come before the cut at the last dash, which would turn `yaml-go` into `go`.
  if (last.size() > 2 && last.ends_with("-go")) last.remove_suffix(3);
  const auto dash = last.rfind('-');
  if (dash != SV::npos) last = last.substr(dash + 1);
  return std::string(last);
}

// Brings a written type to one plain form, so that the same type reads alike wherever it is
// written: `map[string]*pkg.Item` and `map[string]*Item` both give the latter.
std::string type_text(std::string_view written) {
  std::string s = syntax::without_whitespace(written);
  // Whitespace is gone by now, so `interface {}` matches too. 11 is the length of `interface{}`,
  // and the search goes on 3 further, just past the `any` put in.
  for (std::size_t at = s.find("interface{}"); at != std::string::npos; at = s.find("interface{}", at + 3))
    s.replace(at, 11, "any");
  std::string out;
  std::string word;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t from = i;
    const char32_t c = unicode::next_scalar(s, i);
    if (c == U'_' || unicode::is_alphabetic(c) || unicode::is_numeric(c)) {
      word.append(s, from, i - from);
      continue;
    }
    // `word` holds the identifier read so far. If it starts in lower case when a dot comes, it is
    // a package's name, and both it and the dot are dropped. The dots of `...T` come with no word
    // before them and are kept.
    if (c == U'.' && !word.empty()) {
      std::size_t j = 0;
      const char32_t head = unicode::next_scalar(word, j);
      if ((head >= U'a' && head <= U'z') || (head >= 0x80 && u_islower(static_cast<UChar32>(head)))) {
        word.clear();  // a package qualifier
        continue;
      }
    }
    // Any other character ends the word, which must go out before the character itself.
    out += word;
    word.clear();
    out.append(s, from, i - from);
  }
  return out + word;
}

bool is_test(std::string_view path) {
  if (path.size() > 7 && path.ends_with("_test.go")) return true;
  std::size_t from = 0;
  for (;;) {
    const auto slash = path.find('/', from);
    // Compares whole path segments: `a/testdata/x.go` matches, `a/mytestdata/x.go` does not.
    if (path.substr(from, slash == SV::npos ? SV::npos : slash - from) == "testdata") return true;
    if (slash == SV::npos) return false;
    from = slash + 1;
  }
}

Facts read(std::string_view, std::string_view text) {
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::go), text);
  // If no tree comes back, the result is an empty Facts.
  if (!tree) return {};
  const TSNode root = ts_tree_root_node(tree.get());
  Walk w;
  w.text = text;
  // A file every build leaves out (a generator run by hand) is no code of
  // its folder's package: it keeps its own types and imports, and the code
  // model measures only its functions.
  w.facts.apart = readers::golang::build_ignored(text);
  static constexpr std::array<SV, 1> kPkg = {"package_identifier"};
  const auto top = syntax::named_children(root);
  // Package and imports go first: the second loop needs w.package for each type's scope and the
  // aliases for each selector.
  for (TSNode n : top) {
    if (is(n, "package_clause")) {
      // Also the file's package, so that a package of functions only is
      // found by its name.
      if (auto id = syntax::first_named_child_of_kinds(n, kPkg)) w.facts.package = w.package = std::string(syntax::text(*id, text));
    } else if (is(n, "import_declaration")) {
      read_imports(w, n);
    }
  }
  // File-level declarations outside any type are recorded with this empty Scope.
  const Scope empty;
  // A tree without errors has its function facts gathered by the walks
  // below: they go into every part that may hold a function or a decision.
  std::optional<functions::Fold> fold;
  // w.fold points into the optional, which is declared out here so that it outlives the walks that
  // use it.
  if (!ts_node_has_error(root)) w.fold = &fold.emplace(ts_node_language(root), text, functions::go_spec());
  for (TSNode n : top) {
    const SV k = ts_node_type(n);
    if (k == "package_clause" || k == "import_declaration") continue;
    if (k == "type_declaration") {
      type_declaration(w, n, {}, false);
    } else if (k == "function_declaration") {
      w.facts.loose = true;
      loose_names(w, n);
      const Signature sig = signature_of(n);
      Scope s;
      s.type_params = type_parameters(w, sig.type_parameters);
      // The walks enter the parts they start from and what is below them, not the declaration
      // itself, so it is entered here and stays so until the branch ends.
      const auto entered = enter(w, n);
      signature(w, s, sig);
    } else if (k == "method_declaration") {
      const auto entered = enter(w, n);
      read_method(w, n);
    } else if (k == "var_declaration" || k == "const_declaration") {
      w.facts.loose = true;
      if (w.fold) {
        // Its loose names are read on the walk, where a walk of their own
        // went over every spec of a long table a second time.
        w.loose_at = w.visits.size();
        walk(w, empty, n, How::code);
        // Taken back at once: later file-level walks start at the same stack height and would
        // otherwise take the specs near their start for loose ones.
        w.loose_at = static_cast<std::size_t>(-1);
      } else {
        loose_names(w, n);
        walk(w, empty, n, How::code);
      }
    } else {
      // Whatever else the parser leaves at the top level is walked as plain code.
      walk(w, empty, n, How::code);
    }
  }
  // Comes after the walks, because finish hands over what they gathered. A tree with errors had no
  // fold, so its function facts are read by a separate pass over the root.
  w.facts.functions = fold ? fold->finish() : functions::read(root, text, functions::go_spec());
  // A member of a local isn't moved on return by itself, so without std::move the whole record
  // would be copied.
  return std::move(w.facts);
}

}  // namespace cv::arch::golang
