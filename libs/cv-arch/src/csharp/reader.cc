/*
 * Turns C# source into facts about types, members, uses, bindings, calls and imports, and answers
 * which files a using directive names and which paths hold tests. The reader parses the text,
 * tries again with split conditionals blanked when the tree has errors, gathers the names each
 * local scope declares, and then descends from namespaces through types and members into bodies.
 * The descent shares one Walk, which collects the facts and holds the open scopes, while a Context
 * tells which type the code belongs to. Scopes must be gathered before the descent and pushed
 * before their contents are visited, since locals are renamed by scope to keep them apart from
 * members.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "cv/arch/code/repo_view.h"
#include "cv/arch/csharp/csharp.h"
#include "cv/arch/regex.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::csharp {
namespace {

using SV = std::string_view;
using Names = std::vector<std::string>;

// Also bounds the loops that unwrap nested names and types, so a pathological name is cut short
// rather than followed to its end.
constexpr unsigned kMaxDepth = 399;

// What holds for the code being visited. It is passed by const reference and copied to be
// extended, so names added for one method are not seen by its siblings.
struct Context {
  // The type that facts are charged to; it has no value for code outside a type, which is also how
  // an outermost type is recognised.
  SharedText by;
  // Type parameters in reach, those of enclosing types included; a use or binding of such a name
  // is not recorded.
  Names type_params;
  // Members and primary constructor parameters of this type and the types around it. An uppercase
  // name found here is taken for a member, not for a type.
  Names member_names;
  // Type arguments found in the base list, rendered with arity; a binding to one of them is
  // recorded as How::code whatever the caller asked for.
  Names base_type_arguments;
  bool in_internal_namespace = false;
};

using LocalScope = std::vector<std::pair<std::string, std::string>>;

// The state of one read. The facts are held by reference and the text as a view, so both must
// outlive the walk.
struct Walk {
  // Open local scopes, innermost last. Each pairs a name with its unique form, such as "x" with
  // "x@12:5".
  std::vector<LocalScope> scopes;
  SV text;
  Facts& facts;
  unsigned depth = 0;
  // What each scope-opening node declares (see gather_scope_names), found
  // by node id through the sorted index.
  std::vector<std::pair<const void*, std::size_t>> scope_index;
  // Filled by gather_scope_names, one entry per scope; the index stores positions in it, which
  // stay right while the vector grows.
  std::vector<Names> scope_names;
};

// The view needs no copy, because the grammar owns the kind names and not the tree.
SV kind(TSNode n) { return ts_node_type(n); }
// Tree rows count from 0, recorded lines from 1.
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
std::optional<TSNode> child(TSNode n, const char* f) { return syntax::field(n, f); }
SV text_of(const Walk& w, TSNode n) { return syntax::text(n, w.text); }
bool contains(const Names& v, SV s) { return std::find(v.begin(), v.end(), s) != v.end(); }
bool has_children(TSNode n) { return ts_node_child_count(n) > 0; }

// One nested step, taken while fewer than 400 are open.
template <class F>
void guarded(Walk& w, F&& f) {
  // Too deep a node is skipped silently together with all below it; the facts gathered so far
  // stay. This keeps deeply nested source from exhausting the stack, so recursion into child nodes
  // should go through here.
  if (w.depth > kMaxDepth) return;
  ++w.depth;
  f();
  --w.depth;
}

using Fields = std::vector<std::pair<TSNode, SV>>;  // named child, its field ("" for none)

// Replaces a null field name by an empty view, so that callers can compare fields without testing
// for null.
Fields named_children_with_fields(TSNode n) {
  std::vector<std::pair<TSNode, const char*>> raw;
  syntax::named_children_with_fields(n, raw);
  Fields out;
  out.reserve(raw.size());
  for (const auto& [c, f] : raw) out.emplace_back(c, f ? SV(f) : SV());
  return out;
}

// Looks at direct named children only, so a match deeper in the tree is not found.
std::optional<TSNode> first_of(TSNode n, SV k) {
  for (TSNode c : syntax::named_children(n))
    if (kind(c) == k) return c;
  return std::nullopt;
}

// ---- names ------------------------------------------------------------------

std::string generic_arity(TSNode list) {
  // Counts the commas rather than the arguments, so an open list works like a filled one:
  // Dictionary<string, int> and Dictionary<,> both give "<,>", and List<int> gives "<>".
  std::string out = "<";
  const std::uint32_t count = ts_node_child_count(list);
  for (std::uint32_t i = 0; i < count; ++i)
    if (kind(ts_node_child(list, i)) == ",") out += ',';
  return out + ">";
}

// A dotted name and the type argument lists met in it. The lists come from the last segment
// backwards, unlike the name.
struct Rendered {
  std::string name;
  std::vector<TSNode> argument_lists;
};

// Follows the qualifiers from the last segment to the first, collects the parts on the way and
// reverses them at the end. With arity set, A.Map<int, string>.Entry becomes "A.Map<,>.Entry";
// without it, "A.Map.Entry". The type arguments themselves are left to the caller through
// argument_lists.
Rendered type_name(const Walk& w, TSNode node, bool arity) {
  Rendered r;
  std::vector<std::string> parts;
  auto render = [&](TSNode n) {
    if (kind(n) == "generic_name") {
      std::string s;
      if (auto id = first_of(n, "identifier")) s = text_of(w, *id);
      if (auto list = first_of(n, "type_argument_list")) {
        if (arity) s += generic_arity(*list);
        r.argument_lists.push_back(*list);
      }
      parts.push_back(std::move(s));
    } else {
      parts.emplace_back(text_of(w, n));
    }
  };
  TSNode cur = node;
  for (unsigned guard = 0; guard <= kMaxDepth; ++guard) {
    const SV k = kind(cur);
    if (k == "qualified_name") {
      if (auto name = child(cur, "name")) render(*name);
      auto q = child(cur, "qualifier");
      if (!q) break;
      cur = *q;
      continue;
    }
    if (k == "alias_qualified_name") {
      auto alias = child(cur, "alias");
      // The global alias adds nothing to a name, so global::A.B gives "A.B", while another alias
      // stays as a segment: X::B gives "X.B".
      const bool go_on = alias && text_of(w, *alias) != "global";
      if (auto name = child(cur, "name")) render(*name);
      if (!go_on) break;
      cur = *alias;
      continue;
    }
    render(cur);
    break;
  }
  std::reverse(parts.begin(), parts.end());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) r.name += '.';
    r.name += parts[i];
  }
  return r;
}

// Words that can stand where a type name stands, yet refer to no declared type; recording them
// would create uses and bindings that lead nowhere.
bool not_a_type(SV t) {
  return t == "var" || t == "nint" || t == "nuint" || t == "dynamic" || t == "notnull" || t == "unmanaged";
}

// The name a variable's type is bound under, or nothing when it has no useful one. Wrappers are
// peeled first, so Order? gives "Order"; arrays, tuples, built-in types, type parameters and an
// implicit var all give nothing.
std::optional<std::string> binding_type_name(const Walk& w, TSNode n, const Context& cx) {
  for (unsigned guard = 0; guard <= kMaxDepth; ++guard) {
    const SV k = kind(n);
    if (k == "ref_type" || k == "scoped_type" || k == "nullable_type") {
      if (ts_node_named_child_count(n) == 0) return std::nullopt;
      n = ts_node_named_child(n, 0);
      continue;
    }
    if (k == "identifier" || k == "generic_name" || k == "qualified_name" || k == "alias_qualified_name") {
      std::string t = type_name(w, n, true).name;
      if (contains(cx.type_params, t) || not_a_type(t)) return std::nullopt;
      return t;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Accepts a plain identifier only, so a declarator of another shape makes no binding.
std::optional<TSNode> declarator_name(TSNode d) {
  auto n = child(d, "name");
  if (n && kind(*n) == "identifier") return n;
  return std::nullopt;
}

// Reads only the node's own list; parameters of enclosing declarations come from the Context.
Names type_parameter_names(const Walk& w, TSNode n) {
  Names out;
  auto list = first_of(n, "type_parameter_list");
  if (!list) return out;
  for (TSNode p : syntax::named_children(*list))
    if (auto name = child(p, "name")) out.emplace_back(text_of(w, *name));
  return out;
}

// Modifiers as written and in source order, one text each, so "private protected" yields two
// entries.
Names modifier_texts(const Walk& w, TSNode n) {
  Names out;
  for (TSNode c : syntax::named_children(n))
    if (kind(c) == "modifier") out.emplace_back(text_of(w, c));
  return out;
}

// The order of the tests settles combined modifiers: "private protected" and "protected internal"
// both become internal, because private is tested later. The fallback applies when no access
// modifier is written, and depends on where the declaration stands.
Visibility visibility_of(const Names& m, Visibility fallback) {
  if (contains(m, "public")) return Visibility::public_;
  if (contains(m, "protected") || contains(m, "internal")) return Visibility::internal;
  if (contains(m, "private") || contains(m, "file")) return Visibility::private_;
  return fallback;
}

// The name without arity, or an empty string for a node without a name; type declarations append
// their arity themselves.
std::string declared_name(const Walk& w, TSNode n) {
  auto name = child(n, "name");
  return name ? type_name(w, *name, false).name : std::string();
}

// Returns an extended copy and leaves cx alone, so the parameters of one generic method do not
// hide real types in the next.
Context with_type_parameters(const Context& cx, const Names& names) {
  Context out = cx;
  for (const auto& n : names) out.type_params.push_back(n);
  return out;
}

// Searches from the innermost scope outwards, so a lambda's own x wins over the x of its method. A
// name no scope declares is returned as it is, which is how fields and properties keep their plain
// names.
std::string lookup_local(const Walk& w, SV name) {
  for (auto it = w.scopes.rbegin(); it != w.scopes.rend(); ++it)
    for (const auto& [n, t] : *it)
      if (n == name) return t;
  return std::string(name);
}

// Decides whether a bare identifier in an expression is worth recording as a type. In
// "Order.Parse(s)" the name Order passes unless the type has a member called Order, while
// "order.Parse(s)" fails on its first letter. Letters beyond ASCII are judged by their Unicode
// case.
bool passes_uppercase(const Walk& w, SV t, const Context& cx) {
  if (t.empty()) return false;
  std::size_t i = 0;
  const char32_t c = unicode::next_scalar(t, i);
  const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0x80 && u_isupper(static_cast<UChar32>(c)));
  (void)w;
  return upper && !contains(cx.member_names, t);
}

// ---- recorders --------------------------------------------------------------

std::optional<std::string> receiver(const Walk& w, TSNode r) {
  // Reduces the expression in front of a member to a name that bindings use as well. Only simple
  // shapes have one: x, a postfix form such as x!, and this.x or base.x. Anything else, like a
  // call result, gives nothing and no call is recorded for it.
  const SV k = kind(r);
  if (k == "identifier") return lookup_local(w, text_of(w, r));
  if (k == "postfix_unary_expression" && ts_node_named_child_count(r) == 1) {
    TSNode c = ts_node_named_child(r, 0);
    if (kind(c) == "identifier") return lookup_local(w, text_of(w, c));
    return std::nullopt;
  }
  if (k == "member_access_expression") {
    auto e = child(r, "expression");
    auto n = child(r, "name");
    // Skips the scope look-up on purpose: this.x means the member even where a parameter called x
    // is in scope.
    if (e && n && (kind(*e) == "this" || kind(*e) == "base") && kind(*n) == "identifier")
      return std::string(text_of(w, *n));
  }
  return std::nullopt;
}

// Records that a name holds a value of a type. The name goes through lookup_local, so the scope
// that declares it must already be open; otherwise a parameter would be recorded as if it were a
// member. A missing name or type, or a type without a bindable name, adds nothing.
void add_binding(Walk& w, std::optional<TSNode> name, std::optional<TSNode> type, const Context& cx, How how) {
  if (!type || !name) return;
  auto t = binding_type_name(w, *type, cx);
  if (!t) return;
  if (contains(cx.base_type_arguments, *t)) how = How::code;
  w.facts.bindings.push_back(Binding{cx.by, lookup_local(w, text_of(w, *name)), std::move(*t), how, line_of(*name)});
}

// Ties a member name to the receiver it is used on. It also runs for plain accesses, so reading
// a.Count adds an entry just as a.Clear() does.
void record_call(Walk& w, TSNode r, TSNode member, const Context& cx) {
  if (auto on = receiver(w, r)) w.facts.calls.push_back(Call{cx.by, std::move(*on), type_name(w, member, false).name});
}

// Records that a value is handed on as a whole, using "*" in place of a member name, because what
// is used of it can no longer be told from this expression.
void escape(Walk& w, std::optional<TSNode> v, const Context& cx) {
  if (!v) return;
  if (auto on = receiver(w, *v)) w.facts.calls.push_back(Call{cx.by, std::move(*on), "*"});
}

// ---- the body and type walkers ------------------------------------------------

void visit_body(Walk& w, TSNode n, const Context& cx, How how);

// Records the named types inside a type expression. Dictionary<Key, List<Item>> gives uses of
// "Dictionary<,>", "Key", "List<>" and "Item", all with the same How. Built-in types match no
// branch and leave no trace.
void visit_type(Walk& w, TSNode n, const Context& cx, How how) {
  const SV k = kind(n);
  if (k == "identifier" || k == "generic_name" || k == "qualified_name" || k == "alias_qualified_name") {
    Rendered r = type_name(w, n, true);
    if (!contains(cx.type_params, r.name) && !not_a_type(r.name))
      w.facts.uses.push_back(Use{r.name, cx.by, line_of(n), how});
    // The arguments are visited even when the outer name was skipped, since they may name types of
    // their own.
    for (TSNode list : r.argument_lists)
      for (TSNode a : syntax::named_children(list)) guarded(w, [&] { visit_type(w, a, cx, how); });
  } else if (k == "ref_type" || k == "array_type" || k == "tuple_type" || k == "scoped_type" || k == "pointer_type" ||
             k == "nullable_type" || k == "function_pointer_type") {
    for (TSNode c : syntax::named_children(n)) guarded(w, [&] { visit_type(w, c, cx, how); });
  } else if (k == "tuple_element" || k == "function_pointer_parameter") {
    if (auto t = child(n, "type")) guarded(w, [&] { visit_type(w, *t, cx, how); });
  } else if (k == "array_rank_specifier") {
    // An array size is an expression and not a type, so it goes back to the body walker.
    if (has_children(n)) guarded(w, [&] { visit_body(w, n, cx, how); });
  }
}

// The default step for a node: children in a type position go to visit_type and the rest to
// visit_body. Leaves outside a type position are skipped, so a bare identifier leaves no fact
// unless a rule of its parent reads it.
void visit_children(Walk& w, TSNode n, const Context& cx, How how) {
  const SV k = kind(n);
  // For these nodes the type child is what gets created, so "new Order()" records Order as
  // construct, whatever How the surroundings carry.
  const bool construct = k == "object_creation_expression" || k == "array_creation_expression";
  // The right side of "x as Order" or "x is Order" is a type although its field is not called
  // type.
  const bool type_right = k == "as_expression" || k == "is_expression";
  syntax::Walker cursor(n);
  if (cursor.first_child()) {
    do {
      const TSNode c = cursor.node();
      if (!ts_node_is_named(c)) continue;
      const char* fname = cursor.field_name();
      const SV f = fname ? SV(fname) : SV();
      // visit_body has already recorded the attribute's name as a type; walking it here as well
      // would count it twice.
      if (k == "attribute" && f == "name") continue;
      if (f == "type" || f == "returns" || (type_right && f == "right")) {
        guarded(w, [&] { visit_type(w, c, cx, construct ? How::construct : how); });
      } else if (has_children(c)) {
        guarded(w, [&] { visit_body(w, c, cx, how); });
      }
    } while (cursor.next_sibling());
  }
}

// Notes the member name alone, whatever it is reached through. A generic name has children, and
// walking them records the types in Get<Order>().
void record_reach(Walk& w, TSNode n, const Context& cx, How how) {
  auto name = child(n, "name");
  if (!name) return;
  w.facts.reached.push_back(Reach{cx.by, type_name(w, *name, false).name});
  if (has_children(*name)) guarded(w, [&] { visit_body(w, *name, cx, how); });
}

// Handles both a.B and the a.B in a.B(). The left side counts as a type when it looks like one,
// and with invoked set that type is recorded as construct: "Order.Create()" constructs,
// "Order.Empty" keeps the How passed in. A compound left side, such as a.B in a.B.C, is walked as
// an ordinary expression.
void visit_member_access(Walk& w, TSNode n, const Context& cx, How how, bool invoked) {
  record_reach(w, n, cx, how);
  auto e = child(n, "expression");
  if (!e) return;
  if (auto name = child(n, "name")) record_call(w, *e, *name, cx);
  const SV ek = kind(*e);
  const How th = invoked ? How::construct : how;
  if (ek == "identifier") {
    if (passes_uppercase(w, text_of(w, *e), cx)) guarded(w, [&] { visit_type(w, *e, cx, th); });
  } else if (ek == "generic_name" || ek == "qualified_name" || ek == "alias_qualified_name") {
    guarded(w, [&] { visit_type(w, *e, cx, th); });
  } else if (has_children(*e)) {
    guarded(w, [&] { visit_body(w, *e, cx, how); });
  }
}

// Node kinds that declare local names. A kind added here also needs its names read by
// declared_names, whose default branch takes the name fields.
constexpr std::array<SV, 13> kDeclaring = {
    "parameter", "from_clause", "tuple_pattern", "recursive_pattern", "catch_declaration", "variable_declarator",
    "declaration_pattern", "declaration_expression", "parenthesized_variable_designation", "let_clause",
    "join_into_clause", "join_clause", "foreach_statement"};
// Callables with a scope of their own inside another body; names declared in them do not count for
// the scopes around them.
constexpr std::array<SV, 3> kNested = {"lambda_expression", "local_function_statement", "anonymous_method_expression"};
// What opens a local scope: the members with a body or accessors, and the
// nested callables.
constexpr std::array<SV, 11> kScopes = {
    "property_declaration",    "event_declaration",   "method_declaration",
    "constructor_declaration", "indexer_declaration", "operator_declaration",
    "conversion_operator_declaration", "destructor_declaration", "lambda_expression",
    "local_function_statement", "anonymous_method_expression"};

// Built on first use and then kept, because kind look-ups run for a great many nodes.
const syntax::KindSet& declaring_kinds() {
  static const syntax::KindSet set(syntax::grammar(syntax::Grammar::c_sharp), kDeclaring);
  return set;
}
const syntax::KindSet& nested_kinds() {
  static const syntax::KindSet set(syntax::grammar(syntax::Grammar::c_sharp), kNested);
  return set;
}

// The names one node of a declaring kind declares, appended in order.
void declared_names(const Walk& w, TSNode n, Names& out) {
  // Most kinds carry name fields and fall to the last branch; the query clauses and foreach keep
  // their names elsewhere.
  const SV k = kind(n);
  if (k == "let_clause" || k == "join_into_clause") {
    if (auto id = first_of(n, "identifier")) out.emplace_back(text_of(w, *id));
  } else if (k == "join_clause") {
    // In "join Order o in orders" the type may be a bare identifier as well, so it is told apart
    // by node and not by kind.
    auto type = child(n, "type");
    for (TSNode c : syntax::named_children(n))
      if (kind(c) == "identifier" && !(type && ts_node_eq(c, *type))) out.emplace_back(text_of(w, c));
  } else if (k == "foreach_statement") {
    if (auto left = child(n, "left")) out.emplace_back(text_of(w, *left));
  } else {
    for (TSNode c : syntax::field_children(n, "name")) out.emplace_back(text_of(w, c));
  }
}

// The names declared below `root`, in pre-order, leaving out those of the
// callables nested in it.
Names lambda_declared_names(const Walk& w, TSNode root) {
  // The slow path for a single scope. It must yield the same names as gather_scope_names, hence
  // the same stop at nested callables; root itself is exempt, as it may be such a callable.
  Names out;
  syntax::each_named_node(root, [&](TSNode n) {
    if (!ts_node_eq(n, root) && nested_kinds().contains(n)) return false;
    if (declaring_kinds().contains(n)) declared_names(w, n, out);
    return true;
  });
  return out;
}

// `lambda_declared_names` of every node that opens a scope, from the nodes
// the function facts' walk gathered in pre-order: each declaration goes to
// the scopes open around it, out to the nearest nested callable. One walk
// of the file instead of one more per scope. A node that comes later in
// pre-order lies inside an earlier one exactly when it starts before that
// one ends, unless it is empty; with an empty one about, every scope is
// read on its own as before.
void gather_scope_names(Walk& w, const std::vector<TSNode>& gathered) {
  static const syntax::KindSet scopes(syntax::grammar(syntax::Grammar::c_sharp), kScopes);
  // A scope whose end has not been passed yet: its end byte, its place in scope_names, and whether
  // names stop there.
  struct Open {
    std::uint32_t end;
    std::size_t entry;
    bool nested;
  };
  std::vector<Open> open;
  Names found;
  for (const TSNode n : gathered) {
    const std::uint32_t start = ts_node_start_byte(n);
    const std::uint32_t end = ts_node_end_byte(n);
    if (start >= end) {
      w.scope_index.clear();
      w.scope_names.clear();
      return;
    }
    while (!open.empty() && start >= open.back().end) open.pop_back();
    if (scopes.contains(n)) {
      // The entry is kept as an index, because the emplace_back below may move the vector's
      // elements.
      open.push_back({end, w.scope_names.size(), nested_kinds().contains(n)});
      w.scope_index.emplace_back(n.id, w.scope_names.size());
      w.scope_names.emplace_back();
      continue;
    }
    found.clear();
    declared_names(w, n, found);
    if (found.empty()) continue;
    // Hands the names outwards and stops after the first nested callable. For a variable inside a
    // lambda in a method, the lambda's scope gets the name and the method's does not; a variable
    // in the method body itself reaches the method.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      Names& to = w.scope_names[it->entry];
      to.insert(to.end(), found.begin(), found.end());
      if (it->nested) break;
    }
  }
  // scope_of uses a binary search, so the index has to be sorted by node id before the descent
  // starts.
  std::sort(w.scope_index.begin(), w.scope_index.end());
}

LocalScope scope_of(const Walk& w, TSNode n) {
  const TSPoint p = ts_node_start_point(n);
  const std::string at = "@" + std::to_string(p.row + 1) + ":" + std::to_string(p.column + 1);
  // Paired with 0, the smallest index, the search lands on the node's entry if there is one. A
  // miss, as after gathering gave up, falls back to reading the scope directly.
  const auto found = std::lower_bound(w.scope_index.begin(), w.scope_index.end(),
                                      std::pair<const void*, std::size_t>(n.id, 0));
  Names unlisted;
  const Names* names = &unlisted;
  if (found != w.scope_index.end() && found->first == n.id) {
    names = &w.scope_names[found->second];
  } else {
    unlisted = lambda_declared_names(w, n);
  }
  LocalScope s;
  s.reserve(names->size());
  for (const auto& name : *names) s.emplace_back(name, name + at);
  return s;
}

// Compares the last segment of the attribute's name without the optional suffix, so [FromBody],
// [FromBodyAttribute] and [Mvc.FromBody] all match.
bool is_binding_attribute(const Walk& w, TSNode attribute) {
  auto name = child(attribute, "name");
  if (!name) return false;
  const std::string full = type_name(w, *name, false).name;
  SV part = full;
  if (const auto dot = part.rfind('.'); dot != SV::npos) part = part.substr(dot + 1);
  if (part.size() > 8 && part.ends_with("Attribute")) part.remove_suffix(9);
  return part == "FromBody" || part == "FromForm" || part == "FromHeader" || part == "FromQuery" || part == "FromRoute";
}

// Binds each parameter to its type and walks its type, attributes and default value. param_how
// applies to the binding and walk_how to the types seen on the way, so the two can differ. Open
// the scope first where parameters are local; for primary constructors none is open, and the names
// stay plain like fields.
void bind_parameters(Walk& w, TSNode list, const Context& cx, How walk_how, How param_how) {
  for (TSNode x : syntax::named_children(list)) {
    How how = param_how;
    // A parameter carrying one of the binding attributes is recorded as code even where its
    // siblings count as signature.
    for (TSNode al : syntax::named_children(x))
      if (kind(al) == "attribute_list")
        for (TSNode a : syntax::named_children(al))
          if (kind(a) == "attribute" && is_binding_attribute(w, a)) how = How::code;
    add_binding(w, child(x, "name"), child(x, "type"), cx, how);
    if (has_children(x)) guarded(w, [&] { visit_body(w, x, cx, walk_how); });
  }
}

// Walks a lambda, anonymous method or local function inside its own scope. Only a local function
// can add type parameters, and its parameters bind as signature while those of the other two bind
// as code.
void scoped_walk(Walk& w, TSNode n, const Context& outer, How how) {
  const bool local_function = kind(n) == "local_function_statement";
  const Context cx = local_function ? with_type_parameters(outer, type_parameter_names(w, n)) : outer;
  const How param_how = local_function ? How::signature : How::code;
  // Pushed before the loop so that parameters and body both resolve to the suffixed names, and
  // popped after it so that later siblings do not.
  w.scopes.push_back(scope_of(w, n));
  for (const auto& [c, f] : named_children_with_fields(n)) {
    if (f == "parameters" && kind(c) == "parameter_list") {
      bind_parameters(w, c, cx, how, param_how);
    } else if (f == "type") {
      guarded(w, [&] { visit_type(w, c, cx, how); });
    } else if (has_children(c)) {
      guarded(w, [&] { visit_body(w, c, cx, how); });
    }
  }
  w.scopes.pop_back();
}

// The kinds visit_body has a rule for; any other node only has its children
// walked, decided by one look-up.
bool has_body_rule(TSNode n) {
  // A kind handled in visit_body has to be listed here as well, or its rule never runs: an
  // unlisted node goes straight to visit_children. Names in the second array count the same as
  // those in the first.
  static const std::array<SV, 25> kinds = {
      "comment", "string_literal", "raw_string_literal", "verbatim_string_literal", "attribute", "type_argument_list",
      "explicit_interface_specifier", "member_access_expression", "member_binding_expression",
      "invocation_expression", "lambda_expression", "anonymous_method_expression", "local_function_statement",
      "constant_pattern", "foreach_statement", "variable_declaration", "declaration_pattern",
      "declaration_expression", "recursive_pattern", "catch_declaration", "from_clause",
      "conditional_access_expression", "argument", "return_statement", "arrow_expression_clause"};
  static const std::array<SV, 2> more = {"variable_declarator", "assignment_expression"};
  static const syntax::KindSet set = [] {
    std::vector<SV> all(kinds.begin(), kinds.end());
    all.insert(all.end(), more.begin(), more.end());
    return syntax::KindSet(syntax::grammar(syntax::Grammar::c_sharp), all);
  }();
  return set.contains(n);
}

// Applies the rule for one statement or expression. Branches that return have dealt with the
// children themselves; the others add a binding, call or escape and then fall through to
// visit_children, so nested expressions are still seen.
void visit_body(Walk& w, TSNode n, const Context& cx, How how) {
  if (!has_body_rule(n)) {
    visit_children(w, n, cx, how);
    return;
  }
  const SV k = kind(n);
  // Interpolated strings are not among these, so the expressions in their holes are walked like
  // other code.
  if (k == "comment" || k == "string_literal" || k == "raw_string_literal" || k == "verbatim_string_literal") return;
  if (k == "attribute") {
    // An attribute's name is a type, and its uses are recorded as code wherever the attribute
    // stands.
    if (auto name = child(n, "name")) guarded(w, [&] { visit_type(w, *name, cx, How::code); });
    visit_children(w, n, cx, How::code);
    return;
  }
  if (k == "type_argument_list" || k == "explicit_interface_specifier") {
    for (TSNode c : syntax::named_children(n)) guarded(w, [&] { visit_type(w, c, cx, how); });
    return;
  }
  if (k == "member_access_expression") {
    visit_member_access(w, n, cx, how, false);
    return;
  }
  if (k == "member_binding_expression") {
    // The ".B" of "a?.B" holds no receiver; the call on a is recorded by the
    // conditional_access_expression rule, which sees both sides.
    record_reach(w, n, cx, how);
    return;
  }
  if (k == "invocation_expression") {
    auto fn = child(n, "function");
    // A bare identifier in nameof(Order) is a leaf that the general walk would skip, so it is
    // recorded here when it looks like a type.
    if (fn && text_of(w, *fn) == "nameof") {
      if (auto args = child(n, "arguments"))
        for (TSNode a : syntax::named_children(*args))
          if (auto id = first_of(a, "identifier"); id && passes_uppercase(w, text_of(w, *id), cx))
            guarded(w, [&] { visit_type(w, *id, cx, how); });
    }
    for (const auto& [c, f] : named_children_with_fields(n)) {
      if (f == "function" && kind(c) == "member_access_expression") {
        // Called directly rather than through visit_body, which would pass invoked as false and
        // lose the construct marking.
        guarded(w, [&] { visit_member_access(w, c, cx, how, true); });
      } else if (has_children(c)) {
        guarded(w, [&] { visit_body(w, c, cx, how); });
      }
    }
    return;
  }
  if (k == "lambda_expression" || k == "anonymous_method_expression" || k == "local_function_statement") {
    scoped_walk(w, n, cx, how);
    return;
  }
  if (k == "constant_pattern") {
    // In "x is Order" or "case Order:" the name can parse as a constant, so an uppercase name that
    // is no member is taken for a type.
    if (auto id = first_of(n, "identifier"); id && passes_uppercase(w, text_of(w, *id), cx))
      guarded(w, [&] { visit_type(w, *id, cx, how); });
  } else if (k == "foreach_statement") {
    add_binding(w, child(n, "left"), child(n, "type"), cx, How::code);
  } else if (k == "variable_declaration") {
    auto type = child(n, "type");
    for (TSNode d : syntax::named_children(n)) {
      if (kind(d) != "variable_declarator") continue;
      auto name = declarator_name(d);
      std::optional<TSNode> t = type;
      // For var the type is read off the initializer: "var o = new Order()", "var o = (Order)x"
      // and "var o = x as Order" all bind o to Order. With "var o = Load()" the type stays empty
      // and add_binding records nothing.
      if (type && kind(*type) == "implicit_type") {
        t.reset();
        for (TSNode c : syntax::named_children(d)) {
          if (name && ts_node_eq(c, *name)) continue;
          const SV ck = kind(c);
          if (ck == "as_expression") {
            t = child(c, "right");
          } else if (ck == "cast_expression" || ck == "object_creation_expression") {
            t = child(c, "type");
          }
          // Only the first child after the name is examined, since that is the initializer.
          break;
        }
      }
      add_binding(w, name, t, cx, How::code);
    }
  } else if (k == "declaration_pattern" || k == "declaration_expression" || k == "recursive_pattern" ||
             k == "catch_declaration" || k == "from_clause") {
    // Covers forms such as "is Order o", "out Order o", "catch (Error e)" and "from Order o in
    // list"; without a name or a named type no binding results.
    add_binding(w, child(n, "name"), child(n, "type"), cx, How::code);
  } else if (k == "conditional_access_expression") {
    auto cond = child(n, "condition");
    if (auto mb = first_of(n, "member_binding_expression"); cond && mb)
      if (auto name = child(*mb, "name")) record_call(w, *cond, *name, cx);
  } else if (k == "argument") {
    // The value is the last child, because a label comes before it: in "f(key: repo)" it is repo
    // that escapes, not key.
    const std::uint32_t c = ts_node_named_child_count(n);
    if (c > 0) escape(w, ts_node_named_child(n, c - 1), cx);
  } else if (k == "return_statement" || k == "arrow_expression_clause") {
    if (ts_node_named_child_count(n) > 0) escape(w, ts_node_named_child(n, 0), cx);
  } else if (k == "variable_declarator") {
    // The first child is the name, so a second one is the initial value: in "var a = b", b
    // escapes.
    if (ts_node_named_child_count(n) >= 2) escape(w, ts_node_named_child(n, 1), cx);
  } else if (k == "assignment_expression") {
    std::optional<std::string> left;
    if (auto l = child(n, "left")) left = receiver(w, *l);
    // Storing into a plain member name, as in "_repo = repo", is not counted as an escape. When
    // the left side is a local, known by the "@" in its unique form, or has no simple name, the
    // right side is.
    if (!left || left->find('@') != std::string::npos) escape(w, child(n, "right"), cx);
  }
  visit_children(w, n, cx, how);
}

// ---- members and types -------------------------------------------------------

void read_type_declaration(Walk& w, TSNode n, const std::string& scope, const Context& outer, Visibility fallback);

// Walks one whole member: parameters, declared types, attributes and body. Types in the signature
// are recorded as signature, or field for properties and events, and everything else as code. The
// caller opens the scope for members that need one.
void walk_signature(Walk& w, TSNode n, const Context& d, How param_how) {
  const Context e = with_type_parameters(d, type_parameter_names(w, n));
  const SV k = kind(n);
  const How type_how = k == "property_declaration" || k == "event_declaration" ? How::field : How::signature;
  for (const auto& [c, f] : named_children_with_fields(n)) {
    if (f == "parameters") {
      bind_parameters(w, c, e, How::signature, param_how);
    } else if (f == "returns" || f == "type") {
      guarded(w, [&] { visit_type(w, c, e, type_how); });
    } else if (kind(c) == "variable_declaration") {
      auto type = child(c, "type");
      // One declaration can name several variables, as in "Order a, b;". Each gets its own
      // binding, while the loop after this one records the shared type as a single use.
      for (TSNode vd : syntax::named_children(c)) {
        if (kind(vd) != "variable_declarator") continue;
        add_binding(w, declarator_name(vd), type, e, How::field);
      }
      for (const auto& [vc, vf] : named_children_with_fields(c)) {
        if (vf == "type") {
          guarded(w, [&] { visit_type(w, vc, e, How::field); });
        } else if (has_children(vc)) {
          guarded(w, [&] { visit_body(w, vc, e, How::code); });
        }
      }
    } else if (has_children(c)) {
      guarded(w, [&] { visit_body(w, c, e, How::code); });
    }
  }
}

// Nodes of other kinds in a type body are passed over entirely: visit_member neither lists them
// nor walks their contents.
bool is_member_kind(SV k) {
  return k == "field_declaration" || k == "event_field_declaration" || k == "property_declaration" ||
         k == "event_declaration" || k == "method_declaration" || k == "constructor_declaration" ||
         k == "indexer_declaration" || k == "operator_declaration" || k == "conversion_operator_declaration" ||
         k == "destructor_declaration";
}

// Reads the members of one type body into members and their contents into the facts. Nested types
// go to read_type_declaration with q, the full name of the enclosing type, as their scope. A
// destructor gets no entry in the list, yet its body is walked.
void visit_member(Walk& w, TSNode body, const std::string& q, const Context& d, TypeKind enclosing,
                  std::vector<Member>& members) {
  for (TSNode m : syntax::named_children(body)) {
    const SV k = kind(m);
    if (k == "preproc_if" || k == "preproc_elif" || k == "preproc_else") {
      // Conditional blocks are looked into with the same list, so members from all branches end up
      // in the type.
      guarded(w, [&] { visit_member(w, m, q, d, enclosing, members); });
      continue;
    }
    if (k == "class_declaration" || k == "struct_declaration" || k == "record_declaration" ||
        k == "interface_declaration" || k == "enum_declaration" || k == "delegate_declaration") {
      guarded(w, [&] {
        // Without a modifier, a type nested in an interface is public and one nested elsewhere is
        // private.
        read_type_declaration(w, m, q, d, enclosing == TypeKind::interface ? Visibility::public_ : Visibility::private_);
      });
      continue;
    }
    if (!is_member_kind(k)) continue;
    std::vector<std::pair<std::string, std::uint64_t>> names;
    MemberKind mk = MemberKind::method;
    if (k == "field_declaration" || k == "event_field_declaration") {
      mk = MemberKind::field;
      if (auto vd = first_of(m, "variable_declaration"))
        for (TSNode decl : syntax::named_children(*vd))
          if (kind(decl) == "variable_declarator") names.emplace_back(declared_name(w, decl), line_of(decl));
    } else if (k == "property_declaration" || k == "event_declaration") {
      mk = MemberKind::field;
      if (auto n = child(m, "name")) names.emplace_back(text_of(w, *n), line_of(*n));
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      if (auto n = child(m, "name")) names.emplace_back(text_of(w, *n), line_of(*n));
    } else if (k == "indexer_declaration") {
      names.emplace_back("this", line_of(m));
    } else if (k == "operator_declaration" || k == "conversion_operator_declaration") {
      // Operators have no name field, so one is made from the symbol or, for a conversion, from
      // the target type: "operator +" or "operator int".
      std::string name = "operator ";
      if (auto op = child(m, "operator")) {
        name += text_of(w, *op);
      } else if (auto t = child(m, "type")) {
        name += text_of(w, *t);
      }
      names.emplace_back(std::move(name), line_of(m));
    }
    const Names mods = modifier_texts(w, m);
    // An explicitly implemented interface member carries no access modifier, so public is its
    // fallback just as for members of an interface.
    const bool explicit_interface = first_of(m, "explicit_interface_specifier").has_value();
    const Visibility vis = visibility_of(
        mods, explicit_interface || enclosing == TypeKind::interface ? Visibility::public_ : Visibility::private_);
    bool abstract_ = contains(mods, "abstract");
    if (!abstract_ && enclosing == TypeKind::interface) {
      if (k == "field_declaration") {
        abstract_ = false;
      } else if (k == "event_field_declaration") {
        // Interface members are abstract without saying so, unless they bring an implementation:
        // "int X { get; }" and "void F();" are abstract, "int X => 1;" and "int X { get => 1; }"
        // are not. Fields never are, field-like events are.
        abstract_ = true;
      } else if (!child(m, "body") && !child(m, "value")) {
        bool implemented = false;
        if (auto acc = child(m, "accessors"))
          for (TSNode a : syntax::named_children(*acc))
            if (child(a, "body")) implemented = true;
        abstract_ = !implemented;
      }
    }
    auto params = child(m, "parameters");
    std::size_t count = 0;
    // The receiver of an extension method is left out of the count, as callers write it before the
    // dot: F(this Order o, int n) has arity 1.
    if (params)
      for (TSNode p : syntax::named_children(*params))
        if (kind(p) == "parameter" && !contains(modifier_texts(w, p), "this")) ++count;
    for (auto& [name, line] : names) {
      // Must come before the push_back below, which moves name away. Members without a parameter
      // list get no arity.
      if (params) w.facts.arities.push_back(Arity{std::string(d.by.view()), name, count, std::nullopt});
      members.push_back(Member{std::move(name), mk, vis, line, abstract_});
    }
    // For overrides and explicit implementations the parameters and the property type bind as code
    // instead of signature or field.
    const bool code = explicit_interface || contains(mods, "override");
    const How param_how = code ? How::code : How::signature;
    if (k == "field_declaration" || k == "event_field_declaration") {
      // Fields are walked without a scope, so their names stay plain and match the uses of them in
      // method bodies.
      walk_signature(w, m, d, param_how);
      continue;
    }
    if (k == "property_declaration" || k == "event_declaration")
      add_binding(w, child(m, "name"), child(m, "type"), d, code ? How::code : How::field);
    w.scopes.push_back(scope_of(w, m));
    walk_signature(w, m, d, param_how);
    w.scopes.pop_back();
  }
}

// Enum values are listed as public fields, with those in conditional blocks included whichever
// branch they stand in.
void enum_members(Walk& w, TSNode list, std::vector<Member>& out) {
  for (TSNode c : syntax::named_children(list)) {
    const SV k = kind(c);
    if (k == "enum_member_declaration") {
      out.push_back(Member{declared_name(w, c), MemberKind::field, Visibility::public_, line_of(c), false});
    } else if (k == "preproc_if" || k == "preproc_elif" || k == "preproc_else") {
      guarded(w, [&] { enum_members(w, c, out); });
    }
  }
}

// Compares whole segments: "App.Internal.Io" matches, "App.InternalTools" does not, and neither
// does an empty scope.
bool in_internal_segment(SV scope) {
  for (std::size_t from = 0;;) {
    const auto dot = scope.find('.', from);
    const SV part = scope.substr(from, dot == SV::npos ? SV::npos : dot - from);
    if (part == "Internal" || part == "Internals") return true;
    if (dot == SV::npos) return false;
    from = dot + 1;
  }
}

// Records one type and then everything inside it. It settles name, kind and context first, then
// the base types, then stores the type, and walks the body last, since the body walk needs the
// finished context. fallback is the visibility used when no modifier is given.
void read_type_declaration(Walk& w, TSNode n, const std::string& scope, const Context& outer, Visibility fallback) {
  std::string name = declared_name(w, n);
  if (auto tpl = first_of(n, "type_parameter_list")) name += generic_arity(*tpl);
  const SV k = kind(n);
  TypeKind tk = TypeKind::class_;
  Word word = Word::of_static("class");
  // Tells whether the listed bases are implemented: true for structs, false for interfaces, which
  // extend theirs. It stays empty for classes, where the syntax alone does not tell a base class
  // from an interface.
  std::optional<bool> implements;
  bool value = false;
  if (k == "struct_declaration") {
    tk = TypeKind::struct_;
    word = Word::of_static("struct");
    implements = true;
    value = true;
  } else if (k == "record_declaration") {
    word = Word::of_static("record");
    value = true;
    // Both record forms share one node kind, so a struct keyword among the children decides. The
    // word stays "record" either way, and the parameter handling below relies on that.
    bool record_struct = false;
    const std::uint32_t count = ts_node_child_count(n);
    for (std::uint32_t i = 0; i < count; ++i)
      if (kind(ts_node_child(n, i)) == "struct") record_struct = true;
    if (record_struct) {
      tk = TypeKind::struct_;
      implements = true;
    }
  } else if (k == "interface_declaration") {
    tk = TypeKind::interface;
    word = Word::of_static("interface");
    implements = false;
  } else if (k == "enum_declaration") {
    tk = TypeKind::enum_;
    word = Word::of_static("enum");
  } else if (k == "delegate_declaration") {
    word = Word::of_static("delegate");
  }
  const Names mods = modifier_texts(w, n);
  // Only an outermost type looks at the scope. For a nested type the scope also contains type
  // names, and a type called Internal would pass for a namespace, so the answer is inherited.
  const bool internal_ns = !outer.by.has_value() ? in_internal_segment(scope) : outer.in_internal_namespace;
  Context d;
  d.by = SharedText(name);
  d.type_params = outer.type_params;
  for (auto& p : type_parameter_names(w, n)) d.type_params.push_back(std::move(p));
  // Names of enclosing types stay visible in nested ones. All names are collected before any body
  // is walked, so a member declared further down is already known when a method above it uses it.
  d.member_names = outer.member_names;
  if (auto pl = first_of(n, "parameter_list"))
    for (TSNode p : syntax::named_children(*pl))
      if (auto pn = child(p, "name")) d.member_names.emplace_back(text_of(w, *pn));
  if (auto body = child(n, "body")) {
    for (TSNode m : syntax::named_children(*body)) {
      if (auto vd = first_of(m, "variable_declaration")) {
        for (TSNode decl : syntax::named_children(*vd))
          if (kind(decl) == "variable_declarator")
            if (auto dn = child(decl, "name")) d.member_names.emplace_back(text_of(w, *dn));
      } else if (auto mn = child(m, "name")) {
        d.member_names.emplace_back(text_of(w, *mn));
      }
    }
  }
  auto base_list = first_of(n, "base_list");
  if (base_list) {
    // An explicit stack finds type arguments at any depth: the base Handler<List<Order>> yields
    // "List<>" and "Order". Constructor arguments are left out, as they hold expressions and not
    // base types.
    std::vector<TSNode> work{*base_list};
    while (!work.empty()) {
      TSNode cur = work.back();
      work.pop_back();
      if (kind(cur) == "type_argument_list") {
        for (TSNode a : syntax::named_children(cur)) {
          const SV ak = kind(a);
          if (ak == "identifier" || ak == "generic_name" || ak == "qualified_name" || ak == "alias_qualified_name")
            d.base_type_arguments.push_back(type_name(w, a, true).name);
        }
      }
      for (TSNode c : syntax::named_children(cur))
        if (kind(c) != "argument_list") work.push_back(c);
    }
  }
  d.in_internal_namespace = internal_ns;
  TypeFact t;
  // Uses in the base list are recorded as code, and the relation itself goes into supers with its
  // line.
  auto base_type = [&](TSNode type) {
    guarded(w, [&] { visit_type(w, type, d, How::code); });
    t.supers.push_back(Super{type_name(w, type, true).name, line_of(type), implements});
  };
  // What follows the colon of an enum is its storage type, so it is not recorded as a super.
  if (tk != TypeKind::enum_ && base_list) {
    for (TSNode b : syntax::named_children(*base_list)) {
      const SV bk = kind(b);
      if (bk == "primary_constructor_base_type") {
        if (auto type = child(b, "type")) base_type(*type);
        for (TSNode a : syntax::named_children(b))
          if (kind(a) == "argument_list" && has_children(a)) guarded(w, [&] { visit_body(w, a, d, How::code); });
      } else if (bk == "argument_list") {
        if (has_children(b)) guarded(w, [&] { visit_body(w, b, d, How::code); });
      } else {
        base_type(b);
      }
    }
  }
  Visibility vis = visibility_of(mods, fallback);
  // Public types in an internal namespace are set apart as hidden; other visibilities stay as
  // declared.
  if (vis == Visibility::public_ && internal_ns) vis = Visibility::hidden;
  t.name = name;
  t.scope = scope;
  t.kind = tk;
  t.word = word;
  t.abstract_ = tk == TypeKind::interface || contains(mods, "abstract");
  t.visibility = vis;
  t.span = syntax::span(n);
  const std::uint32_t count = ts_node_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    const SV ck = kind(c);
    if (ts_node_is_extra(c) || ck == "attribute_list" || ck == "preproc_if_in_attribute_list") continue;
    t.span.line = line_of(c);
    break;
  }
  // The type is stored before its body is read, so it precedes its nested types. Those grow the
  // same vector, which may move its elements; that is why the position is kept and not a
  // reference.
  const std::size_t at = w.facts.types.size();
  w.facts.types.push_back(std::move(t));
  const std::string q = scope.empty() ? name : scope + "." + name;
  // Structs and all records are entered under their full name, scope and arity included.
  if (value) w.facts.values.insert(q);
  std::vector<Member> members;
  for (const auto& [c, f] : named_children_with_fields(n)) {
    const SV ck = kind(c);
    if (ck == "parameter_list") {
      if (word.view() == "record") {
        // Parameters of a record are listed as public fields and bound as such; those of a class
        // or struct with a primary constructor only count as signature and add no members.
        for (TSNode p : syntax::named_children(c))
          if (kind(p) == "parameter")
            members.push_back(Member{declared_name(w, p), MemberKind::field, Visibility::public_, line_of(p), false});
        bind_parameters(w, c, d, How::field, How::field);
      } else if (k == "delegate_declaration") {
        // A delegate has no body that could use its parameters, so only the types in them are
        // recorded and no names are bound.
        if (has_children(c)) guarded(w, [&] { visit_body(w, c, d, How::signature); });
      } else {
        bind_parameters(w, c, d, How::signature, How::signature);
      }
    } else if (ck == "attribute_list" || ck == "type_parameter_constraints_clause") {
      if (has_children(c)) guarded(w, [&] { visit_body(w, c, d, How::code); });
    } else if (ck == "declaration_list") {
      visit_member(w, c, q, d, tk, members);
    } else if (ck == "enum_member_declaration_list") {
      enum_members(w, c, members);
    } else if (f == "type") {
      guarded(w, [&] { visit_type(w, c, d, How::signature); });
    }
  }
  w.facts.types[at].members = std::move(members);
}

// The assemblies an [assembly: InternalsVisibleTo("Name, PublicKey=...")]
// lets see the internal types: the name before any comma.
void read_friends(Walk& w, TSNode attribute) {
  // Works on the source text and not on nodes, and accepts the long attribute name and a verbatim
  // string. The argument "App.Tests, PublicKey=..." yields "App.Tests".
  static const Regex re(R"(\bInternalsVisibleTo(?:Attribute)?\s*\(\s*@?"\s*([^",\s]+))");
  for (const auto& m : re.find_all(syntax::text(attribute, w.text))) w.facts.friends.emplace_back(m.text(1));
}

// Reads the declarations of a file, a namespace body or a conditional block. scope is a copy, so a
// nested call cannot change the caller's.
void visit_namespace(Walk& w, TSNode node, std::string scope) {
  const Context empty;
  for (TSNode c : syntax::named_children(node)) {
    const SV k = kind(c);
    if (k == "using_directive") {
      const Fields kids = named_children_with_fields(c);
      std::optional<std::string> alias;
      std::optional<TSNode> target;
      for (const auto& [ch, f] : kids) {
        if (f == "name") {
          if (!alias) alias = std::string(text_of(w, ch));
        } else {
          // The child that is not the alias is the target; when there are several, the last one
          // counts.
          target = ch;
        }
      }
      if (!target) continue;
      Import imp{type_name(w, *target, false).name, line_of(c), {}, false};
      // "using Repo = App.Data.Repository;" gives spec "App.Data.Repository" and the pair
      // "Repository", "Repo". A directive without an alias leaves the names empty.
      if (alias) {
        const auto dot = imp.spec.rfind('.');
        imp.names.push_back(Named{dot == std::string::npos ? imp.spec : imp.spec.substr(dot + 1), *alias});
      }
      w.facts.imports.push_back(std::move(imp));
    } else if (k == "namespace_declaration") {
      auto body = child(c, "body");
      if (!body) continue;
      const std::string name = declared_name(w, c);
      const std::string inner = scope.empty() ? name : scope + "." + name;
      guarded(w, [&] { visit_namespace(w, *body, inner); });
    } else if (k == "file_scoped_namespace_declaration") {
      const std::string name = declared_name(w, c);
      // Changes the scope for the siblings that follow, because a file-scoped namespace has no
      // body and covers the rest of the file.
      scope = scope.empty() ? name : scope + "." + name;
    } else if (k == "preproc_if" || k == "preproc_elif" || k == "preproc_else") {
      guarded(w, [&] { visit_namespace(w, c, scope); });
    } else if (k == "class_declaration" || k == "struct_declaration" || k == "record_declaration" ||
               k == "interface_declaration" || k == "enum_declaration" || k == "delegate_declaration") {
      // The empty context marks the type as outermost; without a modifier such a type is internal.
      guarded(w, [&] { read_type_declaration(w, c, scope, empty, Visibility::internal); });
    } else if (k == "global_statement" || k == "global_attribute") {
      // A top-level statement marks the file as having loose code, and its facts carry no owning
      // type.
      if (k == "global_statement") w.facts.loose = true;
      else read_friends(w, c);
      if (has_children(c)) guarded(w, [&] { visit_body(w, c, empty, How::code); });
    }
  }
}

// The error and missing nodes of a tree.
std::size_t error_count(const syntax::Tree& tree) {
  std::size_t n = 0;
  syntax::Walker c(ts_tree_root_node(tree.get()));
  for (bool more = true; more;) {
    const TSNode node = c.node();
    if (ts_node_is_error(node) || ts_node_is_missing(node)) ++n;
    // Descends only into subtrees that contain an error, so intact parts cost one step each.
    // Otherwise the cursor moves to the next sibling, climbing until there is one, and the count
    // ends when it cannot climb past the root.
    if (ts_node_has_error(node) && c.first_child()) continue;
    while (!c.next_sibling()) {
      if (!c.parent()) {
        more = false;
        break;
      }
    }
  }
  return n;
}

}  // namespace

// Facts of one source text; the first parameter is not used. If the parser returns no tree, the
// facts are empty, while a tree with errors is still read as far as it goes.
Facts read(SV, SV source) {
  Facts f;
  const TSLanguage* grammar = syntax::grammar(syntax::Grammar::c_sharp);
  syntax::Tree tree = syntax::parse(grammar, source);
  if (!tree) return f;
  SV text = source;
  std::string blanked;
  if (ts_node_has_error(ts_tree_root_node(tree.get()))) {
    if (auto b = blank_split_conditionals(source)) {
      syntax::Tree second = syntax::parse(grammar, *b);
      // The blanked text replaces the source only if it lowers the number of errors. Blanking
      // keeps length and line feeds, so positions found in it also hold for the source.
      if (second && error_count(second) < error_count(tree)) {
        // The view is taken after the move, from the string that lives until the end of the
        // function, and it has to match the tree, whose nodes are only offsets into the text.
        blanked = std::move(*b);
        text = blanked;
        tree = std::move(second);
      }
    }
  }
  const TSNode root = ts_tree_root_node(tree.get());
  Walk w{.text = text, .facts = f};
  static const syntax::KindSet gather = [] {
    std::vector<SV> kinds(kDeclaring.begin(), kDeclaring.end());
    kinds.insert(kinds.end(), kScopes.begin(), kScopes.end());
    return syntax::KindSet(syntax::grammar(syntax::Grammar::c_sharp), kinds);
  }();
  std::vector<TSNode> gathered;
  // Fills gathered with the declaring and scope-opening nodes during its own walk, which spares a
  // second pass; gather_scope_names depends on that list.
  f.functions = functions::read(root, text, functions::csharp_spec(), gather, gathered);
  gather_scope_names(w, gathered);
  visit_namespace(w, root, "");
  return f;
}

// Files a using directive can refer to. A namespace gives all its files. Otherwise the last
// segment is tried as a type: for "App.Util.Text" the files of App.Util are narrowed to those
// called Text.cs, or returned in full if there is none. A name without a dot that is no package
// gives nothing.
std::vector<std::string> resolve_using(SV, SV spec, const code::RepoView& view) {
  auto whole = view.files_of_package(spec);
  if (!whole.empty()) return whole;
  const auto dot = spec.rfind('.');
  if (dot == SV::npos) return {};
  auto up = view.files_of_package(spec.substr(0, dot));
  const std::string file = std::string(spec.substr(dot + 1)) + ".cs";
  std::vector<std::string> named;
  for (const auto& p : up) {
    const auto slash = p.rfind('/');
    if (SV(p).substr(slash == std::string::npos ? 0 : slash + 1) == file) named.push_back(p);
  }
  return named.empty() ? up : named;
}

// Judges by file name first and then by each folder, case-sensitively. "src/App.Tests/Util.cs" and
// "src/OrderTest.cs" are tests; "src/Test/Util.cs" is not, since a folder must end in "Tests",
// ".Test" or ".Specs".
bool is_test(SV path) {
  const auto slash = path.rfind('/');
  const SV file = slash == SV::npos ? path : path.substr(slash + 1);
  if (file.ends_with("Tests.cs") || file.ends_with("Test.cs") || file.ends_with("Specs.cs")) return true;
  if (slash == SV::npos) return false;
  const SV folders = path.substr(0, slash);
  for (std::size_t from = 0;;) {
    const auto s = folders.find('/', from);
    const SV part = folders.substr(from, s == SV::npos ? SV::npos : s - from);
    if ((part.size() >= 5 && (part.ends_with("Tests") || part.ends_with(".Test"))) ||
        (part.size() >= 6 && part.ends_with(".Specs")))
      return true;
    if (s == SV::npos) return false;
    from = s + 1;
  }
}

}  // namespace cv::arch::csharp
