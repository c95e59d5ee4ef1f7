/*
 * Reads the text of a Rust source file into a Facts record and maps use paths to files of the
 * repository. `read` first gathers the use declarations and type names, so that standard names can
 * be told from the file's own. The item readers and `visit` then recurse into one another over the
 * tree and append to the Facts behind the shared Walk. Names that may come through an import wait
 * in `Walk::pending` until the whole file is read, so `resolve_pending` has to run last.
 * `module_path`, `resolve_use` and `is_test` work on path text instead, with a RepoView where
 * files must be looked up.
 */
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cv/arch/rust/rust.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::rust {
namespace {

using SV = std::string_view;
using Scope = std::vector<std::string>;

// The body walker recurses per tree level; past this many levels the rest
// of the subtree is passed over.
constexpr unsigned kMaxDepth = 400;

// Names taken as the standard library's without any import. `read` adds each to `std_names` unless
// the file imports or declares the same name itself, so a file with its own `struct Result` still
// has its uses of Result recorded.
constexpr std::array<SV, 36> kPrelude = {
    "Copy",     "Send",       "Sized",     "Sync",    "Unpin",      "Drop",     "Fn",         "FnMut",
    "FnOnce",   "Box",        "ToOwned",   "Clone",   "PartialEq",  "PartialOrd", "Eq",       "Ord",
    "AsRef",    "AsMut",      "Into",      "From",    "Default",    "Iterator", "Extend",     "IntoIterator",
    "DoubleEndedIterator", "ExactSizeIterator", "Option", "Result", "String", "ToString", "Vec", "TryFrom",
    "TryInto",  "FromIterator", "Future",  "IntoFuture"};

// Derives that `read_items` drops instead of leaving them for the imports. The comparison is with
// the whole dotted path, so `Debug` is dropped but a qualified `x::Debug`, held as "x.Debug", is
// not.
constexpr std::array<SV, 9> kStandardDerives = {"Eq",    "Ord",     "Copy",      "Hash",      "Clone",
                                                 "Debug", "Default", "PartialEq", "PartialOrd"};

// A name met in a body or a derive that may come through an import. It can't be bound on the spot,
// since the import may stand further down or be added later, so `resolve_pending` decides at the
// end.
struct Pending {
  std::string name;
  SharedText by;
  // The dotted path written before the name: "fs" for `fs::read`. nullopt means that the name
  // stood alone, and it is then looked up by import alias only.
  std::optional<std::string> qualifier;
  std::uint64_t line = 0;
};

// One name brought in by a use tree. `use a::b as c` gives path "a.b" and local "c"; a wildcard
// has "*" as its local name.
struct UseEntry {
  std::string path;
  std::string local;
};

// The state of one reading, shared by the functions below. `text` and `path` are views and `facts`
// is a reference, so the caller's text, path and Facts must outlive it.
struct Walk {
  // Dotted paths of the `pub use` declarations, with a leading "self." cut off. `read_item` checks
  // them to see whether a private module's contents are passed on, so they must be filled before
  // the walk starts.
  std::vector<std::string> reexports;
  // The function being read, with nested ones joined by "::", as in "outer::inner". It is empty
  // outside functions, and `Nested` extends it and cuts it back.
  std::string current;
  std::vector<Pending> pending;
  SV text;
  SV path;
  Facts& facts;
  // First segments that `is_outside` takes as standard: local names of std, core and alloc
  // imports, plus the prelude names the file does not take for itself.
  std::set<std::string, std::less<>> std_names;
  // Set while the walk is inside a module that is not public and not re-exported, or inside a
  // module nested in one. Public types found there are recorded as internal.
  bool hidden = false;
  // Whether the item about to be read derives Copy. `read_items` sets it before each item and
  // `read_struct` reads it.
  bool copy = false;
  // The crates of extern crate declarations, to be imported.
  std::vector<Import> extern_crates;
  // Byte ranges of the use declarations in item-level macro bodies.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> macro_uses;
  // Gathers the function facts as the walk goes, when the tree has no error.
  functions::Fold* fold = nullptr;
};

SV kind(TSNode n) { return ts_node_type(n); }
// Tree-sitter counts rows from 0, the facts count lines from 1.
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
TSFieldId rust_field(const char* name) { return syntax::field_id(syntax::grammar(syntax::Grammar::rust), name); }

// The grammar's field ids, looked up once instead of by name per node.
struct FieldIds {
  TSFieldId alias = rust_field("alias");
  TSFieldId argument = rust_field("argument");
  TSFieldId body = rust_field("body");
  TSFieldId bounds = rust_field("bounds");
  TSFieldId field = rust_field("field");
  TSFieldId function = rust_field("function");
  TSFieldId list = rust_field("list");
  TSFieldId macro = rust_field("macro");
  TSFieldId name = rust_field("name");
  TSFieldId parameters = rust_field("parameters");
  TSFieldId path = rust_field("path");
  TSFieldId pattern = rust_field("pattern");
  TSFieldId return_type = rust_field("return_type");
  TSFieldId trait = rust_field("trait");
  TSFieldId type = rust_field("type");
  TSFieldId type_arguments = rust_field("type_arguments");
  TSFieldId type_parameters = rust_field("type_parameters");
  TSFieldId value = rust_field("value");
};

const FieldIds& ids() {
  // Built on the first call and kept for the life of the program; initialising a local static is
  // thread-safe in C++.
  static const FieldIds f;
  return f;
}

std::optional<TSNode> child(TSNode n, TSFieldId f) { return syntax::field(n, f); }
SV text_of(const Walk& w, TSNode n) { return syntax::text(n, w.text); }
std::string name_of(const Walk& w, TSNode n) {
  auto c = child(n, ids().name);
  return c ? std::string(text_of(w, *c)) : std::string();
}
bool in(const Scope& s, SV n) { return std::find(s.begin(), s.end(), n) != s.end(); }
SV first_segment(SV s) { return s.substr(0, s.find('.')); }
SV after_last_dot(SV s) {
  const auto dot = s.rfind('.');
  return dot == SV::npos ? s : s.substr(dot + 1);
}
SV folder_of(SV path) {
  // A path without a slash has the empty folder: "a/b.rs" gives "a", "b.rs" gives "".
  const auto slash = path.rfind('/');
  return slash == SV::npos ? SV() : path.substr(0, slash);
}

std::string path_text(SV t) {
  // Splits at "::", trims each piece and joins the pieces with dots, so `std :: fmt` reads as
  // "std.fmt". A leading "::" leaves an empty first segment: "::a" becomes ".a". Generic arguments
  // are not removed, which is why callers strip them first where they need the bare path.
  std::string out;
  for (std::size_t from = 0;;) {
    const auto sep = t.find("::", from);
    if (from > 0) out += '.';
    out += unicode::trim(t.substr(from, sep == SV::npos ? SV::npos : sep - from));
    if (sep == SV::npos) return out;
    from = sep + 2;
  }
}

std::string last_segment(SV dotted) {
  const auto dot = dotted.rfind('.');
  const SV last = dot == SV::npos ? dotted : dotted.substr(dot + 1);
  // `self` in a use list stands for the module before it, so "a.b.self" gives "b". A lone "self"
  // has nothing before it and gives an empty name.
  if (last != "self") return std::string(last);
  if (dot == SV::npos) return {};
  return std::string(after_last_dot(dotted.substr(0, dot)));
}

// The names of a type parameter list (none: nullopt).
Scope type_parameters(const Walk& w, std::optional<TSNode> tp) {
  Scope out;
  if (!tp) return out;
  for (TSNode c : syntax::named_kids(*tp)) {
    // An entry with a name field gives that name. One without gives its first direct
    // type_identifier child, and an entry with neither adds nothing.
    if (auto name = child(c, ids().name)) {
      out.emplace_back(text_of(w, *name));
      continue;
    }
    for (TSNode t : syntax::named_kids(c))
      if (kind(t) == "type_identifier") {
        out.emplace_back(text_of(w, t));
        break;
      }
  }
  return out;
}

Scope type_parameters(const Walk& w, TSNode n) { return type_parameters(w, child(n, ids().type_parameters)); }

// Copies the outer scope instead of extending it, so an item's type parameters are forgotten when
// the item ends. A name in both lists stays twice, which does not matter because `in` only asks
// whether it is there.
Scope with(const Scope& s, Scope more) {
  Scope out = s;
  for (auto& m : more) out.push_back(std::move(m));
  return out;
}

// Peels references, pointers and generic arguments off a type until a path is left: `&a::b::C<T>`
// gives "a.b.C". Unlike `type_name` it takes the text of whatever remains, also of kinds that name
// no type, and it does not look inside Box. The result is empty when a wrapper has no type or the
// nesting reaches the limit.
std::string impl_type_name(const Walk& w, TSNode n) {
  for (unsigned depth = 0; depth < kMaxDepth; ++depth) {
    const SV k = kind(n);
    if (k == "generic_type" || k == "generic_type_with_turbofish" || k == "reference_type" || k == "pointer_type") {
      auto t = child(n, ids().type);
      if (!t) return {};
      n = *t;
      continue;
    }
    // An array, slice or tuple as written ([(K, V); N], (a::b::Parts, u8)):
    // its paths are its own, spelt as its functions' names spell them.
    if (k == "array_type" || k == "tuple_type") return std::string(unicode::trim(text_of(w, n)));
    return path_text(text_of(w, n));
  }
  return {};
}

// The named type that a value is bound to, or nullopt for types that have no single name, such as
// tuples and arrays. It works inwards by recursion: `&Box<Foo>` passes the reference, then the
// Box, and gives "Foo", while `Vec<Foo>` gives "Vec".
std::optional<std::string> type_name(const Walk& w, TSNode n, unsigned depth = 0) {
  if (depth > kMaxDepth) return std::nullopt;
  const SV k = kind(n);
  if (k == "identifier" || k == "type_identifier" || k == "scoped_identifier" || k == "scoped_type_identifier")
    return path_text(text_of(w, n));
  if (k == "pointer_type" || k == "reference_type") {
    auto t = child(n, ids().type);
    return t ? type_name(w, *t, depth + 1) : std::nullopt;
  }
  if (k == "generic_type" || k == "generic_type_with_turbofish") {
    auto t = child(n, ids().type);
    if (!t) return std::nullopt;
    auto name = type_name(w, *t, depth + 1);
    if (!name) return name;
    const SV last = after_last_dot(*name);
    // A method call on one of these pointers reaches the type it holds, so the first argument with
    // a name is taken instead. Testing the last segment lets `std::sync::Arc<Foo>` pass too. Just
    // these three are opened: `Arc<Mutex<Foo>>` gives "Mutex".
    if (last == "Rc" || last == "Box" || last == "Arc") {
      auto args = child(n, ids().type_arguments);
      if (!args) return std::nullopt;
      for (TSNode a : syntax::named_kids(*args))
        if (auto inner = type_name(w, a, depth + 1)) return inner;
      return std::nullopt;
    }
    return name;
  }
  return std::nullopt;
}

// Tells whether a dotted name is left out of the facts because its first segment is a type
// parameter in scope, `Self` or a standard name. After `use std::io`, "io.Error" is outside,
// because "io" is in `std_names`.
bool is_outside(const Walk& w, SV dotted, const Scope& scope) {
  const SV first = first_segment(dotted);
  return in(scope, first) || first == "std" || first == "alloc" || first == "core" || first == "Self" ||
         w.std_names.contains(first);
}

Visibility visibility(const Walk& w, TSNode n, Visibility fallback) {
  // The first modifier decides: the walk stops there, with no list of children made.
  syntax::Walker c(n);
  Visibility out = fallback;
  if (c.first_child()) {
    do {
      const TSNode ch = c.node();
      if (!ts_node_is_named(ch) || kind(ch) != "visibility_modifier") continue;
      // Nothing but a bare `pub` is public. Restricted forms such as `pub(crate)` and `pub(super)`
      // have other text and come out as internal.
      out = text_of(w, ch) == "pub" ? Visibility::public_ : Visibility::internal;
      break;
    } while (c.next_sibling());
  }
  return out;
}

// Puts the current function before a local name, so that `x` in `f` is "f::x" and does not meet
// the `x` of another function. Bindings and the receivers of calls must both go through here, or a
// call would not find its variable's type.
std::string scoped_local(const Walk& w, SV name) {
  return w.current.empty() ? std::string(name) : w.current + "::" + std::string(name);
}

// Records that `name` holds a value of the named type. Types without a name and standard or
// generic ones are dropped without a trace. Callers pass locals already scoped and fields bare.
void add_binding(Walk& w, const SharedText& by, std::string name, TSNode type, const Scope& scope, How how) {
  auto t = type_name(w, type);
  if (!t || is_outside(w, *t, scope)) return;
  w.facts.bindings.push_back(Binding{by, std::move(name), std::move(*t), how, line_of(type)});
}

void read_parameter(Walk& w, TSNode p, const SharedText& by, const Scope& scope, How how) {
  auto pattern = child(p, ids().pattern);
  auto type = child(p, ids().type);
  // A destructuring pattern has no single name to bind, so it gives no binding. The types in such
  // a parameter are still read as uses by the callers' walk.
  if (!pattern || kind(*pattern) != "identifier" || !type) return;
  add_binding(w, by, scoped_local(w, text_of(w, *pattern)), *type, scope, how);
}

// Imports the crate that a written path starts with, for paths used without a use declaration:
// `serde_json::to_string(..)` adds an import of "serde_json". Names of the standard crates are not
// held back here.
void note_crate(Walk& w, SV dotted, std::uint64_t line) {
  const SV first = first_segment(dotted);
  if (first.empty() || first == "self" || first == "Self" || first == "crate" || first == "super") return;
  // By Rust's naming custom a capital starts a type, not a crate, so `Foo::new` imports nothing.
  if (first[0] < 'a' || first[0] > 'z') return;
  // One import per crate is enough. The check covers the imports noted so far and needs the whole
  // spec to be equal, so an import of "a.b" does not stand in for "a".
  for (const auto& i : w.facts.imports)
    if (i.spec == first) return;
  const std::string s(first);
  // Binding the crate's own name lets `resolve_pending` find this import by alias for a qualifier
  // that is just the crate.
  w.facts.imports.push_back(Import{s, line, {Named{s, s}}, false});
}

// The variable or field that a member is reached on: `x` for `x.get`, and `db` for `self.db.get`.
// Wrappers are peeled off in a loop, so `(&self.db).get` gives `db` as well. A longer chain such
// as `a.b.get` has no receiver here, because the type of `a.b` is not known from one name.
std::optional<TSNode> receiver(const Walk& w, TSNode n) {
  for (unsigned depth = 0; depth < kMaxDepth; ++depth) {
    const SV k = kind(n);
    if (k == "identifier") return n;
    if (k == "field_expression") {
      auto v = child(n, ids().value);
      auto f = child(n, ids().field);
      if (v && f && kind(*v) == "self") return f;
      return std::nullopt;
    }
    if (k == "try_expression" || k == "parenthesized_expression" || k == "reference_expression" ||
        k == "unary_expression") {
      // The operand is the last named child: in `&mut x` the named `mut` stands before it.
      const std::uint32_t count = ts_node_named_child_count(n);
      if (count == 0) return std::nullopt;
      n = ts_node_named_child(n, count - 1);
      continue;
    }
    return std::nullopt;
  }
  (void)w;
  return std::nullopt;
}

// Declared early because the two readers call each other: the body walk hands items it meets to
// `read_item`, which reads their bodies through the walk again.
void read_item(Walk& w, TSNode node, const std::string& module);
void read_use_declaration(Walk& w, TSNode node);

// What the body walker does with a node, by its symbol: looked up once per
// node instead of comparing its kind text with each rule's.
enum class Rule : std::uint8_t {
  // In `visit`, signature, construct and field change the way of use passed down to the children.
  // Parameter, identifier, let and field_expression record something and then go on to the
  // children. The rules from item to scoped finish the node themselves.
  descend, signature, construct, field, item, skip, type_of, function, closure, type_name, macro, scoped,
  parameter, identifier, let, field_expression
};

Rule rule_of(TSNode n) {
  static const std::vector<Rule> table = [] {
    static constexpr std::pair<SV, Rule> kRules[] = {
        {"parameters", Rule::signature},
        {"call_expression", Rule::construct},
        {"struct_expression", Rule::construct},
        {"field_declaration", Rule::field},
        {"ordered_field_declaration_list", Rule::field},
        {"mod_item", Rule::item},
        {"struct_item", Rule::item},
        {"enum_item", Rule::item},
        {"union_item", Rule::item},
        {"trait_item", Rule::item},
        {"impl_item", Rule::item},
        {"use_declaration", Rule::item},
        {"line_comment", Rule::skip},
        {"block_comment", Rule::skip},
        {"attribute_item", Rule::skip},
        {"string_literal", Rule::skip},
        {"type_item", Rule::type_of},
        {"type_binding", Rule::type_of},
        {"function_item", Rule::function},
        {"closure_expression", Rule::closure},
        {"type_identifier", Rule::type_name},
        {"scoped_type_identifier", Rule::type_name},
        {"macro_invocation", Rule::macro},
        {"scoped_identifier", Rule::scoped},
        {"parameter", Rule::parameter},
        {"identifier", Rule::identifier},
        {"let_declaration", Rule::let},
        {"field_expression", Rule::field_expression}};
    // Kinds absent from the list above descend, so a node kind new to the grammar is walked
    // through for the names below it.
    return syntax::symbol_table<Rule>(syntax::grammar(syntax::Grammar::rust), kRules, Rule::descend,
                                      syntax::KindSet::Symbols::all);
  }();
  return syntax::symbol_value(table, n, Rule::descend);
}

// The walk's current function, named while its body is read: appended to
// and cut back rather than copied for each function.
class Nested {
 public:
  // The old length is taken before anything is appended, and the destructor cuts back to it: "f"
  // becomes "f::g" and then "f" again. Objects must therefore end in the reverse order of their
  // making, as locals do.
  Nested(Walk& w, SV name) : w_(w), size_(w.current.size()) {
    if (!w.current.empty()) w.current += "::";
    w.current += name;
  }
  // A copy would cut the name back a second time, at its own end.
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
  ~Nested() { w_.current.resize(size_); }

 private:
  Walk& w_;
  std::size_t size_;
};

// Each named child in order, without a list of them.
template <class F>
void each_named_child(Walk&, TSNode n, F&& f) {
  syntax::each_named_child(n, std::forward<F>(f));
}

// Calls `f` on each child of `n`, named or not, with the id of the field it
// stands under (0: none), without a list of them.
template <class F>
void each_child(Walk&, TSNode n, F&& f) {
  syntax::each_child_with_field(n, std::forward<F>(f));
}

// ---- function facts, gathered on the walk --------------------------------------
// The walk enters each node it goes into and hands the fold the named
// children it leaves, so that the whole tree is read for them once.

using Entered = functions::Fold::Entered;

// Gives an empty value when there is no fold, so callers need no test of their own. They keep the
// result in a named local for as long as they read the node's children.
Entered enter(Walk& w, TSNode n) { return w.fold ? w.fold->enter(n) : Entered{}; }

// The named children of one node in order, for the fold.
class Siblings {
 public:
  // Without a fold `s_` stays empty, and `enter` and `rest` then do nothing.
  explicit Siblings(Walk& w) {
    if (w.fold) s_.emplace(*w.fold);
  }
  Entered enter(TSNode n) { return s_ ? s_->enter(n) : Entered{}; }
  void rest(TSNode n) {
    if (s_) s_->rest(n);
  }

 private:
  std::optional<functions::Fold::Siblings> s_;
};

// All the named children of an entered node the walk does not go into.
void rest_children(Walk& w, TSNode n) {
  if (!w.fold || ts_node_child_count(n) == 0) return;
  Siblings s(w);
  each_named_child(w, n, [&](TSNode c) { s.rest(c); });
}

// The named children of an entered node but those the walk goes into.
void rest_except(Walk& w, TSNode n, std::initializer_list<std::optional<TSNode>> into) {
  // Entries of `into` may be nullopt for parts the node lacks. The caller has to enter the parts
  // it lists, as `visit_body` does; otherwise the fold is never handed them.
  if (!w.fold) return;
  Siblings s(w);
  each_named_child(w, n, [&](TSNode c) {
    for (const auto& i : into)
      if (i && ts_node_eq(*i, c)) return;
    s.rest(c);
  });
}

void visit(Walk& w, TSNode n, const SharedText& by, const Scope& scope, How how, unsigned depth);

// Visits a node no sibling loop of the walk entered.
void visit_body(Walk& w, TSNode n, const SharedText& by, const Scope& scope, How how, unsigned depth = 0) {
  const Entered entered = enter(w, n);
  visit(w, n, by, scope, how, depth);
}

// Visits each named child of `n`, entered in order.
void visit_children(Walk& w, TSNode n, const SharedText& by, const Scope& scope, How how, unsigned depth) {
  Siblings s(w);
  each_named_child(w, n, [&](TSNode c) {
    const Entered entered = s.enter(c);
    visit(w, c, by, scope, how, depth);
  });
}

// `n` is entered already.
void visit(Walk& w, TSNode n, const SharedText& by, const Scope& scope, How how, unsigned depth) {
  // Past the limit the node's children still go to the fold, but no uses, calls or names are
  // recorded from them. This bounds the recursion on deeply nested input.
  if (depth > kMaxDepth) {
    rest_children(w, n);
    return;
  }
  // `how` is a by-value parameter, so a rule that changes it affects this node's subtree alone: in
  // `f(Bar { x })` Bar is recorded as constructed, while what stands next to the call keeps the
  // outer value.
  switch (rule_of(n)) {
    case Rule::descend:
      break;
    case Rule::signature:
      how = How::signature;
      break;
    case Rule::construct:
      how = How::construct;
      break;
    case Rule::field:
      how = How::field;
      break;
    case Rule::item:
      // An item inside a body has no module path, so it is read with an empty one. Depth counting
      // starts again at 0 within it.
      read_item(w, n, "");
      return;
    case Rule::skip:
      return;
    case Rule::type_of: {
      // Only the right-hand side is walked. The alias's own name is a type identifier too and
      // would otherwise be recorded as a use of itself.
      const auto t = child(n, ids().type);
      rest_except(w, n, {t});
      if (t) visit_body(w, *t, by, with(scope, type_parameters(w, n)), how, depth + 1);
      return;
    }
    case Rule::function:
    case Rule::closure: {
      // Functions and closures met inside a body come here, not to `read_function`, so they add no
      // arity.
      Scope more = type_parameters(w, n);
      // The scope is copied only when there are new type parameters; otherwise the outer one is
      // used by reference. An empty copy can stand for "none" because `with` never returns an
      // empty scope for a non-empty list.
      const Scope inner_copy = more.empty() ? Scope() : with(scope, std::move(more));
      const Scope& inner = inner_copy.empty() ? scope : inner_copy;
      std::optional<Nested> nested;
      // A closure adds no name, so its locals belong to the function around it.
      if (rule_of(n) == Rule::function) nested.emplace(w, name_of(w, n));
      visit_children(w, n, by, inner, how, depth + 1);
      return;
    }
    case Rule::type_name: {
      // The parts of a scoped type are not walked, so `a::b::C` counts as one use of "a.b.C" and
      // not also as one of C.
      rest_children(w, n);
      std::string name = impl_type_name(w, n);
      if (!is_outside(w, name, scope)) w.facts.uses.push_back(Use{std::move(name), by, line_of(n), how});
      return;
    }
    case Rule::macro:
      // The arguments of a macro are bare tokens and are not walked for names. Only the crate in
      // the macro's path is noted, such as `tracing` in `tracing::info!(..)`.
      rest_children(w, n);
      if (auto m = child(n, ids().macro); m && kind(*m) == "scoped_identifier")
        if (auto p = child(*m, ids().path)) note_crate(w, path_text(text_of(w, *p)), line_of(n));
      return;
    case Rule::scoped: {
      // Its parts and what the fold is handed, in one pass.
      std::optional<TSNode> p, name;
      Siblings parts(w);
      each_child(w, n, [&](TSNode c, TSFieldId f) {
        if (f != 0 && f == ids().path && !p) p = c;
        else if (f != 0 && f == ids().name && !name) name = c;
        if (ts_node_is_named(c)) parts.rest(c);
      });
      if (!p || !name) return;
      const std::string path = path_text(text_of(w, *p));
      const std::uint64_t line = line_of(n);
      note_crate(w, path, line);
      const SV s = after_last_dot(path);
      if (s.empty()) return;
      // The case of the last path segment decides. In `fs::read` it is lower case, so "fs" is
      // taken for a module and "read" waits with that qualifier. In `Foo::new` it is a capital, so
      // Foo is used as a type and "new" is reached on it. `self::f` names this file's own module
      // and needs no import.
      if (s[0] >= 'a' && s[0] <= 'z' && s != "self") {
        w.pending.push_back({std::string(text_of(w, *name)), by, path, line});
      } else if (s[0] >= 'A' && s[0] <= 'Z' && !is_outside(w, path, scope)) {
        w.facts.uses.push_back(Use{path, by, line, how});
        w.facts.reached.push_back(Reach{by, std::string(text_of(w, *name))});
      }
      return;
    }
    case Rule::parameter:
      // Binds the parameter of a closure or nested function; the break then lets its type be
      // walked as a use.
      read_parameter(w, n, by, scope, How::code);
      break;
    case Rule::identifier:
      // Each bare identifier is kept, ordinary local variables too. Those that match no import
      // alias fall away in `resolve_pending`.
      w.pending.push_back({std::string(text_of(w, n)), by, std::nullopt, line_of(n)});
      break;
    case Rule::let: {
      auto pattern = child(n, ids().pattern);
      if (pattern && kind(*pattern) == "identifier") {
        std::optional<TSNode> type = child(n, ids().type);
        // A written type wins. Without one the type is guessed from three forms of value:
        // `Foo::new(..)` or `Foo::default()`, a call of a capitalised name such as `Point(1, 2)`,
        // and `Foo { .. }`. Other values leave the variable without a binding.
        if (!type) {
          if (auto value = child(n, ids().value)) {
            const SV vk = kind(*value);
            if (vk == "call_expression") {
              if (auto fn = child(*value, ids().function)) {
                const SV fk = kind(*fn);
                if (fk == "scoped_identifier") {
                  auto nm = child(*fn, ids().name);
                  // Only these two names are trusted to return the type they are called on, as
                  // Rust custom has it.
                  if (nm && (text_of(w, *nm) == "new" || text_of(w, *nm) == "default")) type = child(*fn, ids().path);
                } else if (fk == "identifier") {
                  const SV t = text_of(w, *fn);
                  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') type = fn;
                }
              }
            } else if (vk == "struct_expression") {
              type = child(*value, ids().name);
            }
          }
        }
        if (type) add_binding(w, by, scoped_local(w, text_of(w, *pattern)), *type, scope, How::code);
      }
      break;
    }
    case Rule::field_expression:
      if (auto f = child(n, ids().field)) {
        std::string member(text_of(w, *f));
        if (auto v = child(n, ids().value)) {
          if (auto r = receiver(w, *v)) {
            std::string on(text_of(w, *r));
            // A local variable is scoped like its binding. The field of a `self.db` receiver has
            // another node kind and stays bare, just as `read_struct` binds it: in function `f`,
            // `db.get` is on "f::db" but `self.db.get` is on "db".
            if (kind(*r) == "identifier") on = scoped_local(w, on);
            w.facts.calls.push_back(Call{by, std::move(on), member});
          }
        }
        // `member` is moved only here, after the call above has taken its copy. Member access
        // without a call is recorded in the same way.
        w.facts.reached.push_back(Reach{by, std::move(member)});
      }
      break;
  }
  // A leaf has no child to go to: asking a cursor costs a step anyway.
  if (ts_node_child_count(n) == 0) return;
  visit_children(w, n, by, scope, how, depth + 1);
}


// Reads a function item that stands at item level or in an impl or trait. `received` holds the
// type parameters of the surrounding impl or trait, and `params_signature` chooses how the
// parameter bindings are marked. The types of parameters, the return type and the type parameters
// are recorded as signature, the body as code.
void read_function(Walk& w, TSNode node, const SharedText& by, const Scope& received, bool params_signature) {
  // The parts read below, found in one pass over the item's children
  // instead of one look-up each.
  std::optional<TSNode> params, body;
  syntax::SmallList<TSNode> returns, type_params, others;
  each_child(w, node, [&](TSNode c, TSFieldId f) {
    if (f == 0) {
      if (ts_node_is_named(c)) others.push_back(c);
    } else if (f == ids().parameters && !params) {
      params = c;
    } else if (f == ids().body && !body) {
      body = c;
    } else if (f == ids().return_type) {
      returns.push_back(c);
    } else if (f == ids().type_parameters) {
      type_params.push_back(c);
    } else if (ts_node_is_named(c)) {
      others.push_back(c);
    }
  });
  if (w.fold) {
    Siblings s(w);
    // The parts that are not read below go to the fold first, then each part read is entered on
    // its own.
    for (TSNode c : others) s.rest(c);
  }
  Scope more = type_parameters(w, type_params.empty() ? std::nullopt : std::optional<TSNode>(type_params[0]));
  const Scope scope_copy = more.empty() ? Scope() : with(received, std::move(more));
  const Scope& scope = scope_copy.empty() ? received : scope_copy;
  const std::string name = name_of(w, node);
  // Must stand before the parameters are read, so that they are bound as "name::parameter".
  const Nested nested(w, name);
  std::size_t count = 0;
  if (params) {
    const Entered at_params = enter(w, *params);
    Siblings s(w);
    each_named_child(w, *params, [&](TSNode p) {
      // A `self` parameter is of another kind and is not counted: `fn f(&self, a: A)` has an arity
      // of 1.
      if (kind(p) != "parameter") {
        s.rest(p);
        return;
      }
      const Entered at_p = s.enter(p);
      ++count;
      read_parameter(w, p, by, scope, params_signature ? How::signature : How::code);
      Siblings in_p(w);
      each_child(w, p, [&](TSNode t, TSFieldId f) {
        // Only the type is walked. Were the pattern walked too, the parameter's own name would be
        // left pending as though it were used, and could match an import.
        if (f != 0 && f == ids().type) {
          const Entered at_t = in_p.enter(t);
          visit(w, t, by, scope, How::signature, 0);
        } else if (ts_node_is_named(t)) {
          in_p.rest(t);
        }
      });
    });
  }
  // Arities are kept for functions that have an owner; free functions are read without one.
  if (by.has_value()) w.facts.arities.push_back(Arity{std::string(by.view()), name, count, std::nullopt});
  for (TSNode t : returns) visit_body(w, t, by, scope, How::signature);
  for (TSNode t : type_params) visit_body(w, t, by, scope, How::signature);
  if (body) visit_body(w, *body, by, scope, How::code);
}

// ---- use trees ---------------------------------------------------------------

void read_use(const Walk& w, TSNode n, const std::string& prefix, std::vector<UseEntry>& out, unsigned depth = 0) {
  if (depth > kMaxDepth) return;
  // Joins a path to what the enclosing lists have gathered. `use a::{b, c::D as E, f::*}` gives
  // "a.b" as b, "a.c.D" as E and "a.f.*" as "*".
  auto joined = [&](const std::string& t) { return prefix.empty() ? t : prefix + "." + t; };
  const SV k = kind(n);
  if (k == "use_list") {
    for (TSNode c : syntax::named_kids(n))
      if (kind(c) != "line_comment" && kind(c) != "block_comment") read_use(w, c, prefix, out, depth + 1);
  } else if (k == "scoped_use_list") {
    std::string next = prefix;
    if (auto p = child(n, ids().path)) next = joined(path_text(text_of(w, *p)));
    if (auto list = child(n, ids().list)) read_use(w, *list, next, out, depth + 1);
  } else if (k == "use_wildcard") {
    // The path before the star is the first named child. A star alone in a list has none and takes
    // just the prefix, so `a::{*}` gives "a.*".
    const std::string wild =
        ts_node_named_child_count(n) > 0 ? path_text(text_of(w, ts_node_named_child(n, 0))) + ".*" : "*";
    out.push_back({joined(wild), "*"});
  } else if (k == "use_as_clause") {
    // The path is read like any other entry, then the entries added since this point get the alias
    // as their local name.
    const std::size_t from = out.size();
    if (auto p = child(n, ids().path)) read_use(w, *p, prefix, out, depth + 1);
    if (auto alias = child(n, ids().alias))
      for (std::size_t i = from; i < out.size(); ++i) out[i].local = std::string(text_of(w, *alias));
  } else {
    std::string path = joined(path_text(text_of(w, n)));
    // For `a::b::{self}` the path is "a.b.self", while the name bound is "b".
    std::string local = last_segment(path);
    out.push_back({std::move(path), std::move(local)});
  }
}

void leaves(TSNode n, std::vector<TSNode>& out);

void read_use_declaration(Walk& w, TSNode node) {
  std::vector<UseEntry> entries;
  if (auto arg = child(node, ids().argument)) read_use(w, *arg, "", entries);
  bool exported = false;
  // Any visibility modifier marks the import as exported, `pub(crate)` included. This is wider
  // than the test in `read`, which notes re-exports for a plain `pub` only.
  for (TSNode c : syntax::named_kids(node))
    if (kind(c) == "visibility_modifier") exported = true;
  for (auto& e : entries) {
    // The name as its home module declares it, next to the name used here: `use a::B as C` gives B
    // and C. It has to be worked out before the path is moved into the import. Each entry becomes
    // an import of its own, on the line where the declaration starts.
    std::string declared = e.local == "*" ? std::string("*") : last_segment(e.path);
    w.facts.imports.push_back(Import{std::move(e.path), line_of(node), {Named{std::move(declared), std::move(e.local)}}, exported});
  }
}

// `extern crate x;` names crate x as `use x;` would, under its alias when
// it has one; `pub extern crate` passes it on. Kept apart until the file
// is read, so that the imports of use declarations keep their places and
// bind their names first.
void note_extern_crate(Walk& w, TSNode node) {
  const auto name = child(node, ids().name);
  if (!name) return;
  const std::string crate(text_of(w, *name));
  if (crate.empty()) return;
  const auto alias = child(node, ids().alias);
  std::string local = alias ? std::string(text_of(w, *alias)) : crate;
  bool exported = false;
  for (TSNode c : syntax::named_kids(node))
    if (kind(c) == "visibility_modifier") exported = true;
  // `extern crate foo as f;` gives an import of "foo" whose name foo is known as f.
  w.extern_crates.push_back(Import{crate, line_of(node), {Named{crate, std::move(local)}}, exported});
}

// The noted crates, each unless an import of that crate under that name
// stands already (a path the file wrote through the crate's name).
void read_extern_crates(Walk& w) {
  for (Import& crate : w.extern_crates) {
    const bool known = std::any_of(w.facts.imports.begin(), w.facts.imports.end(), [&](const Import& i) {
      // The exported flag must agree too, so a `pub extern crate` is still added next to a private
      // import of the same crate.
      return i.spec == crate.spec && i.names.size() == 1 && i.names[0].alias == crate.names[0].alias &&
             i.exported == crate.exported;
    });
    if (!known) w.facts.imports.push_back(std::move(crate));
  }
}

// The use declarations written in the body of an item-level macro
// invocation (cfg_if! { if #[cfg(unix)] { use libc::c_int; } }), which the
// grammar keeps as tokens: the byte range of each "use ... ;" run of them.
void note_macro_uses(Walk& w, std::span<const TSNode> ls) {
  for (std::size_t i = 0; i < ls.size(); ++i) {
    // The keyword is an unnamed token, which tells it from a named node.
    if (ts_node_is_named(ls[i]) || kind(ls[i]) != "use") continue;
    std::size_t end = i + 1;
    while (end < ls.size() && kind(ls[end]) != ";") ++end;
    // Without a closing semicolon no later run can be complete either, so the search ends.
    if (end == ls.size()) break;
    // Only a `pub` directly before the keyword joins the run.
    const std::size_t from = i > 0 && kind(ls[i - 1]) == "pub" ? i - 1 : i;
    w.macro_uses.emplace_back(ts_node_start_byte(ls[from]), ts_node_end_byte(ls[end]));
    i = end;
  }
}

// Reads the noted runs back as declarations, each at its own place: the
// runs alone are parsed, once; a run that does not read as a whole
// declaration gives nothing.
void read_macro_uses(Walk& w) {
  if (w.macro_uses.empty()) return;
  // In order and apart, as the parser takes them: runs that overlap read as
  // the text they cover together.
  std::sort(w.macro_uses.begin(), w.macro_uses.end());
  // Merges in place: runs 10 to 20 and 15 to 30 become 10 to 30, while runs that merely touch stay
  // apart. `kept` never passes the run being read, so no unread run is overwritten.
  std::size_t kept = 0;
  for (const auto& run : w.macro_uses) {
    if (kept > 0 && run.first < w.macro_uses[kept - 1].second) {
      w.macro_uses[kept - 1].second = std::max(w.macro_uses[kept - 1].second, run.second);
    } else {
      w.macro_uses[kept++] = run;
    }
  }
  w.macro_uses.resize(kept);
  const syntax::Tree tree = syntax::parse_ranges(syntax::grammar(syntax::Grammar::rust), w.text, w.macro_uses);
  if (!tree) return;
  for (TSNode n : syntax::named_children(ts_tree_root_node(tree.get())))
    if (kind(n) == "use_declaration" && !ts_node_has_error(n)) read_use_declaration(w, n);
}

// ---- items -------------------------------------------------------------------

std::string dotted(const std::string& module, const std::string& name) {
  return module.empty() ? name : module + "." + name;
}

// One shape for enum variants, tuple fields and named fields, so that bindings and members are
// made the same way for each. Variants have no type here and so get no binding.
struct FieldRecord {
  std::string name;
  TSNode node;
  Visibility visibility;
  std::optional<TSNode> type;
};

void read_struct(Walk& w, TSNode node, const std::string& module) {
  const SV k = kind(node);
  // A union counts as a struct in kind; `word` keeps the keyword it was written with.
  TypeKind type_kind = k == "enum_item" ? TypeKind::enum_ : TypeKind::struct_;
  const Word word = Word::of_static(k == "enum_item" ? "enum" : k == "union_item" ? "union" : "struct");
  const std::string name = name_of(w, node);
  const Scope scope = type_parameters(w, node);
  Visibility vis = visibility(w, node, Visibility::private_);
  // A public type in a hidden module can't be named from outside through that module, so it counts
  // as internal. Enum variants take the lowered value as well.
  if (vis == Visibility::public_ && w.hidden) vis = Visibility::internal;
  const SharedText by(name);
  std::vector<Member> members;
  const auto body_node = child(node, ids().body);
  const auto tp_node = child(node, ids().type_parameters);
  rest_except(w, node, {body_node, tp_node});
  if (auto body = body_node) {
    std::vector<FieldRecord> records;
    const SV bk = kind(*body);
    if (bk == "enum_variant_list") {
      // Rust gives variants no visibility of their own; they are as visible as their enum.
      for (TSNode v : syntax::named_kids(*body))
        if (kind(v) == "enum_variant") records.push_back({name_of(w, v), v, vis, std::nullopt});
    } else if (bk == "ordered_field_declaration_list") {
      std::size_t i = 0;
      for (TSNode t : syntax::field_children(*body, ids().type)) {
        Visibility fv = Visibility::private_;
        // In a tuple struct a field's modifier is a sibling before its type, not a child. Fields
        // are named by position: `struct P(pub u8, Foo)` has a public "0" and a private "1", since
        // what stands before Foo is the type u8.
        TSNode prev = ts_node_prev_named_sibling(t);
        if (!ts_node_is_null(prev) && kind(prev) == "visibility_modifier")
          fv = text_of(w, prev) == "pub" ? Visibility::public_ : Visibility::internal;
        records.push_back({std::to_string(i++), t, fv, t});
      }
    } else {
      for (TSNode f : syntax::named_kids(*body))
        if (kind(f) == "field_declaration")
          records.push_back({name_of(w, f), f, visibility(w, f, Visibility::private_), child(f, ids().type)});
    }
    for (const auto& r : records)
      if (r.type) add_binding(w, by, r.name, *r.type, scope, How::field);
    for (const auto& r : records) members.push_back(Member{r.name, MemberKind::field, r.visibility, line_of(r.node), false});
    visit_body(w, *body, by, scope, How::field);
  }
  if (auto tp = tp_node) visit_body(w, *tp, by, scope, How::code);
  // Types that derive Copy are listed as values under their full dotted name.
  if (w.copy) w.facts.values.insert(dotted(module, name));
  TypeFact t;
  t.name = name;
  t.scope = module;
  t.kind = type_kind;
  t.word = word;
  t.visibility = vis;
  t.span = syntax::span(node);
  t.members = std::move(members);
  w.facts.types.push_back(std::move(t));
}

void read_trait(Walk& w, TSNode node, const std::string& module) {
  const std::string name = name_of(w, node);
  const Scope scope = type_parameters(w, node);
  TypeFact t;
  if (auto bounds = child(node, ids().bounds)) {
    for (TSNode b : syntax::named_kids(*bounds)) {
      const SV bk = kind(b);
      // Bounds that name no trait, such as lifetimes, are passed over.
      if (bk != "generic_type" && bk != "scoped_type_identifier" && bk != "type_identifier") continue;
      std::string s = impl_type_name(w, b);
      // The last flag is false for a bound of the trait itself and true for the trait of an impl,
      // as `read_impl` sets it.
      if (!is_outside(w, s, scope)) t.supers.push_back(Super{std::move(s), line_of(b), false});
    }
  }
  Visibility vis = visibility(w, node, Visibility::private_);
  if (vis == Visibility::public_ && w.hidden) vis = Visibility::internal;
  const SharedText by(name);
  const auto body_node = child(node, ids().body);
  rest_except(w, node, {body_node});
  if (auto body = body_node) {
    const Entered at_body = enter(w, *body);
    Siblings s(w);
    each_named_child(w, *body, [&](TSNode f) {
      const SV fk = kind(f);
      // Associated types and constants declare no member here and are only handed to the fold.
      if (fk != "function_signature_item" && fk != "function_item") {
        s.rest(f);
        return;
      }
      const Entered at_f = s.enter(f);
      // Methods are as visible as their trait. The last flag marks a signature without a body,
      // which implementors have to supply.
      t.members.push_back(Member{name_of(w, f), MemberKind::method, vis, line_of(f), fk == "function_signature_item"});
      read_function(w, f, by, scope, true);
    });
  }
  t.name = name;
  t.scope = module;
  t.kind = TypeKind::interface;
  t.word = Word::of_static("trait");
  t.abstract_ = true;
  t.visibility = vis;
  t.span = syntax::span(node);
  w.facts.types.push_back(std::move(t));
}

// The member one named child of an impl body declares: a method for a
// function item, a field for a constant item; any other child is walked for
// its uses and declares none. Members of a trait impl default to public.
std::optional<Member> impl_member(Walk& w, TSNode n, const SharedText& type, const Scope& parameters, bool trait) {
  const SV k = kind(n);
  if (k != "function_item" && k != "const_item") {
    // The caller has entered `n` already, so it goes straight to `visit`; entering it again would
    // give the fold the same node twice.
    visit(w, n, type, parameters, How::code, 0);
    return std::nullopt;
  }
  const Visibility v = visibility(w, n, trait ? Visibility::public_ : Visibility::private_);
  // Parameters are bound as signature in an impl of the type's own and as code in a trait impl,
  // where the trait dictates them.
  if (k == "function_item") read_function(w, n, type, parameters, !trait);
  else visit(w, n, type, parameters, How::code, 0);
  return Member{name_of(w, n), k == "function_item" ? MemberKind::method : MemberKind::field, v, line_of(n), false};
}

void read_impl(Walk& w, TSNode node) {
  auto type = child(node, ids().type);
  if (!type) {
    rest_children(w, node);
    return;
  }
  // An impl may stand far from its type, or in another file, so what it adds is kept under the
  // type's name and not merged into a TypeFact here.
  Addition a;
  a.to = impl_type_name(w, *type);
  const Scope scope = type_parameters(w, node);
  const SharedText by(a.to);
  auto trait = child(node, ids().trait);
  const auto body_node = child(node, ids().body);
  rest_except(w, node, {trait, body_node});
  if (trait) {
    std::string name = impl_type_name(w, *trait);
    // A standard trait is not recorded as a super, but the trait is walked either way for its
    // arguments: `impl From<Bar> for Foo` records a use of Bar and no super.
    if (!is_outside(w, name, scope)) a.supers.push_back(Super{std::move(name), line_of(*trait), true});
    visit_body(w, *trait, by, scope, How::code);
  }
  if (auto body = body_node) {
    const Entered at_body = enter(w, *body);
    Siblings s(w);
    each_named_child(w, *body, [&](TSNode c) {
      const Entered at_c = s.enter(c);
      if (auto m = impl_member(w, c, by, scope, trait.has_value())) a.members.push_back(std::move(*m));
    });
  }
  a.span = syntax::span(node);
  w.facts.additions.push_back(std::move(a));
}

// The tokens below `n` in order, in one walk: asking a node for its
// i-th child walks from the first one each time, which is quadratic over
// the flat token tree of a long macro body.
void leaves(TSNode n, std::vector<TSNode>& out) {
  // Appends without clearing, so `read_item` can list several children into one vector and note
  // where each begins.
  syntax::Walker walker(n);
  syntax::each_node(walker, [&](TSNode c) {
    if (ts_node_child_count(c) > 0) return true;
    out.push_back(c);
    return false;
  });
}

// `ls`: the tokens of the invocation, in order.
void read_macro_types(Walk& w, TSNode node, const std::string& module, const std::vector<TSNode>& ls) {
  // Finds types declared in macro input, which the grammar leaves as tokens: a type keyword
  // followed by an identifier is taken as a declaration. For `pub struct Flags` inside an
  // invocation this gives a public struct Flags, without members.
  for (std::size_t i = 0; i + 1 < ls.size(); ++i) {
    const SV word = text_of(w, ls[i]);
    if ((word != "enum" && word != "union" && word != "trait" && word != "struct") || kind(ls[i + 1]) != "identifier")
      continue;
    TypeFact t;
    t.kind = word == "enum" ? TypeKind::enum_ : word == "trait" ? TypeKind::interface : TypeKind::struct_;
    t.word = Word::of(word);
    t.abstract_ = word == "trait";
    Visibility vis = Visibility::private_;
    if (i > 0) {
      const SV nearest = text_of(w, ls[i - 1]);
      if (nearest == "pub") {
        vis = Visibility::public_;
      } else if (nearest == ")") {
        // Looks back at most 12 tokens for the bracket that opens a restricted `pub`. In `pub (
        // crate ) struct A` the keyword is token 4 and ")" is token 3; the search passes `crate`,
        // finds "(" at 1 and `pub` at 0, so A is internal. A ")" that ends anything else leaves
        // the type private.
        const std::size_t lowest = i > 12 ? i - 12 : 0;
        for (std::size_t j = i - 1; j-- > lowest;) {
          if (text_of(w, ls[j]) != "(") continue;
          if (j > lowest && text_of(w, ls[j - 1]) == "pub") vis = Visibility::internal;
          break;
        }
      }
    }
    if (vis == Visibility::public_ && w.hidden) vis = Visibility::internal;
    t.visibility = vis;
    t.name = std::string(text_of(w, ls[i + 1]));
    t.scope = module;
    // The span covers the whole invocation, but the line is that of the type's name, so that
    // several types in one macro are told apart.
    t.span = syntax::span(node);
    t.span.line = line_of(ls[i + 1]);
    w.facts.types.push_back(std::move(t));
  }
}

void read_items(Walk& w, TSNode container, const std::string& module);

// `node` is entered already.
void read_item(Walk& w, TSNode node, const std::string& module) {
  const SV k = kind(node);
  if (k == "mod_item") {
    auto body = child(node, ids().body);
    rest_except(w, node, {body});
    // `mod x;` has its contents in another file, so there is nothing to read here.
    if (!body) return;
    const Entered at_body = enter(w, *body);
    const std::string name = name_of(w, node);
    const std::string path = dotted(module, name);
    bool hidden = visibility(w, node, Visibility::private_) != Visibility::public_;
    // A private module is not hidden when a `pub use` passes on something in it: `mod a { pub
    // struct B; } pub use a::B;` leaves B public. The path is compared both from the file's root
    // and from the module's own name. The added dot keeps "ab.X" from matching module a.
    for (const auto& r : w.reexports)
      if (SV(r).starts_with(path + ".") || SV(r).starts_with(name + ".")) hidden = false;
    const bool saved = w.hidden;
    // Hiding is inherited: a public module inside a hidden one stays hidden. The old value is put
    // back for the siblings that follow.
    w.hidden = saved || hidden;
    read_items(w, *body, path);
    w.hidden = saved;
  } else if (k == "struct_item" || k == "union_item" || k == "enum_item") {
    read_struct(w, node, module);
  } else if (k == "trait_item") {
    read_trait(w, node, module);
  } else if (k == "impl_item") {
    read_impl(w, node);
  } else if (k == "type_item") {
    visit(w, node, SharedText(), {}, How::code, 0);
  } else if (k == "const_item" || k == "static_item" || k == "function_item") {
    w.facts.loose = true;
    const std::string name = name_of(w, node);
    // Only names at the file's root can be reached through the file's module itself, so those in
    // inner modules are not listed.
    if (module.empty() && !name.empty()) w.facts.loose_names.push_back(name);
    if (k == "function_item") {
      read_function(w, node, SharedText(), {}, true);
    } else {
      visit(w, node, SharedText(), {}, How::code, 0);
    }
  } else if (k == "use_declaration") {
    read_use_declaration(w, node);
  } else if (k == "extern_crate_declaration") {
    rest_children(w, node);
    note_extern_crate(w, node);
  } else if (k == "macro_invocation") {
    rest_children(w, node);
    // A macro named through its crate's path (cfg_if::cfg_if! { ... })
    // names that crate, at item level as in a body.
    if (auto m = child(node, ids().macro); m && kind(*m) == "scoped_identifier")
      if (auto p = child(*m, ids().path)) note_crate(w, path_text(text_of(w, *p)), line_of(node));
    // The tokens are listed once for both readings: child by child, so that
    // each token tree's own run of them is known.
    thread_local std::vector<TSNode> ls;
    thread_local std::vector<std::pair<std::size_t, std::size_t>> bodies;
    // The buffers keep their capacity between invocations. Nothing called while they are filled
    // comes back to `read_item`; a call that did would clear them midway.
    ls.clear();
    bodies.clear();
    syntax::each_child(node, [&](TSNode c) {
      const std::size_t from = ls.size();
      leaves(c, ls);
      if (ts_node_is_named(c) && kind(c) == "token_tree") bodies.emplace_back(from, ls.size());
    });
    if (ls.empty()) ls.push_back(node);
    read_macro_types(w, node, module, ls);
    // Each token tree is searched apart, so a run never reaches from one into the next.
    for (const auto& [from, to] : bodies) note_macro_uses(w, std::span<const TSNode>(ls).subspan(from, to - from));
  } else {
    rest_children(w, node);
  }
}

// Expects the text of an attribute with its whitespace removed, as `read_attribute` passes it.
bool is_test_attribute(SV t) {
  if (t.starts_with("#[cfg(test") || t.starts_with("#[cfg(all(test,") || t == "#[test]") return true;
  if (t.find("cfg(test)") != SV::npos) return true;
  // An `any(..)` counts as test code only when each alternative does:
  // `any(test,feature="testing")` passes, while `any(test,unix)` does not, since that item also
  // exists outside tests. The length test covers the 10 characters before the list and the 3 after
  // it, so the subtraction can't wrap.
  if (t.size() >= 13 && t.starts_with("#[cfg(any(") && t.ends_with("))]")) {
    const SV inner = t.substr(10, t.size() - 13);
    for (std::size_t from = 0;;) {
      const auto comma = inner.find(',', from);
      const SV piece = inner.substr(from, comma == SV::npos ? SV::npos : comma - from);
      const bool ok = piece == "test" || (piece.starts_with("feature=") &&
                                          (piece.find("test", 8) != SV::npos || piece.find("bench", 8) != SV::npos));
      if (!ok) return false;
      if (comma == SV::npos) return true;
      from = comma + 1;
    }
  }
  return false;
}

// What the attributes in front of one item say together. `read_items` fills it from each attribute
// and starts a new one after the item.
struct Run {
  bool test = false;
  bool copy = false;
  std::vector<std::pair<std::string, std::uint64_t>> derives;
  std::optional<std::string> proc_derive;
};

void read_attribute(const Walk& w, TSNode node, Run& run) {
  // With whitespace gone, `# [derive( A , B )]` and `#[derive(A,B)]` read alike, and fixed offsets
  // can be used below.
  const std::string t = syntax::without_whitespace(text_of(w, node));
  const SV tv = t;
  if (is_test_attribute(tv)) run.test = true;
  if (tv.starts_with("#[derive(")) {
    SV rest = tv.substr(9);
    if (rest.ends_with(")]")) rest.remove_suffix(2);
    for (std::size_t from = 0;;) {
      const auto comma = rest.find(',', from);
      if (rest.substr(from, comma == SV::npos ? SV::npos : comma - from) == "Copy") run.copy = true;
      if (comma == SV::npos) break;
      from = comma + 1;
    }
  }
  if (tv.size() >= 11 && tv.starts_with("#[derive(") && tv.ends_with(")]")) {
    const SV inner = tv.substr(9, tv.size() - 11);
    for (std::size_t from = 0;;) {
      const auto comma = inner.find(',', from);
      const SV piece = inner.substr(from, comma == SV::npos ? SV::npos : comma - from);
      // The piece after a trailing comma is empty and is dropped. Each derive carries the line
      // where its attribute starts.
      if (!piece.empty()) run.derives.emplace_back(path_text(piece), line_of(node));
      if (comma == SV::npos) break;
      from = comma + 1;
    }
  }
  if (!run.proc_derive && tv.starts_with("#[proc_macro_derive(")) {
    // Takes the first argument, so `#[proc_macro_derive(Foo, attributes(x))]` gives "Foo". The
    // offset 20 is the length of the text tested above.
    std::string name = syntax::leading_identifier(tv.substr(20));
    if (!name.empty()) run.proc_derive = std::move(name);
  }
}

std::string trim_slashes(std::string s) {
  // Cuts slashes from both ends, for paths joined from parts that may be empty: "/a/b/" gives
  // "a/b", and slashes alone give "".
  const auto b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of('/');
  return s.substr(b, e - b + 1);
}

void read_items(Walk& w, TSNode container, const std::string& module) {
  Run run;
  Siblings s(w);
  each_named_child(w, container, [&](TSNode c) {
    const SV k = kind(c);
    // Returns before the reset at the end, so a comment between an attribute and its item does not
    // part them.
    if (k == "line_comment" || k == "block_comment") return;
    if (k == "attribute_item" || k == "inner_attribute_item") {
      s.rest(c);
      read_attribute(w, c, run);
      return;
    }
    if (run.test) {
      // Left out here, not by the function facts.
      s.rest(c);
      // A test module kept in its own file is not seen by this walk, so both places it can be in
      // are noted: in "src/lib.rs", `#[cfg(test)] mod tests;` gives "src/tests.rs" and
      // "src/tests/mod.rs".
      if (k == "mod_item" && !child(c, ids().body)) {
        std::string mod_path = module;
        std::replace(mod_path.begin(), mod_path.end(), '.', '/');
        const std::string base = trim_slashes(module_path(w.path) + "/" + mod_path);
        const std::string folder = base + "/" + name_of(w, c);
        w.facts.test_files.push_back(folder + ".rs");
        w.facts.test_files.push_back(folder + "/mod.rs");
      }
    } else {
      w.copy = run.copy;
      const Entered entered = s.enter(c);
      read_item(w, c, module);
      if ((k == "struct_item" || k == "enum_item" || k == "union_item") && !run.derives.empty()) {
        const SharedText owner(dotted(module, name_of(w, c)));
        for (const auto& [name, line] : run.derives) {
          if (std::find(kStandardDerives.begin(), kStandardDerives.end(), name) != kStandardDerives.end()) continue;
          // Derives wait like names in a body. `Serialize` is later sought as an import alias, and
          // `serde::Serialize` as the name Serialize under the qualifier "serde".
          const auto dot = name.rfind('.');
          if (dot == std::string::npos) {
            w.pending.push_back({name, owner, std::nullopt, line});
          } else {
            w.pending.push_back({name.substr(dot + 1), owner, name.substr(0, dot), line});
          }
        }
      }
      // A derive macro is imported under the name in its attribute, not under that of the function
      // that makes it, so this name is listed as well.
      if (run.proc_derive && module.empty()) w.facts.loose_names.push_back(*run.proc_derive);
    }
    // Attributes apply to one item only.
    run = Run();
  });
}

const syntax::KindSet& use_kinds() {
  static const std::array<SV, 1> kinds = {"use_declaration"};
  static const syntax::KindSet set(syntax::grammar(syntax::Grammar::rust), kinds);
  return set;
}

// The use declarations and the type items.
const syntax::KindSet& item_kinds() {
  // These are the six kinds that `items_by_keyword` finds by their keywords. The two lists must
  // agree, or files with and without syntax errors would gather different items.
  static const std::array<SV, 6> kinds = {"use_declaration", "struct_item", "enum_item",
                                          "union_item",      "trait_item",  "type_item"};
  static const syntax::KindSet set(syntax::grammar(syntax::Grammar::rust), kinds);
  return set;
}

// The use declarations, and the type items that stand in no other type
// item, in document order, from the nodes of those kinds the functions'
// walk gathered (it goes into every node but strings, comments, token trees
// and use declarations, where none of them stand).
void collect_items(const std::vector<TSNode>& gathered, std::vector<TSNode>& uses, std::vector<TSNode>& declared) {
  // The end of the type item the walk is in (none: 0).
  std::uint32_t inside_until = 0;
  // Relies on document order with outer nodes before inner ones. After a struct at bytes 10 to 50,
  // a type item starting at 20 is passed over, whereas use declarations are taken wherever they
  // stand.
  for (TSNode n : gathered) {
    if (use_kinds().contains(n)) {
      uses.push_back(n);
    } else if (ts_node_start_byte(n) >= inside_until) {
      declared.push_back(n);
      // The second operand moves the mark past the start even for a node of no width.
      inside_until = std::max(ts_node_end_byte(n), ts_node_start_byte(n) + 1);
    }
  }
}

// The nodes of `item_kinds()` that the functions' whole walk would gather,
// found from their keywords in place of a walk of the whole tree: each
// keyword token's item, unless it stands in a node the walk does not go
// into. For a tree without errors, where every such item holds its keyword.
std::vector<TSNode> items_by_keyword(TSNode root, SV text) {
  static const syntax::KindSet closed = [] {
    std::vector<SV> kinds(functions::rust_spec().skipped.begin(), functions::rust_spec().skipped.end());
    kinds.push_back("attribute_item");
    return syntax::KindSet(syntax::grammar(syntax::Grammar::rust), kinds);
  }();
  static constexpr std::pair<SV, SV> kKeywords[] = {{"use", "use_declaration"}, {"struct", "struct_item"},
                                                    {"enum", "enum_item"},      {"union", "union_item"},
                                                    {"trait", "trait_item"},    {"type", "type_item"}};
  // ASCII only; bytes of other characters end a word. A piece cut out of a longer identifier this
  // way is rejected below, because its token has other bounds.
  static const std::array<bool, 256> word_char = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
      t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return t;
  }();
  auto is_word = [&](char c) { return word_char[static_cast<unsigned char>(c)]; };
  std::vector<TSNode> out;
  // One pass over the words of the text: searching for each keyword apart
  // stops at every word holding it ("user", "types").
  for (std::size_t at = 0; at < text.size();) {
    if (!is_word(text[at])) {
      ++at;
      continue;
    }
    const char first = text[at];
    std::size_t end = at + 1;
    while (end < text.size() && is_word(text[end])) ++end;
    const SV word = text.substr(at, end - at);
    const std::size_t word_at = at;
    // Moved on before the tests, so that each `continue` below goes to the next word.
    at = end;
    // The keywords' first letters.
    if (word.size() < 3 || word.size() > 6 || (first != 'u' && first != 's' && first != 'e' && first != 't'))
      continue;
    const auto* k = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                 [&](const auto& kw) { return kw.first == word; });
    if (k == std::end(kKeywords)) continue;
    const SV item_kind = k->second;
    const auto from = static_cast<std::uint32_t>(word_at), to = static_cast<std::uint32_t>(end);
    const TSNode token = ts_node_descendant_for_byte_range(root, from, to);
    // The text alone can't tell a keyword from the same word in a comment, a string or a raw
    // identifier. Only an unnamed token with exactly the word's bounds and kind counts.
    if (ts_node_is_null(token) || ts_node_is_named(token) || ts_node_start_byte(token) != from ||
        ts_node_end_byte(token) != to || kind(token) != word)
      continue;
    // Down from the root to the token: its parent is the item, and no node
    // above the item may be one the walk does not go into.
    TSNode item = root;
    bool closed_above = false;
    for (TSNode n = root;;) {
      const TSNode next = ts_node_child_with_descendant(n, token);
      if (ts_node_is_null(next) || ts_node_eq(next, token)) {
        item = n;
        break;
      }
      // Only nodes above the item are tested, since the loop stops before testing the item itself.
      // That matters for use declarations, which the walk does not go into either but which are
      // wanted.
      if (!ts_node_eq(n, root) && closed.contains(n)) closed_above = true;
      n = next;
    }
    // The parent must be the item that belongs to the keyword: the `type` of an associated type in
    // a trait has a parent of another kind and is dropped.
    if (!closed_above && !ts_node_eq(item, root) && kind(item) == item_kind) out.push_back(item);
  }
  // In the walk's pre-order.
  std::sort(out.begin(), out.end(), [](TSNode a, TSNode b) {
    // Of two nodes with the same start the longer comes first, so that an outer item stands before
    // what it holds, as `collect_items` needs.
    const auto as = ts_node_start_byte(a), bs = ts_node_start_byte(b);
    return as != bs ? as < bs : ts_node_end_byte(a) > ts_node_end_byte(b);
  });
  return out;
}

