/*
 * Turns the text of one Kotlin file into a Facts record of types, members, uses, calls, bindings
 * and imports. The text is parsed with recovery into one or more trees; import aliases are read
 * from all of them first, because type names are expanded through them during the main walk. That
 * walk goes from top-level nodes into declarations, and from there into a recursive expression
 * walker that appends to the facts. A shared Walk carries the open scopes, the pending blanked
 * annotations, and the references and aliases found on the way. Those last two are resolved after
 * the walk, when the imports and calls are complete.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cv/arch/java/java.h"
#include "cv/arch/kotlin/kotlin.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/unicode.h"

namespace cv::arch::kotlin {
namespace {

using SV = std::string_view;
using Names = std::vector<std::string>;

// The expression walker walks depths 0 to this many below its start.
constexpr unsigned kMaxDepth = 500;
// Nested type declarations become types up to this many levels.
constexpr std::size_t kMaxTypeNesting = 40;

// The node kinds the walkers tell apart, looked up once per grammar symbol.
enum class K : std::uint8_t {
  other,
  annotated_expression,
  annotated_lambda,
  annotation,
  anonymous_function,
  assignment,
  block_comment,
  call_expression,
  callable_reference,
  catch_block,
  class_body,
  class_declaration,
  class_parameters,
  companion_object,
  constructor_invocation,
  delegation_specifiers,
  enum_class_body,
  enum_entry,
  error,
  explicit_delegation,
  file_annotation,
  function_body,
  function_declaration,
  function_type,
  function_type_parameters,
  function_value_parameters,
  getter,
  identifier,
  import,
  infix_expression,
  lambda_literal,
  line_comment,
  modifiers,
  multi_variable_declaration,
  navigation_expression,
  non_nullable_type,
  nullable_type,
  object_declaration,
  package_header,
  parameter,
  parenthesized_type,
  primary_constructor,
  property_declaration,
  property_delegate,
  qualified_identifier,
  secondary_constructor,
  this_expression,
  type_alias,
  type_constraints,
  type_parameters,
  unary_expression,
  user_type,
  variable_declaration,
  // Top-level kinds walked as expressions without making the file loose.
  quiet_top,
};

const std::vector<K>& kind_table() {
  // A function-local static, so the grammar's symbols are matched against these names once, on the
  // first call, and later calls index the finished table. A shebang is mapped to line_comment so
  // that the walkers skip it.
  static const std::vector<K> table = [] {
    static const std::pair<SV, K> names[] = {
        {"annotated_expression", K::annotated_expression},
        {"annotated_lambda", K::annotated_lambda},
        {"annotation", K::annotation},
        {"anonymous_function", K::anonymous_function},
        {"assignment", K::assignment},
        {"block_comment", K::block_comment},
        {"call_expression", K::call_expression},
        {"callable_reference", K::callable_reference},
        {"catch_block", K::catch_block},
        {"class_body", K::class_body},
        {"class_declaration", K::class_declaration},
        {"class_parameters", K::class_parameters},
        {"companion_object", K::companion_object},
        {"constructor_invocation", K::constructor_invocation},
        {"delegation_specifiers", K::delegation_specifiers},
        {"enum_class_body", K::enum_class_body},
        {"enum_entry", K::enum_entry},
        {"ERROR", K::error},
        {"explicit_delegation", K::explicit_delegation},
        {"file_annotation", K::file_annotation},
        {"function_body", K::function_body},
        {"function_declaration", K::function_declaration},
        {"function_type", K::function_type},
        {"function_type_parameters", K::function_type_parameters},
        {"function_value_parameters", K::function_value_parameters},
        {"getter", K::getter},
        {"identifier", K::identifier},
        {"import", K::import},
        {"infix_expression", K::infix_expression},
        {"lambda_literal", K::lambda_literal},
        {"line_comment", K::line_comment},
        {"modifiers", K::modifiers},
        {"multi_variable_declaration", K::multi_variable_declaration},
        {"navigation_expression", K::navigation_expression},
        {"non_nullable_type", K::non_nullable_type},
        {"nullable_type", K::nullable_type},
        {"object_declaration", K::object_declaration},
        {"package_header", K::package_header},
        {"parameter", K::parameter},
        {"parenthesized_type", K::parenthesized_type},
        {"primary_constructor", K::primary_constructor},
        {"property_declaration", K::property_declaration},
        {"property_delegate", K::property_delegate},
        {"qualified_identifier", K::qualified_identifier},
        {"secondary_constructor", K::secondary_constructor},
        {"this_expression", K::this_expression},
        {"type_alias", K::type_alias},
        {"type_constraints", K::type_constraints},
        {"type_parameters", K::type_parameters},
        {"unary_expression", K::unary_expression},
        {"user_type", K::user_type},
        {"variable_declaration", K::variable_declaration},
        {"shebang", K::line_comment},
        {"lambda_parameters", K::quiet_top},
    };
    return syntax::symbol_table<K>(syntax::grammar(syntax::Grammar::kotlin), names, K::other,
                                   syntax::KindSet::Symbols::named);
  }();
  return table;
}

K kind(TSNode n) {
  const auto& t = kind_table();
  const TSSymbol s = ts_node_symbol(n);
  // Tree-sitter gives error nodes the largest symbol value, which lies outside the table, so it is
  // tested before the bounds check would turn it into K::other.
  if (s == static_cast<TSSymbol>(-1)) return K::error;
  return s < t.size() ? t[s] : K::other;
}

bool is_type_node(K k) {
  return k == K::user_type || k == K::nullable_type || k == K::function_type || k == K::non_nullable_type ||
         k == K::parenthesized_type;
}

// Names declared inside one function, property or secondary constructor. The number is the start
// byte of that declaration, and a local is written as name@number, so the x of a function starting
// at byte 120 becomes x@120 and stays apart from a field x or from the x of another function.
struct Scope {
  std::uint64_t number = 0;
  Names names;
};

// A name used in code that may reach the file through an import.
struct Reference {
  std::string name;
  SharedText by;
  std::uint64_t line = 0;
  // Set when the name is the callee of a call. link_through follows such names through wildcard
  // imports whatever their spelling, while plain names must look like constants.
  bool call = false;
};

// Who the recorded facts belong to, and which type parameters are visible there. The default
// Owner, used for loose top-level code, has no name; names in type_params are not recorded as type
// uses.
struct Owner {
  SharedText by;
  Names type_params;
};

// State of one file's walk. It refers to the masked ranges and the facts and does not own them, so
// both must outlive it. Node offsets index text, the recovered text, but are also applied to
// source, the original, when annotations are read and line breaks counted; the two must therefore
// agree byte for byte in position.
struct Walk {
  std::string package;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& masked;
  std::vector<Scope> scopes;
  // Calls made on `field` are also made on `local` (the alias's target).
  std::vector<java::FieldAlias> aliases;
  std::vector<Reference> references;
  SV text;
  SV source;
  Facts& facts;
  // Import alias to full dotted name. The transparent comparator lets qualify look up a
  // string_view without building a string.
  std::map<std::string, std::string, std::less<>> alias_map;
  // Blanked annotations by where the code after them starts: one on an
  // expression ("@Magic(Limits::class) 10") is a use of its owner there.
  std::unordered_multimap<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> annotated_at;
};

// Tree-sitter rows start at 0, recorded lines at 1.
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
SV text_of(const Walk& w, TSNode n) { return syntax::text(n, w.text); }
bool contains(const Names& v, SV s) { return std::find(v.begin(), v.end(), s) != v.end(); }

SV trim_ticks(SV s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}
SV name_of(const Walk& w, TSNode n) { return trim_ticks(text_of(w, n)); }

template <class F>
void each_child(Walk&, TSNode n, F&& f) {
  syntax::each_named_child(n, std::forward<F>(f));
}

// Looks at direct children and returns the first of that kind; deeper nodes are not searched.
std::optional<TSNode> first_of(Walk& w, TSNode n, K k) {
  std::optional<TSNode> out;
  each_child(w, n, [&](TSNode c) {
    if (!out && kind(c) == k) out = c;
  });
  return out;
}

// Function types and parenthesized types are passed over, so a parameter of type (Int) -> Unit
// yields no type and gets no binding.
std::optional<TSNode> first_type(Walk& w, TSNode n) {
  std::optional<TSNode> out;
  each_child(w, n, [&](TSNode c) {
    if (!out && (kind(c) == K::user_type || kind(c) == K::nullable_type)) out = c;
  });
  return out;
}

std::optional<TSNode> field(TSNode n, const char* f) { return syntax::field(n, f); }

// Whether one of the node's unnamed children (tokens) is `token`.
bool has_token(TSNode n, SV token) {
  const std::uint32_t count = ts_node_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(n, i);
    if (!ts_node_is_named(c) && SV(ts_node_type(c)) == token) return true;
  }
  return false;
}

std::string joined(const Names& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string join_scope(SV a, SV b) {
  if (b.empty()) return std::string(a);
  if (a.empty()) return std::string(b);
  return std::string(a) + "." + std::string(b);
}

// "a . `b`.c" as "a.b.c".
std::string dotted_name(const Walk& w, TSNode n) {
  const SV t = text_of(w, n);
  std::string out;
  for (std::size_t from = 0;;) {
    const auto dot = t.find('.', from);
    if (from > 0) out += '.';
    out += trim_ticks(unicode::trim(t.substr(from, dot == SV::npos ? SV::npos : dot - from)));
    if (dot == SV::npos) return out;
    from = dot + 1;
  }
}

// ---- names ------------------------------------------------------------------

bool is_type_like(SV t) {
  if (t.empty()) return false;
  std::size_t i = 0;
  const char32_t first = unicode::next_scalar(t, i);
  if (!((first >= 'A' && first <= 'Z') || (first >= 0x80 && unicode::is_uppercase(first)))) return false;
  // A single capital such as T has no later letter to judge by and counts as a type.
  if (i == t.size()) return true;
  while (i < t.size()) {
    const char32_t c = unicode::next_scalar(t, i);
    if ((c >= 'a' && c <= 'z') || (c >= 0x80 && unicode::is_lowercase(c))) return true;
  }
  return false;
}

// Expands the first segment when it is an import alias. With import x.y.Bar as B, B.Inner becomes
// x.y.Bar.Inner; a name whose first segment is no alias comes back unchanged.
std::string qualify(const Walk& w, SV name) {
  const auto dot = name.find('.');
  const auto it = w.alias_map.find(name.substr(0, dot));
  if (it == w.alias_map.end()) return std::string(name);
  return dot == SV::npos ? it->second : it->second + std::string(name.substr(dot));
}

std::string scoped_name(const Walk& w, SV text) {
  const SV t = trim_ticks(text);
  // Innermost scope first, so a local hides an outer one of the same name. A name found in no
  // scope stays bare, which is the form fields are recorded in.
  for (auto it = w.scopes.rbegin(); it != w.scopes.rend(); ++it)
    if (contains(it->names, t)) return std::string(t) + "@" + std::to_string(it->number);
  return std::string(t);
}

// Joins the identifiers directly under the type and leaves out type arguments: Map.Entry<A, B>?
// gives Map.Entry. A nullable type is unwrapped first; if it holds no user_type, the result is
// empty, and is_builtin_type then makes the recorders drop it.
std::string type_name(Walk& w, TSNode n) {
  if (kind(n) == K::nullable_type) n = first_of(w, n, K::user_type).value_or(n);
  std::string out;
  bool first = true;
  each_child(w, n, [&](TSNode c) {
    if (kind(c) != K::identifier) return;
    if (!first) out += '.';
    out += name_of(w, c);
    first = false;
  });
  return qualify(w, out);
}

// The names of a pure chain a.b.c; none when it holds anything else.
std::optional<Names> navigation_segments(const Walk& w, TSNode n) {
  // The outermost node holds the last name, so names are gathered right to left and reversed at
  // the end: a.b.c is collected as c, b, a.
  Names out;
  for (;;) {
    const K k = kind(n);
    if (k == K::identifier) {
      out.emplace_back(name_of(w, n));
      std::reverse(out.begin(), out.end());
      return out;
    }
    if (k != K::navigation_expression || ts_node_named_child_count(n) != 2) return std::nullopt;
    out.emplace_back(name_of(w, ts_node_named_child(n, 1)));
    n = ts_node_named_child(n, 0);
  }
}

std::optional<std::string> receiver_name(const Walk& w, TSNode n) {
  for (;;) {
    const K k = kind(n);
    if (k == K::identifier) {
      const SV t = text_of(w, n);
      // A type is not a receiver here; visit_navigation and visit_expression record it as a use
      // instead.
      if (is_type_like(t)) return std::nullopt;
      return scoped_name(w, t);
    }
    // Looks through one-operand operators, so x!! has the receiver x.
    if (k == K::unary_expression && ts_node_named_child_count(n) == 1) {
      n = ts_node_named_child(n, 0);
      continue;
    }
    // For this.x the name is returned without a scope lookup, because it means the field even
    // where a local x is in scope.
    if (k == K::navigation_expression && ts_node_named_child_count(n) == 2 &&
        kind(ts_node_named_child(n, 0)) == K::this_expression)
      return std::string(name_of(w, ts_node_named_child(n, 1)));
    return std::nullopt;
  }
}

// Works on a copy, so the parameters of the node are visible in its own parts and not to its
// siblings. Those of the enclosing owner stay in the list.
Owner with_type_parameters(Walk& w, const Owner& owner, TSNode node) {
  Owner out = owner;
  if (auto tp = first_of(w, node, K::type_parameters)) {
    each_child(w, *tp, [&](TSNode p) {
      if (auto id = first_of(w, p, K::identifier)) out.type_params.emplace_back(text_of(w, *id));
    });
  }
  return out;
}

// ---- recorders --------------------------------------------------------------

void record_use(Walk& w, std::string name, const Owner& owner, std::uint64_t line, How how) {
  // Builtins, visible type parameters and empty names end here, so callers can pass on whatever
  // type_name or qualify returned.
  if (is_builtin_type(name, owner.type_params)) return;
  w.facts.uses.push_back(Use{std::move(name), owner.by, line, how});
}
void record_call(Walk& w, const Owner& owner, SV on, SV member) {
  w.facts.calls.push_back(Call{owner.by, std::string(trim_ticks(on)), std::string(trim_ticks(member))});
}
void record_reach(Walk& w, SV member, const Owner& owner) {
  // The class in Foo::class is a keyword, not a member of Foo.
  if (member == "class") return;
  w.facts.reached.push_back(Reach{owner.by, std::string(trim_ticks(member))});
}

void declare_binding(Walk& w, const Owner& owner, TSNode node, const std::optional<std::string>& type, How how) {
  auto id = first_of(w, node, K::identifier);
  if (!id) return;
  std::string name(name_of(w, *id));
  // Fields keep their bare name even inside a scope. Other names join the innermost scope and take
  // its number; with no scope open, as for primary constructor parameters, they stay bare too.
  if (!w.scopes.empty() && how != How::field) {
    // Entered before the type is looked at: a local of unknown or builtin type gets no Binding but
    // must still hide a field of the same name from scoped_name.
    w.scopes.back().names.push_back(name);
    name += "@" + std::to_string(w.scopes.back().number);
  }
  if (type && !is_builtin_type(*type, owner.type_params))
    w.facts.bindings.push_back(Binding{owner.by, std::move(name), *type, how, line_of(node)});
}

// Pairs a field with the plain name assigned to it. In a function whose scope is 40 and has a
// parameter repo, this.repo = repo pairs the field repo with repo@40. Names holding an @ are
// locals and are refused, as is a value that is more than a single name.
void record_alias(Walk& w, const Owner& owner, const std::string& name, TSNode value) {
  if (name.find('@') != std::string::npos || kind(value) != K::identifier) return;
  // The grammar reads the literal null as a name.
  if (text_of(w, value) == "null") return;
  std::string target = scoped_name(w, text_of(w, value));
  // A name assigned to itself would add an alias that leads nowhere.
  if (target != name) w.aliases.push_back({std::move(target), owner.by, name});
}

// ---- the expression walker ----------------------------------------------------

void visit_expression(Walk& w, TSNode node, const Owner& owner, How how, unsigned depth, K parent = K::other);
void record_annotation(Walk& w, std::uint32_t from, std::uint32_t to, const Owner& owner, std::uint64_t line);

// Passes the role down to the children unchanged, except under a constructor invocation, and makes
// the node's kind known to them as their parent.
void visit_children(Walk& w, TSNode node, const Owner& owner, How how, unsigned depth) {
  const K k = kind(node);
  Owner own;
  const Owner* o = &owner;
  // Generic declarations met inside expressions bring their own type parameters. Without adding
  // them here, a T in a local generic function would be recorded as the use of a type T.
  if (k == K::type_alias || k == K::class_declaration || k == K::anonymous_function ||
      k == K::function_declaration || k == K::property_declaration) {
    if (first_of(w, node, K::type_parameters)) {
      own = with_type_parameters(w, owner, node);
      o = &own;
    }
  }
  const bool construct = k == K::constructor_invocation;
  each_child(w, node, [&](TSNode c) {
    // In Foo(Bar.X) the type Foo is constructed, while the arguments are ordinary code.
    const How h = construct ? (kind(c) == K::user_type ? How::construct : How::code) : how;
    visit_expression(w, c, *o, h, depth + 1, k);
  });
}

void record_property(Walk& w, TSNode node, const Owner& owner, How how);

void visit_local(Walk& w, TSNode node, K parent, const Owner& owner, How how) {
  const K k = kind(node);
  if (k == K::assignment) {
    auto op = field(node, "operator");
    auto left = field(node, "left");
    auto right = field(node, "right");
    // Compound assignments such as += compute a new value, so they make no alias.
    if (!op || text_of(w, *op) != "=" || !left || !right) return;
    if (auto name = receiver_name(w, *left)) record_alias(w, owner, *name, *right);
  } else if (k == K::property_declaration) {
    record_property(w, node, owner, How::code);
  } else if (how == How::code) {
    // Parameter names inside a function type declare nothing, and the variable of a property was
    // already declared by record_property when its parent was visited.
    if (parent == K::function_type_parameters || parent == K::property_declaration) return;
    std::optional<std::string> type;
    if (auto t = first_type(w, node)) type = type_name(w, *t);
    declare_binding(w, owner, node, type, How::code);
  }
}

// Handles a.b.c in two ways. A pure chain of names is split in one go into a type and members, or
// into a local and members. A chain holding something else, such as f().g, records its last member
// and then walks the receiver.
void visit_navigation(Walk& w, TSNode node, const Owner& owner, How how, unsigned depth) {
  if (auto segments = navigation_segments(w, node)) {
    const Names& s = *segments;
    std::size_t i = 0;
    while (i < s.size() && !is_type_like(s[i])) ++i;
    if (i < s.size()) {
      // The type runs from the start of the chain to the last type-like name in a row, but the
      // final segment stays a member. For a.b.Foo.Bar.make, i is 2 and end becomes 4, giving the
      // use a.b.Foo.Bar and the reached member make. For Outer.Inner, end stays 1, so Inner is
      // reached through Outer.
      std::size_t end = i + 1;
      while (end + 1 < s.size() && is_type_like(s[end])) ++end;
      std::string type;
      for (std::size_t j = 0; j < end; ++j) {
        if (j) type += '.';
        type += s[j];
      }
      record_use(w, qualify(w, type), owner, line_of(node), how);
      for (std::size_t j = end; j < s.size(); ++j) record_reach(w, s[j], owner);
    } else if (s.size() >= 2) {
      // With no type in the chain, the first name is taken as the receiver: x.load.size records a
      // Call of load on x, then load and size as reached. Plain property reads are recorded in the
      // same way, since parentheses are not looked at here.
      record_call(w, owner, scoped_name(w, s[0]), s[1]);
      for (std::size_t j = 1; j < s.size(); ++j) record_reach(w, s[j], owner);
    }
    return;
  }
  if (ts_node_named_child_count(node) != 2) return;
  const TSNode receiver = ts_node_named_child(node, 0);
  const SV member = text_of(w, ts_node_named_child(node, 1));
  if (auto on = receiver_name(w, receiver)) record_call(w, owner, *on, member);
  record_reach(w, member, owner);
  // How::construct concerns the callee as a whole. The receiver is just evaluated, so the role
  // drops back to code, and a call inside the receiver sets its own.
  visit_expression(w, receiver, owner, how == How::construct ? How::code : how, depth + 1, K::navigation_expression);
}

// The first named child is the callee and the rest are arguments or lambdas. A callee that is a
// name or a chain is handled here rather than by visit_expression, because it needs the call flag
// or How::construct.
void visit_call(Walk& w, TSNode node, const Owner& owner, How how, unsigned depth) {
  bool callee = true;
  each_child(w, node, [&](TSNode c) {
    if (!callee) {
      visit_expression(w, c, owner, how, depth + 1, K::call_expression);
      return;
    }
    callee = false;
    const K k = kind(c);
    if (k == K::navigation_expression) {
      visit_navigation(w, c, owner, How::construct, depth + 1);
    } else if (k == K::identifier) {
      const SV t = name_of(w, c);
      // Kept as a reference in both cases, since an imported function and an imported class are
      // called alike. A type-like name is also recorded as constructed: Foo() counts as a use of
      // Foo, foo() does not.
      w.references.push_back(Reference{std::string(t), owner.by, line_of(c), true});
      if (is_type_like(t)) record_use(w, qualify(w, t), owner, line_of(c), How::construct);
    } else {
      visit_expression(w, c, owner, how, depth + 1, K::call_expression);
    }
  });
}

// The central recursive step: it first records blanked annotations that stand before this node,
// then sends the node to the visitor for its kind. The parent kind matters to visit_local, and how
// says in what role types below this node are used.
void visit_expression(Walk& w, TSNode node, const Owner& owner, How how, unsigned depth, K parent) {
  if (!w.annotated_at.empty()) {
    const auto [first, last] = w.annotated_at.equal_range(ts_node_start_byte(node));
    // Copied out and erased before recording, because nested nodes often start at the same byte.
    // In Foo(1) both the call and its callee start there, and an entry left in place could be
    // recorded again.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (auto a = first; a != last; ++a) found.push_back(a->second);
    w.annotated_at.erase(first, last);
    // Its line: the code's, less the line breaks between the two.
    const auto start = ts_node_start_byte(node);
    for (const auto& [from, to] : found)
      record_annotation(w, from, to, owner,
                        line_of(node) - static_cast<std::uint64_t>(std::count(w.source.begin() + from, w.source.begin() + start, '\n')));
  }
  // Bounds the recursion on deeply nested input. Code below this depth adds no facts, while an
  // annotation before the node at the limit has already been recorded.
  if (depth > kMaxDepth) return;
  switch (kind(node)) {
    case K::user_type:
      record_use(w, type_name(w, node), owner, line_of(node), how);
      // The identifiers are already part of the name above. What remains is mostly type arguments,
      // so List<Foo> still records Foo, in the same role as the outer type.
      each_child(w, node, [&](TSNode c) {
        if (kind(c) != K::identifier) visit_expression(w, c, owner, how, depth + 1, K::user_type);
      });
      return;
    case K::identifier:
      // It may be a local, a field or an imported name. link_through decides later, once the
      // imports are known.
      w.references.push_back(Reference{std::string(name_of(w, node)), owner.by, line_of(node), false});
      return;
    case K::call_expression:
      visit_call(w, node, owner, how, depth);
      return;
    case K::navigation_expression:
      visit_navigation(w, node, owner, how, depth);
      return;
    case K::callable_reference: {
      std::optional<TSNode> id;
      bool typed = false;
      each_child(w, node, [&](TSNode c) {
        const K k = kind(c);
        if (k == K::identifier && !id) id = c;
        typed = typed || k == K::user_type || k == K::nullable_type;
      });
      // Foo::bar reaches bar through the type Foo. A plain ::bar has no type and is left to
      // visit_children, which records the name as a reference.
      if (id && typed) record_reach(w, text_of(w, *id), owner);
      visit_children(w, node, owner, how, depth);
      return;
    }
    case K::annotation:
    case K::file_annotation:
      each_child(w, node, [&](TSNode c) {
        // Unwrapped by hand, because visit_children would mark the type as constructed. Annotating
        // with @Foo(1) is recorded as How::code.
        if (kind(c) == K::constructor_invocation) {
          each_child(w, c, [&](TSNode a) {
            visit_expression(w, a, owner, How::code, depth + 1, K::constructor_invocation);
          });
        } else {
          visit_expression(w, c, owner, How::code, depth + 1, K::annotation);
        }
      });
      return;
    case K::assignment:
    case K::property_declaration:
    case K::variable_declaration:
    case K::parameter:
    case K::catch_block:
      // Must come before the children: the variable of a catch block has to be in scope when its
      // body is walked, or calls on it would be recorded under the bare name.
      visit_local(w, node, parent, owner, how);
      visit_children(w, node, owner, how, depth);
      return;
    case K::line_comment:
    case K::block_comment:
      return;
    default:
      visit_children(w, node, owner, how, depth);
  }
}

// ---- declarations ---------------------------------------------------------------

Names modifier_texts(Walk& w, TSNode node) {
  Names out;
  if (auto m = first_of(w, node, K::modifiers)) {
    each_child(w, *m, [&](TSNode c) {
      // Annotations are left out, so the result holds just keywords that can be compared with
      // words such as override or private.
      if (kind(c) != K::annotation) out.emplace_back(text_of(w, c));
    });
  }
  return out;
}

// Protected and internal are treated as the same level, and having no modifier means public, which
// is Kotlin's default.
Visibility member_visibility(const Names& m) {
  if (contains(m, "private")) return Visibility::private_;
  if (contains(m, "internal") || contains(m, "protected")) return Visibility::internal;
  return Visibility::public_;
}

struct Declared {
  std::string name;
  std::uint64_t line = 0;
};

// Returns the names a function or property introduces, with the line of each name. A destructuring
// val (a, b) = p gives two entries, a function at most one.
std::vector<Declared> declared_names(Walk& w, TSNode node) {
  std::vector<Declared> out;
  if (kind(node) == K::function_declaration) {
    if (auto n = field(node, "name")) out.push_back({std::string(name_of(w, *n)), line_of(*n)});
    return out;
  }
  auto add = [&](TSNode v) {
    if (auto id = first_of(w, v, K::identifier)) out.push_back({std::string(name_of(w, *id)), line_of(*id)});
  };
  each_child(w, node, [&](TSNode c) {
    if (kind(c) == K::variable_declaration) {
      add(c);
    } else if (kind(c) == K::multi_variable_declaration) {
      each_child(w, c, add);
    }
  });
  return out;
}

void members_of(std::vector<Member>& out, const std::vector<Declared>& names, TSNode node, Visibility v,
                bool abstract_) {
  const MemberKind k = kind(node) == K::function_declaration ? MemberKind::method : MemberKind::field;
  for (const auto& d : names) out.push_back(Member{d.name, k, v, d.line, abstract_});
}

void record_arity(Walk& w, TSNode node, const SharedText& by) {
  // Loose top-level functions have no owner and get no arity. For members, just the parameter
  // nodes are counted, so fun f(a: Int, b: Int = 2) counts 2.
  if (!by.has_value()) return;
  auto name = field(node, "name");
  auto params = first_of(w, node, K::function_value_parameters);
  if (!name || !params) return;
  std::uint64_t count = 0;
  each_child(w, *params, [&](TSNode c) { count += kind(c) == K::parameter; });
  w.facts.arities.push_back(Arity{std::string(by.view()), std::string(name_of(w, *name)), count, std::nullopt});
}

void record_property(Walk& w, TSNode node, const Owner& owner, How how) {
  // Destructuring has no single variable node, so it stops here; in local code, visit_local binds
  // its names one by one.
  auto variable = first_of(w, node, K::variable_declaration);
  if (!variable) return;
  std::optional<TSNode> initializer;
  const std::uint32_t count = ts_node_child_count(node);
  // The initializer is the child right after the = token. The bound i + 1 < count leaves room for
  // it, so a trailing = in broken code finds nothing.
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    const TSNode c = ts_node_child(node, i);
    if (!ts_node_is_named(c) && SV(ts_node_type(c)) == "=") {
      initializer = ts_node_child(node, i + 1);
      break;
    }
  }
  // The declared type stands inside the variable's node (a type directly
  // under the property is an extension receiver).
  std::optional<std::string> type;
  if (auto t = first_type(w, *variable)) {
    type = type_name(w, *t);
  } else if (initializer && kind(*initializer) == K::call_expression && ts_node_named_child_count(*initializer) > 0) {
    const TSNode callee = ts_node_named_child(*initializer, 0);
    if (kind(callee) == K::identifier || kind(callee) == K::navigation_expression) {
      if (auto s = navigation_segments(w, callee); s && is_type_like(s->back())) type = qualify(w, joined(*s, '.'));
    }
  }
  // Has to precede the alias step below. Once a local is in scope, scoped_name returns it with its
  // number and record_alias refuses it; declared later, it would pass for a field.
  declare_binding(w, owner, *variable, type, how);
  if (!initializer) return;
  if (auto id = first_of(w, *variable, K::identifier)) record_alias(w, owner, scoped_name(w, text_of(w, *id)), *initializer);
}

// Parameters, types, names and bodies of a function, property or secondary
// constructor, in a local scope of their own.
void visit_signature(Walk& w, TSNode node, const Owner& owner, std::optional<TSNode> skip) {
  const Owner inner = with_type_parameters(w, owner, node);
  // Affects just the bindings of the parameters. The shape of an overriding function is set by
  // what it overrides, so they count as code; their types are still visited as signature uses.
  const How parameter_how = contains(modifier_texts(w, node), "override") ? How::code : How::signature;
  const K node_kind = kind(node);
  // Start bytes differ between declarations of a file, so the number is unique in it. Lambdas and
  // local functions inside the body open no scope of their own, and their names land in this one.
  w.scopes.push_back({ts_node_start_byte(node), {}});
  each_child(w, node, [&](TSNode c) {
    // The receiver type of an extension is stored as the target of the Addition and is not
    // recorded again as a use.
    if (skip && ts_node_eq(c, *skip)) return;
    const K k = kind(c);
    if (k == K::function_value_parameters) {
      each_child(w, c, [&](TSNode p) {
        // Other nodes in the list, such as default values, are ordinary code.
        if (kind(p) != K::parameter) {
          visit_expression(w, p, inner, How::code, 0, k);
          return;
        }
        std::optional<std::string> type;
        if (auto t = first_type(w, p)) type = type_name(w, *t);
        declare_binding(w, inner, p, type, parameter_how);
        visit_expression(w, p, inner, How::signature, 0, k);
      });
      return;
    }
    How how = How::code;
    // The return type, type parameters and bounds are part of what callers see. Bodies, accessors
    // and initializers fall to How::code.
    if (is_type_node(k) || k == K::type_parameters || k == K::type_constraints) {
      how = How::signature;
    } else if (k == K::variable_declaration || k == K::multi_variable_declaration) {
      // The variable of a property was handled outside this scope, or is top-level. With
      // How::field, visit_local does not declare it here as a local.
      how = node_kind == K::property_declaration ? How::field : How::code;
    }
    visit_expression(w, c, inner, how, 0, node_kind);
  });
  // Nothing may return from this function between the push and this pop, or later names would
  // resolve to a finished declaration.
  w.scopes.pop_back();
}

// The body the parser took for a trailing lambda of a call `name { ... }`.
std::optional<TSNode> trailing_lambda_body(Walk& w, TSNode node) {
  if (kind(node) != K::call_expression || ts_node_named_child_count(node) != 2) return std::nullopt;
  const TSNode a = ts_node_named_child(node, 0);
  const TSNode b = ts_node_named_child(node, 1);
  if (kind(a) != K::identifier || kind(b) != K::annotated_lambda) return std::nullopt;
  return first_of(w, b, K::lambda_literal);
}

// A "companion object { ... }" in a body the parser took for a trailing
// lambda ("class A : B by b { ... }"), which it reads as the infix
// expression `companion object { ... }`.
bool misread_companion(Walk& w, TSNode node) {
  if (kind(node) != K::infix_expression || ts_node_named_child_count(node) != 3) return false;
  const TSNode a = ts_node_named_child(node, 0);
  const TSNode b = ts_node_named_child(node, 1);
  return kind(a) == K::identifier && text_of(w, a) == "companion" && kind(b) == K::identifier &&
         text_of(w, b) == "object" && kind(ts_node_named_child(node, 2)) == K::lambda_literal;
}

// The use a blanked annotation [from, to) on line `line` makes: its name.
void record_annotation(Walk& w, std::uint32_t from, std::uint32_t to, const Owner& owner, std::uint64_t line) {
  // Taken from the original source, because the same bytes are blank in the parsed text.
  SV t = syntax::slice(w.source, from, to);
  while (!t.empty() && t.front() == '@') t.remove_prefix(1);
  const auto colon = t.find(':');
  // Removes a use-site target: @get:Foo becomes Foo. In @Magic(Limits::class) a parenthesis comes
  // before the colon, so the colon belongs to the arguments and the text is kept.
  if (colon != SV::npos && t.substr(0, colon).find('(') == SV::npos) t.remove_prefix(colon + 1);
  std::size_t end = 0;
  // Reads the dotted name up to the first character that can't belong to it. For a.Foo(1) it stops
  // at the parenthesis and leaves a.Foo.
  while (end < t.size()) {
    std::size_t next = end;
    const char32_t c = unicode::next_scalar(t, next);
    if (c != '.' && c != '_' && c != '`' && !unicode::is_alphanumeric(c)) break;
    end = next;
  }
  record_use(w, qualify(w, t.substr(0, end)), owner, line, How::code);
}

// Finds the annotations of a declaration that the tree does not hold inside it: ranges blanked
// before parsing, and annotated expressions parsed as siblings in front of it.
void record_annotations(Walk& w, TSNode node, const Owner& owner) {
  const std::uint32_t start = ts_node_start_byte(node);
  for (const auto& [from, to] : w.masked) {
    // The range belongs to this node if nothing but blanks lies between them in the parsed text.
    // Stacked annotations all qualify, because the nearer ones are blank there as well.
    if (to > start || !unicode::is_blank(syntax::slice(w.text, to, start))) continue;
    // Removes the same annotations from the pending map, or visit_expression would record them
    // once more when it meets a node starting at this byte.
    w.annotated_at.erase(start);
    record_annotation(w, from, to, owner,
                      1 + static_cast<std::uint64_t>(std::count(w.source.begin(), w.source.begin() + from, '\n')));
  }
  // Walks back over the siblings, past comments, and stops at the first node of another kind, so
  // annotations of an earlier declaration are not taken. visit_top skips these siblings in the
  // same situation.
  for (TSNode p = ts_node_prev_named_sibling(node); !ts_node_is_null(p); p = ts_node_prev_named_sibling(p)) {
    const K k = kind(p);
    if (k == K::line_comment || k == K::block_comment) continue;
    if (k != K::annotated_expression) break;
    visit_expression(w, p, owner, How::code, 0);
  }
}

// Lists the supertypes and walks their arguments. implements follows the written form: in class A
// : B(), C, D by d it is false for B, unset for C and true for D, since Kotlin calls a superclass
// constructor and delegates to interfaces only. An interface extends its supertypes, so there it
// is false throughout.
std::vector<Super> collect_supers(Walk& w, TSNode node, const Owner& owner, TypeKind type_kind,
                                  std::optional<bool> plain) {
  std::vector<Super> out;
  auto specifiers = first_of(w, node, K::delegation_specifiers);
  if (!specifiers) return out;
  each_child(w, *specifiers, [&](TSNode spec) {
    each_child(w, spec, [&](TSNode n) {
      const K k = kind(n);
      if (k == K::user_type) visit_expression(w, n, owner, How::code, 0);
      each_child(w, n, [&](TSNode c) {
        // For B() or D by d the type itself is recorded as a Super and not visited as a use; the
        // arguments and the delegate expression are.
        if (kind(c) == K::user_type) return;
        // The braces are really the class body, so just the delegate's name is walked here.
        // visit_declaration reads the body later as members.
        if (trailing_lambda_body(w, c)) {
          visit_expression(w, ts_node_named_child(c, 0), owner, How::code, 0);
        } else {
          visit_expression(w, c, owner, How::code, 0, k);
        }
      });
      std::optional<TSNode> type;
      std::optional<bool> implements;
      if (k == K::user_type) {
        type = n;
        implements = plain;
      } else if (k == K::explicit_delegation || k == K::constructor_invocation) {
        type = first_of(w, n, K::user_type);
        implements = k == K::explicit_delegation;
      }
      if (!type) return;
      if (type_kind == TypeKind::interface) implements = false;
      out.push_back(Super{type_name(w, *type), line_of(*type), implements});
    });
  });
  return out;
}

void visit_declaration(Walk& w, TSNode node, const Names& scope, const Names& outer_params);

void visit_class_body(Walk& w, TSNode body, const Names& scope, TypeKind type_kind, const Owner& owner,
                      std::vector<Member>& members) {
  each_child(w, body, [&](TSNode c) {
    const K k = kind(c);
    if (k == K::enum_entry) {
      // Enum entries become public fields of the enum. The entry is then walked as code for its
      // arguments and body.
      if (auto id = first_of(w, c, K::identifier))
        members.push_back(Member{std::string(name_of(w, *id)), MemberKind::field, Visibility::public_, line_of(c), false});
      visit_expression(w, c, owner, How::code, 0);
    } else if (k == K::companion_object || k == K::class_declaration || k == K::object_declaration ||
               misread_companion(w, c)) {
      // At the nesting limit the inner declaration no longer becomes a type. Its contents are
      // walked as code, so what they use is credited to the enclosing type.
      if (scope.size() < kMaxTypeNesting) {
        visit_declaration(w, c, scope, owner.type_params);
      } else {
        visit_expression(w, c, owner, How::code, 0);
      }
    } else if (k == K::function_declaration || k == K::property_declaration) {
      const Names modifiers = modifier_texts(w, c);
      bool abstract_ = contains(modifiers, "abstract");
      // Interface members carry no abstract keyword. One counts as abstract when it has no getter,
      // delegate, body or = token: val a: Int is abstract, val a get() = 1 is not.
      if (!abstract_ && type_kind == TypeKind::interface) {
        abstract_ = !first_of(w, c, K::getter) && !first_of(w, c, K::property_delegate) &&
                    !first_of(w, c, K::function_body) && !has_token(c, "=");
      }
      if (k == K::property_declaration) {
        // Must run before visit_signature opens a scope. An overriding property is bound with
        // How::code and would otherwise be stored as a numbered local instead of under its bare
        // name.
        record_property(w, c, owner, contains(modifiers, "override") ? How::code : How::field);
      } else {
        record_arity(w, c, owner.by);
      }
      visit_signature(w, c, owner, std::nullopt);
      members_of(members, declared_names(w, c), c, member_visibility(modifiers), abstract_);
    } else if (k == K::secondary_constructor) {
      // Constructors are walked for what they use but are not listed as members.
      visit_signature(w, c, owner, std::nullopt);
    } else {
      visit_expression(w, c, owner, How::code, 0);
    }
  });
}

void visit_primary_constructor(Walk& w, TSNode node, const Owner& owner, std::vector<Member>& members) {
  // The recovery blanks the constructor's annotations when they stand on
  // lines of their own below the class name: they are still its uses.
  record_annotations(w, node, owner);
  each_child(w, node, [&](TSNode c) {
    if (kind(c) != K::class_parameters) {
      visit_expression(w, c, owner, How::code, 0);
      return;
    }
    each_child(w, c, [&](TSNode p) {
      // A parameter with val or var is also a property. In class A(private val r: Repo, n: Node),
      // r is bound as a field and becomes a private member, while n is bound as signature and adds
      // no member.
      const bool property = has_token(p, "val") || has_token(p, "var");
      each_child(w, p, [&](TSNode part) {
        const How how = is_type_node(kind(part)) ? (property ? How::field : How::signature) : How::code;
        visit_expression(w, part, owner, how, 0);
      });
      const Names modifiers = modifier_texts(w, p);
      const How binding = contains(modifiers, "override") ? How::code : property ? How::field : How::signature;
      std::optional<std::string> type;
      if (auto t = first_type(w, p)) type = type_name(w, *t);
      declare_binding(w, owner, p, type, binding);
      if (!property) return;
      if (auto id = first_of(w, p, K::identifier))
        members.push_back(Member{std::string(name_of(w, *id)), MemberKind::field, member_visibility(modifiers),
                                 line_of(p), false});
    });
  });
}

// Compares whole segments: a.internal.b matches, a.internals does not. An empty package has one
// empty segment and gives false.
bool in_internal_package(SV package) {
  for (std::size_t from = 0;;) {
    const auto dot = package.find('.', from);
    if (package.substr(from, dot == SV::npos ? SV::npos : dot - from) == "internal") return true;
    if (dot == SV::npos) return false;
    from = dot + 1;
  }
}

// Builds one type: owner and annotations first, then kind, supertypes and visibility, and last the
// parts that hold members. Nested types come back here through visit_class_body with a longer
// scope.
void visit_declaration(Walk& w, TSNode node, const Names& scope, const Names& outer_params) {
  auto name_node = field(node, "name");
  // Kotlin names an unnamed companion object Companion. Misread companions have no name field
  // either and get the same name.
  const std::string name = name_node ? std::string(name_of(w, *name_node)) : std::string("Companion");
  Names chain = scope;
  chain.push_back(name);
  // Owner names leave out the package: Inner inside Outer is Outer.Inner here, while its scope
  // below is the package joined with Outer.
  Owner base{SharedText(joined(chain, '.')), outer_params};
  const Owner owner = with_type_parameters(w, base, node);
  record_annotations(w, node, owner);
  const Names modifiers = modifier_texts(w, node);
  const auto has = [&](SV m) { return contains(modifiers, m); };
  TypeFact t;
  t.name = name;
  // What a supertype without parentheses or by means for this type. An enum cannot extend a class,
  // so it is an interface there. An ordinary class leaves this unset, because with secondary
  // constructors it may name its superclass without parentheses.
  std::optional<bool> plain;
  const bool sealed_or_abstract = has("sealed") || has("abstract");
  const bool misread = kind(node) == K::infix_expression;  // a companion in a misread body
  if (misread || has_token(node, "object")) {
    t.word = Word::of_static("object");
  } else if (has_token(node, "interface")) {
    t.kind = TypeKind::interface;
    t.abstract_ = true;
    plain = false;
    t.word = Word::of_static(has_token(node, "fun") ? "fun interface" : has("sealed") ? "sealed interface" : "interface");
  } else {
    t.abstract_ = sealed_or_abstract;
    if (has("enum")) {
      t.kind = TypeKind::enum_;
      t.word = Word::of_static("enum class");
      plain = true;
    } else if (has("annotation")) {
      t.word = Word::of_static("annotation class");
      plain = true;
    } else if (has("data")) {
      t.word = Word::of_static("data class");
    } else if (has("sealed")) {
      t.word = Word::of_static("sealed class");
    } else if (has("value")) {
      t.word = Word::of_static("value class");
    } else {
      t.word = Word::of_static("class");
    }
  }
  t.supers = collect_supers(w, node, owner, t.kind, plain);
  t.scope = join_scope(w.package, joined(scope, '.'));
  if (has("private")) {
    t.visibility = Visibility::private_;
  } else if (has("internal") || has("protected")) {
    t.visibility = Visibility::internal;
  } else {
    // A public type is hidden when a segment of its package is named internal. An explicit
    // modifier is decided above and wins.
    t.visibility = in_internal_package(w.package) ? Visibility::hidden : Visibility::public_;
  }
  t.span = syntax::span(node);
  // Stored with the package and outer types, so Point inside Outer of package a is a.Outer.Point.
  if (t.word.view() == "data class" || t.word.view() == "value class") w.facts.values.insert(join_scope(t.scope, name));
  // Copied because the next lines move t away, while the body still needs the kind.
  const TypeKind type_kind = t.kind;
  // An index rather than a reference: nested types are appended to the same vector while the body
  // is walked, which may move its storage. Pushing before the walk also places an outer type ahead
  // of its nested ones.
  const std::size_t at = w.facts.types.size();
  w.facts.types.push_back(std::move(t));
  std::vector<Member> members;
  std::optional<TSNode> last_specifier;
  each_child(w, node, [&](TSNode c) {
    switch (kind(c)) {
      case K::modifiers:
      case K::type_parameters:
      case K::type_constraints:
        visit_expression(w, c, owner, How::code, 0);
        break;
      case K::class_body:
      case K::enum_class_body:
        visit_class_body(w, c, chain, type_kind, owner, members);
        break;
      case K::lambda_literal:
        // The braces of a misread companion are its body; elsewhere a lambda here is not read as
        // members.
        if (misread) visit_class_body(w, c, chain, type_kind, owner, members);
        break;
      case K::primary_constructor:
        visit_primary_constructor(w, c, owner, members);
        break;
      case K::delegation_specifiers:
        // Overwritten until the last specifier remains, since a class body swallowed as a trailing
        // lambda can only follow the end of the list.
        if (ts_node_named_child_count(c) > 0) last_specifier = ts_node_named_child(c, ts_node_named_child_count(c) - 1);
        break;
      default:
        break;
    }
  });
  if (last_specifier) {
    if (auto d = first_of(w, *last_specifier, K::explicit_delegation))
      if (auto call = first_of(w, *d, K::call_expression))
        if (auto body = trailing_lambda_body(w, *call)) visit_class_body(w, *body, chain, type_kind, owner, members);
  }
  w.facts.types[at].members = std::move(members);
}

// ---- the top level ----------------------------------------------------------------

void read_package(Walk& w, TSNode node) {
  auto q = first_of(w, node, K::qualified_identifier);
  if (!q) return;
  w.package = dotted_name(w, *q);
  w.facts.package = w.package;
}

// Stores the full path and the name it brings in. import a.b.C as D gives a.b.C with C known as D,
// import a.b.C uses C for both, and import a.b.* keeps the star in the path and as the name.
void read_import(Walk& w, TSNode node) {
  auto q = first_of(w, node, K::qualified_identifier);
  if (!q) return;
  const std::string name = dotted_name(w, *q);
  const bool wildcard = has_token(node, "*");
  const auto dot = name.rfind('.');
  const std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
  auto id = first_of(w, node, K::identifier);
  const std::string alias = id ? std::string(text_of(w, *id)) : last;
  Import imp{wildcard ? name + ".*" : name, line_of(node), {}, false};
  imp.names.push_back(wildcard ? Named{"*", "*"} : Named{last, alias});
  w.facts.imports.push_back(std::move(imp));
}

void read_aliases(Walk& w, TSNode root) {
  each_child(w, root, [&](TSNode c) {
    // Two named children mean a path and an alias. Imports without an alias are left out, so names
    // that rely on them are not expanded by qualify.
    if (kind(c) != K::import || ts_node_named_child_count(c) != 2) return;
    w.alias_map[std::string(name_of(w, ts_node_named_child(c, 1)))] = dotted_name(w, ts_node_named_child(c, 0));
  });
}

// A top-level function or property: an extension member of its receiver
// type, or a loose name of the file.
void read_top_member(Walk& w, TSNode node) {
  const Owner owner = with_type_parameters(w, Owner{}, node);
  const bool function = kind(node) == K::function_declaration;
  // Position tells the receiver from the other types: in fun Foo.bar(): Baz, Foo starts before the
  // name and Baz after it. For properties the variable node is the anchor.
  std::optional<TSNode> anchor = function ? field(node, "name") : std::nullopt;
  if (!function) {
    each_child(w, node, [&](TSNode c) {
      if (!anchor && (kind(c) == K::variable_declaration || kind(c) == K::multi_variable_declaration)) anchor = c;
    });
  }
  std::optional<TSNode> receiver;
  if (anchor) {
    const std::uint32_t before = ts_node_start_byte(*anchor);
    each_child(w, node, [&](TSNode c) {
      if (!receiver && ts_node_start_byte(c) < before && is_type_node(kind(c))) receiver = c;
    });
  }
  if (receiver) {
    std::string to = type_name(w, *receiver);
    // An extension on a builtin or on a type parameter, such as fun String.f() or fun <T> T.f(),
    // has no type to be added to and is treated as a loose name below.
    if (!is_builtin_type(to, owner.type_params)) {
      const Owner extension{SharedText(to), owner.type_params};
      record_annotations(w, node, extension);
      const Names modifiers = modifier_texts(w, node);
      Addition a{std::move(to), {}, {}, syntax::span(node)};
      members_of(a.members, declared_names(w, node), node, member_visibility(modifiers), false);
      record_arity(w, node, extension.by);
      // Passing the receiver makes visit_signature skip it. The receiver type is the owner, so
      // calls and uses in the body are credited to it.
      visit_signature(w, node, extension, receiver);
      w.facts.additions.push_back(std::move(a));
      return;
    }
  }
  w.facts.loose = true;
  for (auto& d : declared_names(w, node)) w.facts.loose_names.push_back(std::move(d.name));
  record_annotations(w, node, owner);
  visit_signature(w, node, owner, std::nullopt);
}

bool is_declaration(K k) {
  return k == K::function_declaration || k == K::property_declaration || k == K::class_declaration ||
         k == K::object_declaration;
}

// Goes through the top-level nodes of one tree. continue means the node is finished; break leads
// to the end of the loop, where the node is walked as loose code.
void visit_top(Walk& w, TSNode root) {
  const std::vector<TSNode> nodes = syntax::named_children(root);
  const Owner start;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TSNode c = nodes[i];
    const K k = kind(c);
    switch (k) {
      case K::package_header:
        read_package(w, c);
        continue;
      case K::import:
        read_import(w, c);
        continue;
      case K::line_comment:
      case K::block_comment:
        continue;
      case K::class_declaration:
      case K::object_declaration:
        visit_declaration(w, c, {}, {});
        continue;
      case K::function_declaration:
      case K::property_declaration:
        read_top_member(w, c);
        continue;
      case K::annotated_expression: {
        // Looks ahead past comments and further annotated expressions. If a declaration follows,
        // these are its annotations and record_annotations reads them from there, so walking them
        // here would record them twice.
        std::size_t j = i + 1;
        while (j < nodes.size() && (kind(nodes[j]) == K::line_comment || kind(nodes[j]) == K::block_comment ||
                                    kind(nodes[j]) == K::annotated_expression))
          ++j;
        if (j < nodes.size() && is_declaration(kind(nodes[j]))) continue;
        break;
      }
      // Fragments and leftovers of parsing are walked for what they use, but their presence does
      // not mark the file as loose.
      case K::error:
      case K::modifiers:
      case K::type_alias:
      case K::identifier:
      case K::class_body:
      case K::file_annotation:
      case K::companion_object:
      case K::quiet_top:
      case K::primary_constructor:
      case K::delegation_specifiers:
      case K::function_value_parameters:
        visit_expression(w, c, start, How::code, 0);
        continue;
      default:
        break;
    }
    if (!is_type_node(k)) w.facts.loose = true;
    visit_expression(w, c, start, How::code, 0);
  }
}

// Holds for MAX_SIZE and also for an empty string, as all_of finds nothing to refuse.
bool only_upper_digits_underscore(SV s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Names used in code that an import brings in: by its alias, else through
// every wildcard import (plain names only when they read as constants).
void link_through(Walk& w) {
  const auto& imports = w.facts.imports;
  if (imports.empty() || w.references.empty()) return;
  // The keys and names are views into the strings of facts.imports, so that vector must not change
  // while this map is alive. add appends to facts.through alone.
  std::map<SV, std::pair<std::uint64_t, SV>> named;
  std::vector<std::uint64_t> wildcards;
  for (std::size_t i = 0; i < imports.size(); ++i) {
    for (const auto& n : imports[i].names) {
      if (n.name == "*") {
        wildcards.push_back(i);
      } else {
        // emplace keeps the first entry, so if two imports bring in the same name, the earlier one
        // gets the references.
        named.emplace(n.alias, std::pair<std::uint64_t, SV>(i, n.name));
      }
    }
  }
  std::unordered_set<std::string> seen;
  auto add = [&](const Reference& r, std::uint64_t i, SV name) {
    // The key is owner, import index and name, with zero bytes between them so that the parts
    // cannot run together. The leading sign keeps a missing owner apart from an owner with an
    // empty name.
    std::string key = r.by.has_value() ? "+" + std::string(r.by.view()) : "-";
    key += '\0';
    key += std::to_string(i);
    key += '\0';
    key += name;
    // Repeated references from one owner to the same imported name give one entry, with the line
    // of the first.
    if (seen.insert(std::move(key)).second) w.facts.through.push_back(Through{r.by, i, std::string(name), r.line});
  };
  for (const auto& r : w.references) {
    if (auto it = named.find(r.name); it != named.end()) {
      add(r, it->second.first, it->second.second);
    } else if (r.call || only_upper_digits_underscore(r.name)) {
      // The text does not show which wildcard supplies the name, so each gets an entry: MAX under
      // two wildcard imports gives two. An explicit import is matched above and rules the
      // wildcards out.
      for (const std::uint64_t i : wildcards) add(r, i, r.name);
    }
  }
}

}  // namespace

// Runs the passes in their required order and returns the result. Gradle scripts, and text the
// parser can't recover, give empty facts.
Facts read(SV path, SV text) {
  Facts f;
  if (path.size() >= 11 && path.ends_with(".gradle.kts")) return f;
  auto recovered = parse_with_recovery(text);
  if (!recovered) return f;
  // Holds views and references to recovered, text and f, all of which live until this function
  // returns.
  Walk w{.masked = recovered->masked, .text = recovered->text, .source = text, .facts = f};
  // Files each blanked annotation under the first non-blank byte after it, where the node it
  // applies to starts. Masked ranges that do not begin with @ in the source are other repairs and
  // are passed over.
  for (const auto& [from, to] : recovered->masked) {
    if (from >= text.size() || text[from] != '@') continue;
    std::uint32_t at = to;
    while (at < w.text.size() && unicode::is_blank(w.text.substr(at, 1))) ++at;
    w.annotated_at.emplace(at, std::pair{from, to});
  }
  // A separate pass over all trees, so an alias found in one of them is known while the others are
  // walked.
  for (const auto& tree : recovered->trees) read_aliases(w, ts_tree_root_node(tree.get()));
  for (const auto& tree : recovered->trees) visit_top(w, ts_tree_root_node(tree.get()));
  // Needs the complete lists of imports and references, so it follows the walk. The alias step
  // after it likewise needs the calls from every tree.
  link_through(w);
  java::expand_aliases(f.calls, w.aliases);
  // Functions are read by a separate reader with its Kotlin settings, over the same trees and
  // recovered text, and appended tree by tree.
  for (const auto& tree : recovered->trees) {
    auto more = functions::read(ts_tree_root_node(tree.get()), recovered->text, functions::kotlin_spec());
    for (auto& fn : more) f.functions.push_back(std::move(fn));
  }
  return f;
}

}  // namespace cv::arch::kotlin
