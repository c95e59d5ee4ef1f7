/*
 * Parses one Java source into Facts: types with their members, imports, type uses, calls, reached
 * names and bindings of names to types. The top-level walk hands type declarations to the member
 * readers, and those pass type and code subtrees to visit_body, whose handlers call it again for
 * what they contain. One Walk carries the output, the open scopes and the depth through all of
 * this, while a Context describes the enclosing type. Order matters, because imports and earlier
 * declarations fill known_types, which decides how later names in capitals are read.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/java/java.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::java {
namespace {

using SV = std::string_view;

// Walkers enter a nested construct only while this many levels are open
// below it; type-name recursions stop at the same depth.
constexpr unsigned kMaxDepth = 399;

// The names bound inside one method or constructor. id is the start byte of its declaration, so a
// local x in a method at byte 120 gets the key "x@120" and stays apart from a field x.
struct CallableScope {
  std::uint64_t id = 0;
  std::vector<std::string> names;
};

// State shared by the whole walk of one file. local_types and scopes work as stacks: whoever opens
// a callable or a type cuts them back to their old size when leaving. facts refers to the result
// object in read and text views the source, so both must outlive the Walk.
struct Walk {
  std::string package;
  std::vector<std::string> local_types;
  std::vector<CallableScope> scopes;
  std::vector<FieldAlias> aliases;
  SV text;
  Facts& facts;
  std::set<std::string, std::less<>> known_types;
  unsigned depth = 0;
  // The nodes the body walk acts on, in pre-order, with their byte ranges,
  // as the function facts' walk met them (see `listed_nodes`); used only
  // when `listed`.
  std::vector<TSNode> marks;
  std::vector<std::uint32_t> mark_start;
  std::vector<std::uint32_t> mark_end;
  bool listed = false;
};

// What a nested walk knows about its surroundings. prefix includes the package and owner does not:
// for type B inside A of package p they are "p.A.B" and "A.B".
struct Context {
  std::string prefix;
  SharedText owner;
  std::vector<std::string> type_params;
  bool in_interface = false;
};

SV kind(TSNode n) { return ts_node_type(n); }
// Tree-sitter counts rows from 0, the facts count lines from 1.
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
TSFieldId java_field(const char* name) { return syntax::field_id(syntax::grammar(syntax::Grammar::java), name); }

// The grammar's field ids, looked up once instead of hashing the name at
// every node.
struct FieldIds {
  TSFieldId arguments = java_field("arguments");
  TSFieldId body = java_field("body");
  TSFieldId declarator = java_field("declarator");
  TSFieldId field = java_field("field");
  TSFieldId left = java_field("left");
  TSFieldId name = java_field("name");
  TSFieldId object = java_field("object");
  TSFieldId operator_ = java_field("operator");
  TSFieldId parameters = java_field("parameters");
  TSFieldId right = java_field("right");
  TSFieldId type = java_field("type");
  TSFieldId type_parameters = java_field("type_parameters");
  TSFieldId value = java_field("value");
};

const FieldIds& ids() {
  static const FieldIds f;
  return f;
}

SV text_of(const Walk& w, TSNode n) { return syntax::text(n, w.text); }
bool contains(const std::vector<std::string>& v, SV s) { return std::find(v.begin(), v.end(), s) != v.end(); }

SV first_segment(SV s) { return s.substr(0, s.find('.')); }
SV last_segment(SV s) {
  const auto dot = s.rfind('.');
  return dot == SV::npos ? s : s.substr(dot + 1);
}

bool is_type_declaration(SV k) {
  return k == "class_declaration" || k == "interface_declaration" || k == "enum_declaration" ||
         k == "record_declaration" || k == "annotation_type_declaration";
}

// ---- shared helpers --------------------------------------------------------

std::string trim_dotted(SV text) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto dot = text.find('.', from);
    // The test on from keeps the dot after an empty first segment: " a . b" becomes "a.b", and
    // ".a" stays ".a".
    if (!out.empty() || from > 0) out += '.';
    out += unicode::trim(text.substr(from, dot == SV::npos ? SV::npos : dot - from));
    if (dot == SV::npos) return out;
    from = dot + 1;
  }
}

// Every child, named or not, in order (asking for the i-th child walks from
// the first one each time).
template <class F>
void each_child(TSNode n, F&& f) {
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      f(c.node());
    } while (c.next_sibling());
  }
}

// Unnamed nodes carry their own text as kind, so keywords like "public" come out as words, whether
// they stand inside the modifiers node or directly below n. Punctuation can come along, which does
// no harm to a lookup by keyword. Annotations are named nodes and stay out.
std::vector<std::string> modifier_words(TSNode n) {
  std::vector<std::string> out;
  each_child(n, [&](TSNode c) {
    if (kind(c) == "modifiers") {
      each_child(c, [&](TSNode t) {
        if (!ts_node_is_named(t)) out.emplace_back(kind(t));
      });
    } else if (!ts_node_is_named(c)) {
      out.emplace_back(kind(c));
    }
  });
  return out;
}

std::vector<std::string> type_parameter_names(const Walk& w, TSNode n) {
  std::vector<std::string> out;
  auto tp = syntax::field(n, ids().type_parameters);
  if (!tp) return out;
  for (TSNode p : syntax::named_children(*tp)) {
    for (TSNode c : syntax::named_children(p)) {
      if (kind(c) != "type_identifier") continue;
      std::string name(text_of(w, c));
      if (!contains(out, name)) out.push_back(std::move(name));
      // The first identifier is the parameter itself; stopping here keeps its bounds out.
      break;
    }
  }
  return out;
}

// Writes a type without annotations and type arguments: "Outer<T>.Inner" becomes "Outer.Inner".
// Kinds not handled here, such as "int", come back as their source text. Past the depth limit the
// result is empty, and record_use drops an empty name.
std::string type_name(TSNode n, SV text, unsigned depth = 0) {
  if (depth > kMaxDepth) return {};
  const SV k = kind(n);
  if (k == "annotated_type" || k == "generic_type") {
    std::string out;
    bool found = false;
    syntax::each_named_child(n, [&](TSNode c) {
      if (found) return;
      const SV ck = kind(c);
      if (ck == "annotation" || ck == "marker_annotation" || ck == "type_arguments") return;
      out = type_name(c, text, depth + 1);
      found = true;
    });
    return out;
  }
  if (k == "scoped_type_identifier") {
    std::string out;
    syntax::each_named_child(n, [&](TSNode c) {
      const SV ck = kind(c);
      if (ck != "generic_type" && ck != "scoped_type_identifier" && ck != "type_identifier") return;
      if (!out.empty()) out += '.';
      out += type_name(c, text, depth + 1);
    });
    return out;
  }
  return std::string(syntax::text(n, text));
}

// Like type_name, but just for types a receiver can be resolved to: primitives, arrays and "var"
// give no value.
std::optional<std::string> binding_type_name(TSNode n, SV text, unsigned depth = 0) {
  if (depth > kMaxDepth) return std::nullopt;
  const SV k = kind(n);
  if (k == "generic_type" || k == "scoped_type_identifier") return type_name(n, text);
  if (k == "type_identifier") {
    const SV t = syntax::text(n, text);
    if (t == "var") return std::nullopt;
    return std::string(t);
  }
  if (k == "annotated_type") {
    const auto kids = syntax::named_children(n);
    // Annotations stand before the type, so the search runs from the last child backwards.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (auto t = binding_type_name(*it, text, depth + 1)) return t;
  }
  return std::nullopt;
}

// ---- scopes, bindings and the use gate --------------------------------------

std::string scoped_name(const Walk& w, SV name) {
  // The innermost scope is asked first, so an inner local hides an outer one. A name that no open
  // scope holds stays bare and is taken for a field.
  for (auto it = w.scopes.rbegin(); it != w.scopes.rend(); ++it)
    if (contains(it->names, name)) return std::string(name) + "@" + std::to_string(it->id);
  return std::string(name);
}

// Type parameters and types declared inside a body are no types other files could supply. For
// local types the first segment decides, so "Local.Part" is refused along with "Local".
bool is_bindable_type(const Walk& w, const Context& cx, SV name) {
  return !contains(cx.type_params, name) && !contains(w.local_types, first_segment(name));
}

void bind_name(Walk& w, const Context& cx, TSNode name, std::optional<TSNode> type, How how) {
  if (kind(name) != "identifier") return;
  const SV n = text_of(w, name);
  std::string key(n);
  // The name joins the scope even if its type turns out unknown. Without that, scoped_name would
  // take an untyped local such as a lambda parameter for a field of the same name.
  if (!w.scopes.empty() && how != How::field) {
    w.scopes.back().names.emplace_back(n);
    key = std::string(n) + "@" + std::to_string(w.scopes.back().id);
  }
  if (!type) return;
  auto t = binding_type_name(*type, w.text);
  if (!t || !is_bindable_type(w, cx, *t)) return;
  w.facts.bindings.push_back(Binding{cx.owner, std::move(key), std::move(*t), how, line_of(*type)});
}

// The gate for type uses: empty names, "var", type parameters and local types are dropped, and so
// is a type that names itself. Inside Outer.Inner both "Outer.Inner" and "Inner" count as itself.
void record_use(Walk& w, std::string name, const Context& cx, TSNode node, How how) {
  if (name.empty() || name == "var" || !is_bindable_type(w, cx, name)) return;
  if (cx.owner.has_value() && (name == cx.owner.view() || name == last_segment(cx.owner.view()))) return;
  w.facts.uses.push_back(Use{std::move(name), cx.owner, line_of(node), how});
}

void record_call(Walk& w, const Context& cx, std::string on, std::string member) {
  w.facts.calls.push_back(Call{cx.owner, std::move(on), std::move(member)});
}
void record_reach(Walk& w, const Context& cx, std::string member) {
  w.facts.reached.push_back(Reach{cx.owner, std::move(member)});
}

// Tells a type from a variable by its spelling. "Order" and the single letter "T" pass unless they
// are type parameters. A name all in capitals could be a constant, so "URL" passes only once an
// import or a declaration has put it into known_types.
bool looks_like_type(const Walk& w, SV t, const Context& cx) {
  if (t.empty() || t[0] < 'A' || t[0] > 'Z' || contains(cx.type_params, t)) return false;
  if (t.size() == 1 || has_lower(t)) return true;
  return w.known_types.contains(t);
}

// The spelling test alone, for segments behind a type that was already found: in "Outer.Inner.MAX"
// it takes Inner into the type name and leaves MAX as a member.
bool type_shaped(SV t) { return !t.empty() && t[0] >= 'A' && t[0] <= 'Z' && (t.size() == 1 || has_lower(t)); }

// Names the variable a call is made on. "this.repo" gives the bare "repo", the field, even where a
// local repo hides it; a plain "repo" goes through the scopes and may become "repo@120". Type
// names and longer expressions give no value.
std::optional<std::string> receiver_of(const Walk& w, TSNode object, const Context& cx) {
  const SV k = kind(object);
  if (k == "field_access") {
    auto o = syntax::field(object, ids().object);
    auto f = syntax::field(object, ids().field);
    if (o && f && kind(*o) == "this") return std::string(text_of(w, *f));
    return std::nullopt;
  }
  if (k == "identifier") {
    const SV t = text_of(w, object);
    if (looks_like_type(w, t, cx)) return std::nullopt;
    return scoped_name(w, t);
  }
  return std::nullopt;
}

void visit_body(Walk& w, TSNode node, const Context& cx, How how);
void read_type_declaration(Walk& w, TSNode node, const Context& outer);

// A type declaration one level further in, while the depth allows.
void nested_type(Walk& w, TSNode node, const Context& cx) {
  if (w.depth > kMaxDepth) return;
  ++w.depth;
  read_type_declaration(w, node, cx);
  --w.depth;
}

// ---- members --------------------------------------------------------------

void declare_parameters(Walk& w, TSNode node, const Context& cx, How how) {
  std::vector<TSNode> items;
  // A lambda such as "x -> ..." has a bare identifier in place of a parameter list.
  if (kind(node) == "identifier") {
    items.push_back(node);
  } else {
    items = syntax::named_children(node);
  }
  for (TSNode item : items) {
    if (kind(item) == "formal_parameter") {
      if (auto name = syntax::field(item, ids().name)) bind_name(w, cx, *name, syntax::field(item, ids().type), how);
    } else {
      // Lambda parameters without types are bound by name alone. bind_name ignores nodes that are
      // not identifiers, so other kinds pass through without effect.
      bind_name(w, cx, item, std::nullopt, how);
    }
  }
}

// Just the child in the type field keeps how; initialisers, arguments and the rest are walked as
// code.
void walk_typed(Walk& w, TSNode node, const Context& cx, How how) {
  const TSFieldId type_field = ids().type;
  syntax::each_named_child_with_field(node, [&](TSNode c, TSFieldId f) {
    visit_body(w, c, cx, f == type_field ? how : How::code);
  });
}

// Notes the parameter count together with the written types, joined by commas without blanks
// inside brackets. A member without a parameter list gets "()". Nothing is recorded outside a
// type, since an arity needs an owner.
void record_arity(Walk& w, TSNode node, const Context& cx, std::size_t count) {
  auto name = syntax::field(node, ids().name);
  if (!cx.owner.has_value() || !name) return;
  std::string types = "(";
  bool first = true;
  if (auto params = syntax::field(node, ids().parameters)) {
    for (TSNode p : syntax::named_children(*params)) {
      auto t = syntax::field(p, ids().type);
      if (!t) continue;
      if (!first) types += ',';
      types += java::type_name_before_generics(*t, w.text);
      first = false;
    }
  }
  types += ')';
  w.facts.arities.push_back(Arity{std::string(cx.owner.view()), std::string(text_of(w, *name)), count, types});
}

bool is_override(const Walk& w, TSNode n) {
  // Override takes no arguments, so it appears as a marker annotation.
  if (kind(n) != "marker_annotation") return false;
  auto name = syntax::field(n, ids().name);
  if (!name) return false;
  const SV t = text_of(w, *name);
  return t == "Override" || t == "java.lang.Override";
}

bool has_override(Walk& w, TSNode n) {
  bool found = false;
  syntax::each_named_child(n, [&](TSNode c) {
    if (kind(c) == "modifiers") syntax::each_named_child(c, [&](TSNode a) { found = found || is_override(w, a); });
  });
  return found;
}

// Walks a method or constructor with a scope of its own. The children are visited in source order,
// so the parameters are in scope before the body is read. The scope and the local types declared
// inside are removed at the end, so nothing leaks into the next member.
void walk_callable(Walk& w, TSNode node, const Context& cx, How how) {
  const std::size_t locals = w.local_types.size();
  w.scopes.push_back({ts_node_start_byte(node), {}});
  Context with_params;
  const Context* c = &cx;
  // The context is copied only when the callable declares type parameters; otherwise the caller's
  // context is used as it is. c may point at with_params, which therefore lives outside this
  // block.
  if (auto names = type_parameter_names(w, node); !names.empty()) {
    with_params = cx;
    for (auto& n : names) with_params.type_params.push_back(std::move(n));
    c = &with_params;
  }
  // Java makes an overriding method take its parameter types from the method it overrides, so here
  // they bind as How::code instead of as part of the signature.
  const How param_how = has_override(w, node) ? How::code : how;
  auto return_type = syntax::field(node, ids().type);
  syntax::each_named_child(node, [&](TSNode ch) {
    const SV k = kind(ch);
    if (k == "identifier" || k == "dimensions") return;
    if (k == "formal_parameters") {
      // Two separate steps: this binds the parameter names to their types, and the visit after it
      // records the types as uses.
      declare_parameters(w, ch, *c, param_how);
      visit_body(w, ch, *c, how);
    } else if (k == "throws" || k == "type_parameters" || (return_type && ts_node_eq(ch, *return_type))) {
      visit_body(w, ch, *c, how);
    } else {
      visit_body(w, ch, *c, How::code);
    }
  });
  w.scopes.pop_back();
  w.local_types.resize(locals);
}

// A type declared inside a body gets no TypeFact: its contents count for the enclosing owner. Its
// name stays in local_types after the return, so later statements of the same body see it; the
// enclosing callable or type declaration cuts it off.
void walk_local_type(Walk& w, TSNode node, const Context& cx) {
  if (auto name = syntax::field(node, ids().name)) w.local_types.emplace_back(text_of(w, *name));
  Context copy = cx;
  for (auto& n : type_parameter_names(w, node)) copy.type_params.push_back(std::move(n));
  for (TSNode c : syntax::named_children(node))
    if (kind(c) != "identifier") visit_body(w, c, copy, How::code);
}

// Notes constructor-style assignments like "this.repo = repo", where a local or parameter lands in
// a field. The alias joins "repo@120" to the field "repo", and expand_aliases uses it once the
// whole file is read.
void record_alias(Walk& w, TSNode node, const Context& cx) {
  auto op = syntax::field(node, ids().operator_);
  auto left = syntax::field(node, ids().left);
  auto right = syntax::field(node, ids().right);
  if (!op || text_of(w, *op) != "=" || !left || !right) return;
  auto field = receiver_of(w, *left, cx);
  // An "@" marks a scoped key, so the left side is itself a local and no field is set.
  if (!field || field->find('@') != std::string::npos) return;
  if (kind(*right) != "identifier") return;
  std::string local = scoped_name(w, text_of(w, *right));
  // Without an "@" the right side is not a known local.
  if (local.find('@') == std::string::npos) return;
  w.aliases.push_back({std::move(local), cx.owner, std::move(*field)});
}

// Without a keyword an interface member is public and a class member is package-private, which
// counts as internal. protected counts as internal too.
Visibility member_visibility(const std::vector<std::string>& words, const Context& cx) {
  if (contains(words, "public")) return Visibility::public_;
  if (contains(words, "private")) return Visibility::private_;
  if (contains(words, "protected")) return Visibility::internal;
  return cx.in_interface ? Visibility::public_ : Visibility::internal;
}

void add_member(std::vector<Member>& out, const Walk& w, TSNode node, MemberKind k, Visibility v, bool abstract_) {
  auto name = syntax::field(node, ids().name);
  if (!name) return;
  out.push_back(Member{std::string(text_of(w, *name)), k, v, line_of(*name), abstract_});
}

// Turns a type body into its member list and walks the contents of each member on the way. Nested
// types are not members: they go to nested_type, which adds a type of its own to the facts.
std::vector<Member> read_members(Walk& w, TSNode body, const Context& cx) {
  std::vector<Member> out;
  for (TSNode c : syntax::named_children(body)) {
    const SV k = kind(c);
    if (k == "enum_constant") {
      add_member(out, w, c, MemberKind::field, Visibility::public_, false);
      visit_body(w, c, cx, How::code);
    } else if (k == "field_declaration" || k == "constant_declaration") {
      const Visibility v = member_visibility(modifier_words(c), cx);
      auto type = syntax::field(c, ids().type);
      // One declaration can name several fields, as in "int a, b"; they share the type and the
      // visibility.
      for (TSNode d : syntax::field_children(c, ids().declarator)) {
        auto name = syntax::field(d, ids().name);
        if (!name) continue;
        out.push_back(Member{std::string(text_of(w, *name)), MemberKind::field, v, line_of(*name), false});
        bind_name(w, cx, *name, type, How::field);
      }
      walk_typed(w, c, cx, How::field);
    } else if (k == "method_declaration" || k == "constructor_declaration" || k == "compact_constructor_declaration") {
      const auto words = modifier_words(c);
      const Visibility v = member_visibility(words, cx);
      // An interface method is abstract unless it has a body, as default, static and private ones
      // do. In a class the keyword decides.
      const bool abstract_ = (k == "method_declaration" && cx.in_interface && !syntax::field(c, ids().body)) ||
                             contains(words, "abstract");
      // A compact record constructor has no parameter list of its own, so it records no arity.
      if (auto params = syntax::field(c, ids().parameters)) {
        std::size_t count = 0;
        // A receiver parameter ("Order this") is neither of these kinds and is not counted.
        for (TSNode p : syntax::named_children(*params))
          if (kind(p) == "formal_parameter" || kind(p) == "spread_parameter") ++count;
        record_arity(w, c, cx, count);
      }
      walk_callable(w, c, cx, How::signature);
      add_member(out, w, c, MemberKind::method, v, abstract_);
    } else if (k == "annotation_type_element_declaration") {
      record_arity(w, c, cx, 0);
      add_member(out, w, c, MemberKind::method, Visibility::public_, true);
      walk_typed(w, c, cx, How::signature);
    } else if (k == "enum_body_declarations") {
      // Members after the constants of an enum stand one node deeper; the recursion brings them
      // into the same flat list.
      for (auto& m : read_members(w, c, cx)) out.push_back(std::move(m));
    } else if (is_type_declaration(k)) {
      nested_type(w, c, cx);
    } else {
      visit_body(w, c, cx, How::code);
    }
  }
  return out;
}

// ---- the body walker ---------------------------------------------------------

void visit_type_children(Walk& w, TSNode node, const Context& cx, How how, unsigned depth = 0) {
  if (depth > kMaxDepth) return;
  // The caller has already recorded the outer name, so this goes through the parts of that name to
  // find what hangs on them. For "Map<String, Item>" the argument list goes back to visit_body,
  // which records String and Item. Plain identifiers are skipped because they belong to the
  // recorded name.
  syntax::each_named_child(node, [&](TSNode c) {
    const SV k = kind(c);
    if (k == "annotation" || k == "marker_annotation" || k == "type_arguments") {
      visit_body(w, c, cx, how);
    } else if (k == "generic_type" || k == "scoped_type_identifier") {
      visit_type_children(w, c, cx, how, depth + 1);
    }
  });
}

// Unrolls a dotted chain from its last segment to its base. "repo.items.size" records a call on
// repo with member items, and reaches items and size. "Config.Inner.MAX" records a use of
// Config.Inner and reaches MAX. A chain on any other base, such as a call, reaches its segments
// and leaves the base to visit_body.
void read_field_access(Walk& w, TSNode node, const Context& cx, How how) {
  std::vector<std::string> parts;
  TSNode cur = node;
  for (;;) {
    const SV k = kind(cur);
    if (k == "field_access") {
      auto field = syntax::field(cur, ids().field);
      auto object = syntax::field(cur, ids().object);
      // A segment that is no plain name, as in "Outer.this", ends the chain; the segments gathered
      // so far are still noted as reached.
      if (!field || kind(*field) != "identifier" || !object) {
        for (auto& p : parts) record_reach(w, cx, p);
        return;
      }
      parts.emplace_back(text_of(w, *field));
      cur = *object;
      continue;
    }
    if (k == "identifier") {
      parts.emplace_back(text_of(w, cur));
      std::reverse(parts.begin(), parts.end());
      const std::size_t n = parts.size();
      std::optional<std::size_t> first_type;
      for (std::size_t i = 0; i < n && !first_type; ++i)
        if (looks_like_type(w, parts[i], cx)) first_type = i;
      if (n >= 2 && !first_type) record_call(w, cx, scoped_name(w, parts[0]), parts[1]);
      // Without a type the base is a variable, so the reached members begin at the second segment.
      std::size_t e = 1;
      if (first_type) {
        e = *first_type + 1;
        while (e < n && type_shaped(parts[e])) ++e;
        std::string name;
        for (std::size_t i = 0; i < e; ++i) {
          if (i) name += '.';
          name += parts[i];
        }
        // how applies when the chain is nothing but a type. With a member behind it, the type is
        // merely read through and counts as code.
        record_use(w, std::move(name), cx, node, e == n ? how : How::code);
      }
      for (std::size_t i = e; i < n; ++i) record_reach(w, cx, parts[i]);
      return;
    }
    // parts still runs from last to first here: "this.repo.find" holds {"find", "repo"}, so back()
    // is the field and the entry before it the member.
    if (k == "this" && parts.size() >= 2) record_call(w, cx, parts.back(), parts[parts.size() - 2]);
    for (auto& p : parts) record_reach(w, cx, p);
    visit_body(w, cur, cx, How::code);
    return;
  }
}

// For "repo.find(id)" this records a call on repo and the reached name find; a bare "find(id)" has
// no receiver and records just the reached name.
void read_method_invocation(Walk& w, TSNode node, const Context& cx) {
  // One pass over the children: the object stands first.
  const TSFieldId object_field = ids().object;
  const TSFieldId name_field = ids().name;
  std::optional<std::string> receiver;
  syntax::each_named_child_with_field(node, [&](TSNode c, TSFieldId f) {
    if (f == object_field) {
      // Objects that are no dotted chain, like the first call in "a().b()", come through here as
      // well and end up in visit_body. A type as object, as in a static call, is recorded as
      // How::construct.
      read_field_access(w, c, cx, How::construct);
      receiver = receiver_of(w, c, cx);
      return;
    }
    const SV k = kind(c);
    if (k == "type_arguments" || k == "argument_list") {
      visit_body(w, c, cx, How::code);
    } else if (f == name_field) {
      std::string t(text_of(w, c));
      if (receiver) record_call(w, cx, *receiver, t);
      record_reach(w, cx, std::move(t));
    }
  });
}

void read_method_reference(Walk& w, TSNode node, const Context& cx) {
  const SV text = unicode::trim_end(text_of(w, node));
  // "Order::new" creates an object, other references do not. The keyword is an unnamed node, so it
  // is read from the end of the text.
  const How how = text.ends_with("new") ? How::construct : How::code;
  const auto kids = syntax::named_children(node);
  if (kids.empty()) return;
  const auto receiver = receiver_of(w, kids[0], cx);
  const SV k0 = kind(kids[0]);
  if (k0 == "identifier" || k0 == "field_access") {
    read_field_access(w, kids[0], cx, How::construct);
  } else {
    visit_body(w, kids[0], cx, how);
  }
  for (std::size_t i = 1; i < kids.size(); ++i) {
    if (kind(kids[i]) == "identifier") {
      std::string t(text_of(w, kids[i]));
      if (receiver) record_call(w, cx, *receiver, t);
      record_reach(w, cx, std::move(t));
    } else {
      visit_body(w, kids[i], cx, How::code);
    }
  }
}

void read_annotation(Walk& w, TSNode node, const Context& cx) {
  if (auto name = syntax::field(node, ids().name)) record_use(w, trim_dotted(text_of(w, *name)), cx, *name, How::code);
  if (auto args = syntax::field(node, ids().arguments)) visit_body(w, *args, cx, How::code);
}

void read_record_pattern(Walk& w, TSNode node, const Context& cx, How how) {
  for (TSNode c : syntax::named_children(node)) {
    // The record's type name appears here as a plain identifier, which the body walk would pass
    // over, so it is recorded by hand.
    if (kind(c) == "identifier") {
      record_use(w, std::string(text_of(w, c)), cx, c, how);
    } else {
      visit_body(w, c, cx, how);
    }
  }
}

void read_string_literal(Walk& w, TSNode node, const Context& cx) {
  SV content = text_of(w, node);
  while (!content.empty() && content.front() == '"') content.remove_prefix(1);
  while (!content.empty() && content.back() == '"') content.remove_suffix(1);
  std::vector<SV> segments;
  for (std::size_t from = 0;;) {
    const auto dot = content.find('.', from);
    segments.push_back(content.substr(from, dot == SV::npos ? SV::npos : dot - from));
    if (dot == SV::npos) break;
    from = dot + 1;
  }
  // A string is taken for a class name, as reflection uses them, if it has three or more segments
  // that begin with a letter or underscore and the last begins with a capital. "a.b.Order" passes;
  // "a.Order" and "a.b.order" do not.
  if (segments.size() < 3) return;
  for (const SV s : segments) {
    if (s.empty()) return;
    std::size_t i = 0;
    const char32_t c = unicode::next_scalar(s, i);
    if (c != '_' && !unicode::is_alphabetic(c)) return;
  }
  for (std::size_t i = 0; i < content.size();) {
    const char32_t c = unicode::next_scalar(content, i);
    if (c != '$' && c != '.' && c != '_' && !unicode::is_alphanumeric(c)) return;
  }
  std::size_t i = 0;
  const char32_t first = unicode::next_scalar(segments.back(), i);
  if (!((first >= 'A' && first <= 'Z') || (first >= 0x80 && u_isupper(static_cast<UChar32>(first))))) return;
  std::string name(content);
  // Binary names separate nested classes with "$": "a.b.Outer$Inner" is recorded as
  // "a.b.Outer.Inner".
  std::replace(name.begin(), name.end(), '$', '.');
  record_use(w, std::move(name), cx, node, How::code);
}

// The walker's action per node symbol, looked up once for the grammar
// instead of comparing kind texts at every node.
enum class Act : std::uint8_t { descend, pre, dispatch };

// pre lets the walk go on into the children after its action; dispatch hands the node with all its
// contents to a handler. A branch in pre_action or dispatch takes effect only if its kind is
// entered here, and the same table decides which nodes are put on the list, so the three must be
// changed together.
const std::vector<Act>& actions() {
  static const std::vector<Act> table = [] {
    const TSLanguage* g = syntax::grammar(syntax::Grammar::java);
    const std::uint32_t count = g ? ts_language_symbol_count(g) : 0;
    std::vector<Act> t(count, Act::descend);
    for (std::uint32_t id = 0; id < count; ++id) {
      const char* name = ts_language_symbol_name(g, static_cast<TSSymbol>(id));
      if (!name) continue;
      const SV k = name;
      if (k == "local_variable_declaration" || k == "field_declaration" || k == "resource" ||
          k == "enhanced_for_statement" || k == "lambda_expression" || k == "assignment_expression" ||
          k == "catch_formal_parameter" || k == "instanceof_expression" || k == "type_pattern") {
        t[id] = Act::pre;
      } else if (k == "type_identifier" || k == "generic_type" || k == "scoped_type_identifier" ||
                 k == "method_invocation" || k == "method_reference" || k == "field_access" || k == "annotation" ||
                 k == "marker_annotation" || k == "record_pattern" || k == "string_literal" ||
                 k == "object_creation_expression" || k == "method_declaration" || k == "constructor_declaration" ||
                 is_type_declaration(k)) {
        t[id] = Act::dispatch;
      }
    }
    return t;
  }();
  return table;
}

// Runs before the walk enters the children, so a name is bound by the time the code behind it is
// read. It mostly adds bindings; the ordinary uses come from the descent that follows.
void pre_action(Walk& w, TSNode n, SV k, const Context& cx) {
  if (k == "local_variable_declaration" || k == "field_declaration") {
    auto declared = syntax::field(n, ids().type);
    // With "var" the type comes from the initialiser if that is a cast or a creation: "var x = new
    // Order()" binds x to Order. With any other value x is put in scope without a type.
    if (declared && text_of(w, *declared) == "var") declared.reset();
    for (TSNode d : syntax::field_children(n, ids().declarator)) {
      auto name = syntax::field(d, ids().name);
      if (!name) continue;
      std::optional<TSNode> value_type;
      if (auto value = syntax::field(d, ids().value)) {
        const SV vk = kind(*value);
        if (vk == "cast_expression" || vk == "object_creation_expression")
          value_type = syntax::field(*value, ids().type);
      }
      bind_name(w, cx, *name, declared ? declared : value_type, How::code);
    }
  } else if (k == "resource" || k == "enhanced_for_statement") {
    if (auto name = syntax::field(n, ids().name)) bind_name(w, cx, *name, syntax::field(n, ids().type), How::code);
  } else if (k == "lambda_expression") {
    if (auto params = syntax::field(n, ids().parameters)) declare_parameters(w, *params, cx, How::code);
  } else if (k == "assignment_expression") {
    record_alias(w, n, cx);
  } else if (k == "catch_formal_parameter") {
    std::optional<TSNode> type;
    for (TSNode c : syntax::named_children(n))
      if (kind(c) == "catch_type") {
        type = c;
        break;
      }
    // The caught type is recorded as a test here; the descent that follows also meets it, under
    // the how of the walk.
    if (type) visit_body(w, *type, cx, How::test);
    auto name = syntax::field(n, ids().name);
    // In "catch (A | B e)" the type node has two children, so e has no single type and is not
    // bound.
    if (name && type && ts_node_named_child_count(*type) == 1) bind_name(w, cx, *name, ts_node_named_child(*type, 0), How::code);
  } else if (k == "instanceof_expression") {
    auto right = syntax::field(n, ids().right);
    if (right) visit_body(w, *right, cx, How::test);
    // In "o instanceof Order order" the new name is bound to the tested type.
    if (auto name = syntax::field(n, ids().name); name && right) bind_name(w, cx, *name, right, How::code);
  } else if (k == "type_pattern") {
    const auto kids = syntax::named_children(n);
    if (!kids.empty()) visit_body(w, kids[0], cx, How::test);
    if (kids.size() == 2) bind_name(w, cx, kids[1], kids[0], How::code);
  }
}

// True when the handler finished the node (no descent).
bool dispatch(Walk& w, TSNode n, SV k, const Context& cx, How how) {
  if (k == "type_identifier" || k == "generic_type" || k == "scoped_type_identifier") {
    // The name goes in as a whole, without arguments; the next call then looks for types inside
    // the arguments and annotations.
    record_use(w, type_name(n, w.text), cx, n, how);
    visit_type_children(w, n, cx, how);
  } else if (k == "method_invocation") {
    read_method_invocation(w, n, cx);
  } else if (k == "method_reference") {
    read_method_reference(w, n, cx);
  } else if (k == "field_access") {
    read_field_access(w, n, cx, How::code);
  } else if (k == "annotation" || k == "marker_annotation") {
    read_annotation(w, n, cx);
  } else if (k == "record_pattern") {
    read_record_pattern(w, n, cx, how);
  } else if (k == "string_literal") {
    read_string_literal(w, n, cx);
  } else if (k == "object_creation_expression") {
    walk_typed(w, n, cx, How::construct);
  } else if (k == "method_declaration" || k == "constructor_declaration") {
    walk_callable(w, n, cx, How::code);
  } else if (is_type_declaration(k)) {
    walk_local_type(w, n, cx);
  } else {
    return false;
  }
  return true;
}

// The body walk over the listed nodes inside `node` instead of moving a
// cursor through all of them: a node the walk hands to a handler takes the
// listed nodes inside it along. False, with nothing done, when the list
// cannot tell which listed nodes lie inside (an empty node, or a listed
// node of the same range that is not this one).
bool visit_listed(Walk& w, TSNode node, const Context& cx, How how) {
  if (!ts_node_is_named(node)) return true;
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  if (start >= end) return false;
  const std::size_t count = w.marks.size();
  // In pre-order the start bytes never fall, so a binary search finds the first candidate. For a
  // node at 50-90 inside a listed one at 50-120, the search stops at the outer one and the loop
  // below steps over it.
  std::size_t i = static_cast<std::size_t>(
      std::lower_bound(w.mark_start.begin(), w.mark_start.end(), start) - w.mark_start.begin());
  // Nodes around this one that start with it come first in pre-order.
  while (i < count && w.mark_start[i] == start && w.mark_end[i] > end) ++i;
  // With equal ranges the bytes do not tell which node wraps the other, so the cursor walk takes
  // over.
  if (i < count && w.mark_start[i] == start && w.mark_end[i] == end && !ts_node_eq(w.marks[i], node)) return false;
  ++w.depth;
  const std::vector<Act>& table = actions();
  while (i < count && w.mark_start[i] < end) {
    const TSNode n = w.marks[i];
    const Act act = syntax::symbol_value(table, n, Act::descend);
    if (act == Act::pre) pre_action(w, n, kind(n), cx);
    if (act == Act::dispatch && dispatch(w, n, kind(n), cx, how)) {
      // The handler has already dealt with what lies inside this node. After one at 60-80, marks
      // that start before 80 are passed over; visiting them again would record their facts twice.
      const std::uint32_t inside = w.mark_end[i];
      for (++i; i < count && w.mark_start[i] < inside; ++i) {
      }
      continue;
    }
    ++i;
  }
  --w.depth;
  return true;
}

void visit_body(Walk& w, TSNode node, const Context& cx, How how) {
  if (w.depth > kMaxDepth) return;
  // This has to come before the depth is raised, because visit_listed counts its own level. It
  // returns false before acting on anything, so the cursor walk can start afresh.
  if (w.listed && visit_listed(w, node, cx, how)) return;
  ++w.depth;
  const std::vector<Act>& table = actions();
  syntax::Walker cursor(node);
  // How far the cursor stands below `node`.
  std::uint32_t below = 0;
  // A pre-order walk in a loop: plain nesting costs no call stack, and just the handlers that call
  // back into visit_body add to depth.
  for (;;) {
    TSNode n = cursor.node();
    bool descend = false;
    if (ts_node_is_named(n)) {
      const Act act = syntax::symbol_value(table, n, Act::descend);
      if (act == Act::pre) pre_action(w, n, kind(n), cx);
      descend = act != Act::dispatch || !dispatch(w, n, kind(n), cx, how);
    } else {
      descend = false;
    }
    if (descend && ts_node_child_count(n) > 0 && cursor.first_child()) {
      ++below;
      continue;
    }
    bool done = false;
    for (;;) {
      // At below == 0 the cursor is back on node itself. Stopping here keeps the walk from running
      // on into the siblings of node.
      if (below == 0) {
        done = true;
        break;
      }
      if (cursor.next_sibling()) break;
      cursor.parent();
      --below;
    }
    if (done) break;
  }
  --w.depth;
}

// What the body walk acts on, and the declarations the function facts'
// walk does not go into.
const syntax::KindSet& listed_kinds() {
  static const syntax::KindSet set = [] {
    const TSLanguage* g = syntax::grammar(syntax::Grammar::java);
    const std::vector<Act>& table = actions();
    std::vector<std::string> names;
    for (std::size_t id = 0; id < table.size(); ++id)
      if (table[id] != Act::descend) names.emplace_back(ts_language_symbol_name(g, static_cast<TSSymbol>(id)));
    // These two have no action in the table; they are listed so that list_usable can check where
    // they stand.
    names.emplace_back("import_declaration");
    names.emplace_back("package_declaration");
    std::vector<SV> kinds(names.begin(), names.end());
    return syntax::KindSet(g, kinds);
  }();
  return set;
}

// Whether the body walk may go by the list: every listed node has a width
// (so byte ranges tell which lie inside which), and the declarations the
// list does not look into stand only at the top, where no body walk goes.
bool list_usable(Walk& w, TSNode root) {
  w.mark_start.reserve(w.marks.size());
  w.mark_end.reserve(w.marks.size());
  for (const TSNode n : w.marks) {
    const std::uint32_t start = ts_node_start_byte(n);
    const std::uint32_t end = ts_node_end_byte(n);
    // Leaving early may leave the range vectors half filled, which is harmless because they are
    // read only when listed is true.
    if (start >= end) return false;
    const SV k = kind(n);
    if ((k == "import_declaration" || k == "package_declaration") && !ts_node_eq(ts_node_parent(n), root)) return false;
    w.mark_start.push_back(start);
    w.mark_end.push_back(end);
  }
  return true;
}

// ---- type declarations and the top level ---------------------------------------

bool in_internal_package(const Walk& w) {
  // Compares whole segments: "a.internal.b" is internal, "a.internals" is not.
  for (std::size_t from = 0;;) {
    const auto dot = w.package.find('.', from);
    if (SV(w.package).substr(from, dot == std::string::npos ? SV::npos : dot - from) == "internal") return true;
    if (dot == std::string::npos) return false;
    from = dot + 1;
  }
}

void read_type_declaration(Walk& w, TSNode node, const Context& outer) {
  auto name_node = syntax::field(node, ids().name);
  const std::string name = name_node ? std::string(text_of(w, *name_node)) : std::string();
  // Entered before the members are read, so a type with a name in capitals is recognised inside
  // its own body.
  w.known_types.insert(name);
  const SV k = kind(node);
  TypeKind type_kind = TypeKind::class_;
  Word word = Word::of_static("class");
  bool record = false;
  bool interface = false;
  if (k == "enum_declaration") {
    type_kind = TypeKind::enum_;
    word = Word::of_static("enum");
  } else if (k == "record_declaration") {
    word = Word::of_static("record");
    record = true;
  } else if (k == "interface_declaration") {
    type_kind = TypeKind::interface;
    word = Word::of_static("interface");
    interface = true;
  } else if (k == "annotation_type_declaration") {
    type_kind = TypeKind::interface;
    word = Word::of_static("annotation");
    interface = true;
  }
  Context inner;
  inner.prefix = outer.prefix.empty() ? name : outer.prefix + "." + name;
  inner.owner = SharedText(!outer.owner.has_value() || outer.owner.view().empty()
                               ? name
                               : std::string(outer.owner.view()) + "." + name);
  inner.type_params = outer.type_params;
  for (auto& p : type_parameter_names(w, node)) inner.type_params.push_back(std::move(p));
  inner.in_interface = interface;
  const auto words = modifier_words(node);
  // A type that would be public is hidden when its package has an "internal" segment.
  const Visibility published = in_internal_package(w) ? Visibility::hidden : Visibility::public_;
  Visibility visibility = Visibility::internal;
  if (contains(words, "public")) {
    visibility = published;
  } else if (contains(words, "private")) {
    visibility = Visibility::private_;
  } else if (contains(words, "protected")) {
    visibility = Visibility::internal;
  } else if (outer.in_interface) {
    visibility = published;
  }
  TypeFact t;
  t.name = name;
  t.scope = outer.prefix;
  t.kind = type_kind;
  t.word = word;
  t.abstract_ = interface || contains(words, "abstract");
  t.visibility = visibility;
  t.span = syntax::span(node);
  for (TSNode c : syntax::named_children(node)) {
    const SV ck = kind(c);
    if (ck != "superclass" && ck != "super_interfaces" && ck != "extends_interfaces") continue;
    // True for the implements list of a class, enum or record; an interface that extends others is
    // not marked.
    const bool implements = ck == "super_interfaces";
    for (TSNode s : syntax::named_children(c))
      for (TSNode e : java::type_list_items(s)) t.supers.push_back(Super{type_name(e, w.text), line_of(e), implements});
  }
  if (record) w.facts.values.insert(t.scope.empty() ? name : t.scope + "." + name);
  // The fact goes in before the body is read, so an outer type stands ahead of its nested types.
  // They are appended to the same vector, which may move its elements, so the place is kept as an
  // index and not as a reference.
  const std::size_t at = w.facts.types.size();
  w.facts.types.push_back(std::move(t));
  const std::size_t locals = w.local_types.size();
  std::vector<Member> members;
  for (TSNode c : syntax::named_children(node)) {
    const SV ck = kind(c);
    if (ck == "class_body" || ck == "interface_body" || ck == "enum_body" || ck == "annotation_type_body") {
      for (auto& m : read_members(w, c, inner)) members.push_back(std::move(m));
    } else if (ck == "formal_parameters") {
      for (TSNode p : syntax::named_children(c)) {
        if (auto n = syntax::field(p, ids().name)) {
          members.push_back(Member{std::string(text_of(w, *n)), MemberKind::field, Visibility::public_, line_of(*n), false});
          bind_name(w, inner, *n, syntax::field(p, ids().type), How::field);
        }
        visit_body(w, p, inner, How::field);
      }
    } else if (ck != "identifier") {
      visit_body(w, c, inner, How::code);
    }
  }
  // Drops the local types that initialisers and other code outside the methods declared.
  w.local_types.resize(locals);
  w.facts.types[at].members = std::move(members);
}

std::string dotted_name(const Walk& w, TSNode n) {
  for (TSNode c : syntax::named_children(n))
    if (kind(c) == "identifier" || kind(c) == "scoped_identifier") return trim_dotted(text_of(w, c));
  return {};
}

void read_import(Walk& w, TSNode n) {
  const std::string name = dotted_name(w, n);
  bool is_static = false;
  bool wildcard = false;
  const std::uint32_t count = ts_node_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    if (!ts_node_is_named(c) && kind(c) == "static") is_static = true;
    if (ts_node_is_named(c) && kind(c) == "asterisk") wildcard = true;
  }
  std::string spec = name;
  // A static import names a member, and the spec becomes its class: "import static a.B.run" gives
  // "a.B". "import static a.B.*" gives "a.B" as it stands, and "import a.*" gives "a.*".
  if (is_static && !wildcard) {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) spec = name.substr(0, dot);
  } else if (!is_static && wildcard) {
    spec = name + ".*";
  }
  // Makes the imported name known as a type, so "URL" is read as one further down. A package
  // wildcard brings no single name.
  if (spec.empty() || spec.back() != '*') w.known_types.emplace(last_segment(spec));
  Import imp{spec, line_of(n), {}, false};
  if (!is_static) {
    const std::string last = wildcard ? "*" : std::string(last_segment(spec));
    imp.names.push_back(Named{last, last});
  }
  w.facts.imports.push_back(std::move(imp));
}

// Walks the top level of the file. cx is changed in place, because the package clause sets the
// prefix for the declarations after it.
void visit_top(Walk& w, TSNode node, Context& cx) {
  for (TSNode c : syntax::named_children(node)) {
    const SV k = kind(c);
    if (k == "ERROR") {
      // Tree-sitter wraps what it cannot parse in an ERROR node, which can still hold whole
      // declarations, so it is read like the top level. Stray pieces inside it do not mark the
      // file as loose, so the flag is put back.
      const bool loose = w.facts.loose;
      if (w.depth <= kMaxDepth) {
        ++w.depth;
        visit_top(w, c, cx);
        --w.depth;
      }
      w.facts.loose = loose;
    } else if (k == "line_comment" || k == "block_comment" || k == "module_declaration") {
    } else if (k == "package_declaration") {
      cx.prefix = w.package = dotted_name(w, c);
    } else if (k == "import_declaration") {
      read_import(w, c);
    } else if (is_type_declaration(k)) {
      nested_type(w, c, cx);
    } else {
      // Code outside any type marks the file as loose.
      w.facts.loose = true;
      visit_body(w, c, cx, How::code);
    }
  }
}

}  // namespace

void expand_aliases(std::vector<Call>& calls, const std::vector<FieldAlias>& aliases) {
  // New calls are gathered apart and appended last, so they are not expanded in turn.
  const std::size_t before = calls.size();
  std::vector<Call> made;
  for (const auto& a : aliases)
    for (std::size_t i = 0; i < before; ++i)
      if (calls[i].by == a.by && calls[i].on == a.field) made.push_back(Call{a.by, a.local, calls[i].member});
  for (auto& c : made) calls.push_back(std::move(c));
}

Facts read(SV, SV text) {
  Facts f;
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::java), text);
  // Without a tree the facts stay empty.
  if (!tree) return f;
  const TSNode root = ts_tree_root_node(tree.get());
  Walk w{.text = text, .facts = f};
  // This fills w.marks, so it has to run before list_usable checks them, and both before the walk,
  // which reads listed.
  f.functions = functions::read(root, text, functions::java_spec(), listed_kinds(), w.marks);
  w.listed = list_usable(w, root);
  Context top;
  visit_top(w, root, top);
  // Runs after the walk, since an assignment may stand below the calls it concerns.
  expand_aliases(f.calls, w.aliases);
  return f;
}

}  // namespace cv::arch::java