void resolve_pending(Walk& w) {
  // From a local name to the index of its import and the name declared there. The first import of
  // an alias wins, so the order in which imports were added matters. Indices are used because
  // imports are still appended below, which could invalidate pointers.
  std::map<std::string, std::pair<std::size_t, std::string>, std::less<>> map;
  for (std::size_t i = 0; i < w.facts.imports.size(); ++i)
    for (const auto& n : w.facts.imports[i].names)
      if (n.name != "*" && !map.contains(n.alias)) map.emplace(n.alias, std::pair{i, n.name});
  std::set<std::tuple<SharedText, std::size_t, std::string>> seen;
  auto emit = [&](const Pending& r, std::size_t i, const std::string& name) {
    // One owner reaching the same name through the same import is recorded once, with the line of
    // the first occurrence.
    if (!seen.emplace(r.by, i, name).second) return;
    w.facts.through.push_back(Through{r.by, i, name, r.line});
  };
  const std::vector<Pending> pending = std::move(w.pending);
  for (const auto& r : pending) {
    if (!r.qualifier) {
      // With `use a::B as C`, a bare C is recorded as reaching B through that import. A name
      // without an import is a local one and is dropped.
      if (auto it = map.find(r.name); it != map.end()) emit(r, it->second.first, it->second.second);
      continue;
    }
    // A qualifier of one segment may be an alias: after `use std::fs`, `fs::read` reaches "read"
    // through the import of "std.fs". When no alias fits, it is tried as a whole path like longer
    // ones.
    if (r.qualifier->find('.') == std::string::npos) {
      if (auto it = map.find(*r.qualifier); it != map.end()) {
        emit(r, it->second.first, r.name);
        continue;
      }
    }
    std::optional<std::size_t> j;
    for (std::size_t i = 0; i < w.facts.imports.size() && !j; ++i)
      if (w.facts.imports[i].spec == *r.qualifier) j = i;
    // A path written out in full, such as `a::b::f()`, counts as an import of "a.b" even without a
    // use declaration. Later names with the same qualifier find the added import by its spec.
    if (!j) {
      const std::string last(after_last_dot(*r.qualifier));
      w.facts.imports.push_back(Import{*r.qualifier, r.line, {Named{last, last}}, false});
      j = w.facts.imports.size() - 1;
    }
    emit(r, *j, r.name);
  }
}

}  // namespace

