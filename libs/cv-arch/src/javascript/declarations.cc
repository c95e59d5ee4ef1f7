// The declaration level: classes, enums, interfaces, type aliases and their
// supertypes, and the visit that hands each top-level node to its reader.
#include "walk.h"

namespace cv::arch::javascript {
namespace {
// The last step of the class, enum, interface and alias readers. In an augmenting scope the result
// is an addition to a type named elsewhere: path `App` and name `User` give `App.User`, an empty
// path gives `User`. Kind, word and visibility are dropped then.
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
  // The first rule that fits wins: a type that cannot be reached or is not exported is internal
  // even if its name starts with `_`. The underscore and the internal mark hide only exported
  // types.
  if (!scope.reachable || !(exported || scope.implicit_export)) type.visibility = Visibility::internal;
  else if (!type.name.empty() && type.name[0] == '_') type.visibility = Visibility::hidden;
  else type.visibility = w.mentions_internal && is_internal(node, w.text) ? Visibility::hidden : Visibility::public_;
  w.facts.types.push_back(std::move(type));
}

// Gives a supertype only for a dotted name that is neither builtin nor local. Anything else, such
// as `extends mixin(Base)`, is walked as an expression, so the names inside it are still recorded,
// and nullopt comes back.
std::optional<Super> read_super(Walk& w, TSNode node, const std::string& by_name, const Locals& locals,
                                bool implements) {
  const By by = by_name;
  // For `Base<T>` the name is `Base`; its type arguments are walked separately once the name is
  // accepted.
  std::optional<TSNode> name_node = is(node, K::generic_type) ? fld(node, F::name) : std::optional<TSNode>(node);
  std::optional<std::string> name;
  if (name_node) name = dotted(*name_node, w.text);
  if (name) {
    // Has to come before the check for locals. A factory parameter is itself a local, so `Base`
    // would be refused if it were not first replaced by the type it stands for.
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
}  // namespace
// Supers keep their source order. An extends or implements clause is opened up, while a superclass
// standing directly under the heritage node is read as it is. Type arguments beside an extends
// value are walked as code.
std::vector<Super> read_heritage(Walk& w, TSNode heritage, const std::string& by, const Locals& locals) {
  std::vector<Super> out;
  for (TSNode c : syntax::named_kids(heritage)) {
    if (is(c, K::implements_clause)) {
      for (TSNode e : syntax::named_kids(c))
        if (auto s = read_super(w, e, by, locals, true)) out.push_back(std::move(*s));
    } else if (is(c, K::extends_clause)) {
      syntax::each_named_child_with_field(c, [&](TSNode child, TSFieldId field) {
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

// Takes the given name, else the class's own, else the default for the file. Heritage, type
// parameters and decorators are read before the members, and the type is added last.
void read_class(Walk& w, TSNode node, std::optional<std::string> given, const Scope& scope, bool exported,
                const Locals& caller_locals) {
  std::string name;
  if (given) name = *given;
  else if (auto n = fld(node, F::name)) name = str(*n, w.text);
  else name = default_name(w.path);
  Locals locals = read_type(node, {}, w.text);
  // Adds the names of the surrounding code to the class's own, so that a factory's parameter is
  // not taken for a supertype or a used type.
  locals.insert(caller_locals.begin(), caller_locals.end());
  const std::string by = qualify(scope, name);
  const std::uint64_t saved = w.function_depth;
  // `read_function` treats parameter types as part of the signature only at depth 0. Without the
  // reset, the methods of a class inside a function would bind theirs as plain code; the old depth
  // comes back after the members.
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
      // The body is left out here because `read_members` reads it below. Other children go to
      // `rest`.
      visit_expr_counted(w, c, By(by), locals, How::code, node);
    } else if (!body || !ts_node_eq(c, *body)) {
      rest(w, c);
    }
  }
  if (body) t.members = read_members(w, *body, by, locals, false);
  w.function_depth = saved;
  add_type(w, std::move(t), node, scope, exported);
}

namespace {
void read_enum(Walk& w, TSNode node, const Scope& scope, bool exported) {
  TypeFact t;
  if (auto n = fld(node, F::name)) t.name = str(*n, w.text);
  const By by = qualify(scope, t.name);
  t.kind = TypeKind::enum_;
  t.word = Word::of_static("enum");
  t.span = syntax::span(node);
  const auto body = fld(node, F::body);
  // Leaves the body out, since the loop below goes through its members one by one. With no body a
  // null node is passed and nothing is left out.
  rest_children(w, node, body.value_or(TSNode{}));
  if (body)
    for (TSNode c : syntax::named_kids(*body)) {
      // `A = 1` holds its name in a field, while a bare `A` is the name itself. A quoted name
      // loses its quotes, and names of other kinds give no member.
      std::optional<TSNode> nm = is(c, K::enum_assignment) ? fld(c, F::name) : std::optional<TSNode>(c);
      if (nm && (is(*nm, K::property_identifier) || is(*nm, K::string)))
        t.members.push_back(Member{strip_quotes(syntax::text(*nm, w.text)), MemberKind::field,
                                   Visibility::public_, line_of(*nm), false});
      // The value is walked as code owned by the enum, and excluded from the rest so that it is
      // not gone through twice.
      if (auto v = fld(c, F::value)) {
        rest_children(w, c, *v);
        visit_expr_counted(w, *v, by, {}, How::code, c);
      } else {
        rest(w, c);
      }
    }
  add_type(w, std::move(t), node, scope, exported);
}

// Supers come from the extends clause through `read_super`, so builtin and local names are left
// out of them. Type parameters are walked first, under the interface's own name.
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
  // `{ [k: string]: X }` also holds a single index signature, but without a mapping clause, so it
  // still counts as an object type.
  return kids.size() == 1 && is(kids[0], K::index_signature) && first_of_kind(kids[0], K::mapped_type_clause);
}

// An alias becomes a type only if its value, split at `&`, has an object type that is not mapped.
// `type A = Base & { x: number }` gives the member `x` and the super `Base`; `type Id = string`
// gives no type.
void read_alias(Walk& w, TSNode node, const Scope& scope, bool exported) {
  std::vector<TSNode> leaves;
  if (auto v = fld(node, F::value)) leaves = flatten(*v, K::intersection_type);
  const bool object = std::any_of(leaves.begin(), leaves.end(),
                                  [](TSNode n) { return is(n, K::object_type) && !is_mapped_type(n); });
  if (!object) {
    if (auto n = fld(node, F::name)) {
      const std::string name = str(*n, w.text);
      // A capitalised alias that is no type of its own is kept by name, and its value is walked
      // with no owner.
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

// Inside broken syntax, whole declarations and statements go back to `visit`, so a class there is
// still recorded, though not as exported. Loose pieces are walked as expressions with no owner.
void visit_error(Walk& w, TSNode node, const Scope& scope) {
  for (TSNode c : syntax::named_kids(node)) {
    const std::string_view k = kind(c);
    const bool statement = k == "ERROR" || (k.size() >= 12 && k.ends_with("_declaration")) ||
                           (k.size() >= 10 && k.ends_with("_statement"));
    if (statement) deeper(w, [&] { visit(w, c, node, scope, false); });
    else visit_expr_counted(w, c, std::nullopt, {}, How::code, node);
  }
}
}  // namespace
// Each branch either enters the node for the function facts (and goes into
// or hands on all below it) or leaves it to a visit that does.
void visit(Walk& w, TSNode node, TSNode parent, const Scope& scope, bool exported) {
  switch (w.kinds->of(node).kind) {
    case K::error: {
      // Held in a named local so that it lives until the reader has gone through everything below
      // the node. The other branches that enter do the same.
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
      // No name is given, so `read_class` uses the declaration's own or the file's default.
      read_class(w, node, std::nullopt, scope, exported, {});
      break;
    }
    default: visit_statement(w, node, parent, scope, exported);
  }
}

}  // namespace cv::arch::javascript