Facts read(SV path, SV text) {
  Facts f;
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::rust), text);
  // Text that can't be parsed at all gives empty facts. A tree with syntax errors is still read.
  if (!tree) return f;
  const TSNode root = ts_tree_root_node(tree.get());
  Walk w{.text = text, .path = path, .facts = f};
  // Names this file takes for itself, through imports from outside the standard library or through
  // its own types. They keep equal prelude names out of `std_names`.
  std::set<std::string, std::less<>> local;
  std::vector<TSNode> gathered;
  // A tree without errors has its function facts gathered by the walk
  // below, and its items found by their keywords; otherwise one whole walk
  // reads both.
  std::optional<functions::Fold> fold;
  if (!ts_node_has_error(root)) {
    // The fold lives in `fold`, outside the Walk that points to it, and is finished after the
    // walk. In the other branch `w.fold` stays null and the fold helpers do nothing.
    w.fold = &fold.emplace(ts_node_language(root), text, functions::rust_spec());
    gathered = items_by_keyword(root, text);
  } else {
    f.functions = functions::read(root, text, functions::rust_spec(), item_kinds(), gathered);
  }
  std::vector<TSNode> uses;
  std::vector<TSNode> declared;
  collect_items(gathered, uses, declared);
  // The uses are read ahead of the walk because Rust lets a use declaration stand below the code
  // that relies on it. The imports themselves are recorded later, in `read_use_declaration`.
  for (TSNode u : uses) {
    auto arg = child(u, ids().argument);
    if (!arg) continue;
    std::vector<UseEntry> entries;
    read_use(w, *arg, "", entries);
    const bool pub = visibility(w, u, Visibility::private_) == Visibility::public_;
    for (const auto& e : entries) {
      // "self.a.B" is kept as "a.B", so that it can match the module paths in `read_item`, which
      // have no such prefix.
      if (pub) w.reexports.push_back(e.path.size() > 4 && SV(e.path).starts_with("self.") ? e.path.substr(5) : e.path);
      const SV first = first_segment(e.path);
      if (first == "std" || first == "core" || first == "alloc") {
        w.std_names.insert(e.local);
      } else {
        local.insert(e.local);
      }
    }
  }
  for (TSNode d : declared)
    if (auto n = child(d, ids().name)) local.emplace(text_of(w, *n));
  // Has to follow both loops above: a prelude name counts as standard only when neither an import
  // nor a type of the file has taken it.
  for (const SV p : kPrelude)
    if (!local.contains(p)) w.std_names.emplace(p);
  read_items(w, root, "");
  // The order from here on matters. The fold is finished once the whole tree has been handed to
  // it. Imports from macros come before the extern crates, which are checked against the imports
  // present, and the pending names are bound when no more declarations can follow.
  if (fold) f.functions = fold->finish();
  read_macro_uses(w);
  read_extern_crates(w);
  resolve_pending(w);
  return f;
}

// The crate root that is named after its package folder: "libs/my-app/src" gives
// "libs/my-app/src/my_app.rs", with hyphens turned into underscores as in crate names. A folder
// that does not end in "/src" has none, and neither does a plain "src", which shows no package
// folder.
std::optional<std::string> crate_named_root(SV folder) {
  const auto fs = folder.rfind('/');
  if (fs == SV::npos || folder.substr(fs + 1) != "src") return std::nullopt;
  const SV before = folder.substr(0, fs);
  const auto bs = before.rfind('/');
  std::string crate(bs == SV::npos ? before : before.substr(bs + 1));
  if (crate.empty()) return std::nullopt;
  std::replace(crate.begin(), crate.end(), '-', '_');
  return std::string(folder) + "/" + crate + ".rs";
}

// The folder in which a file's submodules lie. "a/src/net.rs" and "a/src/net/mod.rs" both give
// "a/src/net", while "a/src/lib.rs" gives "a/src". A root named after its crate is treated like
// lib.rs.
std::string module_path(SV path) {
  const auto slash = path.rfind('/');
  const SV file = slash == SV::npos ? path : path.substr(slash + 1);
  const SV folder = folder_of(path);
  if (file == "main.rs" || file == "lib.rs" || file == "mod.rs") return std::string(folder);
  if (crate_named_root(folder) == path) return std::string(folder);
  SV out = path;
  while (out.ends_with(".rs")) out.remove_suffix(3);
  return std::string(out);
}

namespace {

std::string join_folder(SV folder, SV rest) {
  return folder.empty() ? std::string(rest) : std::string(folder) + "/" + std::string(rest);
}

std::vector<std::string> resolve_from(const code::RepoView& view, SV folder, const std::vector<SV>& segments) {
  std::vector<std::string> tries;
  // The last segments of a use path may be items and not files, so the longest path is tried first
  // and then shortened. For "net", "Client" under "src" the order is src/net/Client.rs,
  // src/net/Client/mod.rs, src/net.rs and src/net/mod.rs.
  for (std::size_t n = segments.size(); n >= 1; --n) {
    std::string rest;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) rest += '/';
      rest += segments[i];
    }
    const std::string base = join_folder(folder, rest);
    tries.push_back(base + ".rs");
    tries.push_back(base + "/mod.rs");
  }
  const std::string f(folder);
  // When no segment names a file, the item is taken to stand in the module that the folder belongs
  // to. With no segments at all, these are the only candidates.
  for (const char* end : {".rs", "/mod.rs", "/lib.rs", "/main.rs"}) tries.push_back(f + end);
  if (auto root = crate_named_root(folder)) tries.push_back(*root);
  for (auto& t : tries)
    if (view.is_file(t)) return {std::move(t)};
  return {};
}

}  // namespace

// Finds the file that the dotted path `spec`, written in the file `from`, leads to. The first
// segment picks the starting folder, and `resolve_from` does the rest. An empty result means that
// the path leads to no file of the repository.
std::vector<std::string> resolve_use(SV from, SV spec, const code::RepoView& view) {
  const std::vector<SV> segments = syntax::split_path(spec, '.');
  if (segments.empty()) return {};
  const std::string m = module_path(from);
  const SV first = segments.front();
  const std::vector<SV> rest(segments.begin() + 1, segments.end());
  if (first == "self") return resolve_from(view, m, rest);
  if (first == "crate") {
    // The crate's root is the last whole "src" folder in the path, so "src/x/src/y.rs" gives
    // "src/x/src" and a folder such as "srcgen" is passed over. Without one, the file's own folder
    // serves.
    std::string root(folder_of(from));
    for (std::size_t at = 0;;) {
      const auto found = from.find("src", at);
      if (found == SV::npos) break;
      const bool whole = (found == 0 || from[found - 1] == '/') && found + 3 < from.size() && from[found + 3] == '/';
      if (whole) root = std::string(from.substr(0, found + 3));
      at = found + 1;
    }
    return resolve_from(view, root, rest);
  }
  if (first == "super") {
    // From "src/a/b.rs" the module path is "src/a/b", so one `super` leads to "src/a" and each
    // further one a folder up.
    SV folder = folder_of(m);
    std::size_t i = 1;
    while (i < segments.size() && segments[i] == "super") {
      folder = folder_of(folder);
      ++i;
    }
    return resolve_from(view, folder, std::vector<SV>(segments.begin() + static_cast<std::ptrdiff_t>(i), segments.end()));
  }
  const std::string base = join_folder(m, first);
  // A module of this file goes before a package of the same name. Here the first segment is part
  // of the file path, so the full list is passed on.
  if (view.is_file(base + ".rs") || view.is_file(base + "/mod.rs")) return resolve_from(view, m, segments);
  const auto d = view.package_file(from, first);
  if (!d) return {};
  // The first segment named the package and is dropped, and the rest is sought in its "src"
  // folder. An empty package folder means the repository's root, where a leading slash would be
  // wrong.
  return resolve_from(view, d->empty() ? std::string("src") : *d + "/src", rest);
}

bool is_test(SV path) {
  const auto slash = path.rfind('/');
  if (slash == SV::npos) return false;
  // Only folders are looked at, as whole names: "tests/a.rs" is a test, while "src/tests.rs" and
  // "mytests/a.rs" are not.
  const SV folders = path.substr(0, slash);
  for (std::size_t from = 0;;) {
    const auto s = folders.find('/', from);
    const SV part = folders.substr(from, s == SV::npos ? SV::npos : s - from);
    if (part == "tests" || part == "benches" || part == "examples") return true;
    if (s == SV::npos) return false;
    from = s + 1;
  }
}

}  // namespace cv::arch::rust
