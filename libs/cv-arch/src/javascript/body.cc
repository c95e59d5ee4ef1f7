// The bodies: the expression walk with its uses, calls, bindings, reaches
// and the classes and requires met inside code.
#include "walk.h"

namespace cv::arch::javascript {

namespace {
// Default walk for a node with no branch of its own: each named child goes back through the
// expression walk with the caller's `how`. For a binder kind the children see the locals extended
// by its type names, and its name child goes to `rest` so a declared name is not walked as an
// expression.
void visit_children(Walk& w, TSNode node, KindInfo info, const By& by, const Locals& locals, How how) {
  if (info.binder) {
    // Declared out here because `inner` may refer to it, so it has to live as long as the visits
    // below.
    Locals storage;
    const Locals& inner = with_type_binders(node, locals, w.text, storage);
    syntax::each_named_child_with_field(node, [&](TSNode child, TSFieldId field) {
      if (!w.kinds->under(field, F::name)) visit_expr_counted(w, child, by, inner, how, node);
      else rest(w, child);
    });
    return;
  }
  // A leaf has no child to go to: asking a cursor costs a step anyway.
  if (ts_node_child_count(node) == 0) return;
  // No child list per node.
  syntax::each_named_child(node,
                           [&](TSNode c) { visit_expr_counted(w, c, by, locals, how, node); });
}

// Serves both `require(...)` and `import(...)`. Without arguments, or when `string_content` gives
// nothing for the first one, no import is recorded. The caller still walks the arguments as an
// ordinary child of the call.
void read_require(Walk& w, TSNode call) {
  auto args = fld(call, F::arguments);
  if (!args || ts_node_named_child_count(*args) == 0) return;
  TSNode first = ts_node_named_child(*args, 0);
  if (auto spec = string_content(first, w.text)) w.facts.imports.push_back(Import{*spec, line_of(first), {}, false});
}

// A chain that reads as plain names is recorded whole, from its segments. When it does not, as in
// `f().b`, the property becomes a reach and the object is walked as an expression.
void visit_member(Walk& w, TSNode node, const By& by, const Locals& locals, How how) {
  syntax::SmallList<std::string_view> backwards;
  // Remembers a failure found one level up, so a long chain over a call is not read again from
  // each of its levels.
  const bool known_not = !ts_node_is_null(w.no_name_chain) && ts_node_eq(node, w.no_name_chain);
  if (known_not || !chain_backwards(node, w.text, true, backwards)) {
    // The chain went on past this level, so the member expression below,
    // read alone, fails the same way.
    const auto [prop, object] = flds(node, F::property, F::object);
    w.no_name_chain = TSNode{};
    if (prop && object) {
      TSNode below = *object;
      // Looks through `!` assertions, so in `f()!.b!.c` the mark lands on the member expression
      // the walk will meet next.
      while (is(below, K::non_null_expression) && ts_node_named_child_count(below) > 0)
        below = ts_node_named_child(below, 0);
      if (is(below, K::member_expression)) w.no_name_chain = below;
    }
    // The object is walked as plain code whatever `how` came in: a call applies to the outer
    // member, not to what it is read from.
    syntax::each_named_child_with_field(node, [&](TSNode child, TSFieldId field) {
      if (w.kinds->under(field, F::property)) add_reach(w, syntax::text(child, w.text), by);
      else visit_expr_counted(w, child, by, locals, How::code, node);
    });
    return;
  }
  // The chain's segments from its head, as views of the text.
  const std::size_t n = backwards.size();
  // `backwards` runs from the last segment to the head. For `a.b.c` n is 3 and seg(0) is
  // backwards[2], `a`.
  auto seg = [&](std::size_t k) { return backwards[n - 1 - k]; };
  if (n >= 2) w.pending_refs.push_back(PendingRef{seg(1), ref_by(w, by), seg(0), line_of(node)});
  // Steps over a leading `this`: `this.repo.save` gives s = 1 and the call (repo, save),
  // `repo.save` gives s = 0 and the same pair. `this.save` has n = 2, below s + 2, and gives none.
  const std::size_t s = seg(0) == "this" ? 1 : 0;
  if (n >= s + 2 && !is_type_name(seg(s)))
    w.facts.calls.push_back(Call{shared_by(w, by), std::string(seg(s)), std::string(seg(s + 1))});
  std::size_t reached_from = 1;
  if (s == 0) {
    // The first capitalised segment ends the search. If `Repo` counts as a type name,
    // `ns.Repo.find` stops at k = 1, records a use of `ns.Repo` and leaves `find` as the one
    // reach. With no capital, `a.b.c` reaches `b` and `c`.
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

// Records a class met inside code as a type when a name can be found for it. Otherwise `handled`
// stays false and the caller walks the class like any other expression.
void class_in_body(Walk& w, TSNode node, const By& by, const Locals& locals, bool& handled) {
  handled = false;
  std::optional<TSNode> f;
  bool returned = is(node, K::class_);
  // Climbs to the nearest function. `returned` survives only if each node on the way is one that a
  // returned value can sit in: `return (class {})` keeps it, while `return wrap(class {})` loses
  // it at the arguments.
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
  // Names the function that returns the class: the variable it is assigned to comes first, then
  // its own name, then the file's default name when it is exported directly.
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
  // The class's own name wins, then the variable holding it, then the factory's name.
  std::optional<std::string> name = name_node ? std::optional<std::string>(str(*name_node, w.text)) : factory;
  if (!name) return;
  handled = true;
  Locals class_locals = locals;
  // Aliases added for this class are cut off again after `read_class`. With a parameter `Base:
  // typeof Widget`, `extends Base` inside resolves to `Widget`; without such a type, `Base` is
  // just a local.
  const std::size_t alias_len = w.aliases.size();
  if (f) {
    for (const Param& p : parameters(*f, w.text)) {
      class_locals.insert(p.name);
      if (p.target) w.aliases.emplace_back(p.name, *p.target);
    }
  }
  bool exported = false;
  if (returned) {
    // Climbs past the declaration that holds the factory; the first other ancestor decides.
    // `export const M = (B) => class extends B {}` passes the declarator and the lexical
    // declaration, then meets the export statement.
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
  // Classes nested in the body are added before the class itself, so the last entry is this one.
  // That holds while the scope is not an augmenting one, since `add_type` would then add no type.
  if (factory) w.class_variables.emplace_back(w.facts.types.size() - 1, *factory);
  (void)by;
}

// A plain text search in the condition. On a match the caller skips the whole `if` for uses and
// calls, its else branch included.
bool in_source_tests(TSNode node, std::string_view text) {
  auto cond = fld(node, F::condition);
  return cond && syntax::text(*cond, text).find(kSourceTests) != std::string_view::npos;
}
}  // namespace
// Order matters here: identifiers are noted first, functions and named classes are handed to their
// readers, and kinds with nothing inside stop early. A branch of the switch that returns has dealt
// with its children itself; one that breaks adds its facts and lets `visit_children` do the walk.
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
    // Met here when the enclosing class was not recorded as a type. The supers returned are
    // dropped, but reading them still records their uses.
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
      // A bare type name in a list or an argument, such as `[Repo]`, counts as a use of that type,
      // where the identifier branch above would leave just a pending reference.
      syntax::each_named_child(node, [&](TSNode c) {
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
      syntax::each_named_child_with_field(node, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::constructor)) {
          // `new ns.Repo(x)` records a construct use of `ns.Repo`, judged by the last segment. Any
          // other constructor expression is walked, and so are the arguments.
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
      syntax::each_named_child_with_field(node, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::function)) {
          const K ck = w.kinds->of(child).kind;
          if (ck == K::member_expression) {
            // Called directly so that `how` can be construct; the general visit below would pass
            // plain code.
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
              // This path skips `visit_expression`, which notes identifiers, so the pending
              // reference has to be added by hand.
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
      // Goes over unnamed children too, because the operator is a bare token that a named walk
      // would miss.
      syntax::each_child_with_field(node, [&](TSNode child, TSFieldId field) {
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
      syntax::each_named_child_with_field(node, [&](TSNode child, TSFieldId field) {
        if (w.kinds->under(field, F::name)) {
          // The chain's segments from its last one back to its head.
          syntax::SmallList<std::string_view> back;
          // Lower-case tags such as `<div>` record nothing. For `<ui.Button>` back is [Button,
          // ui], so the reference is `Button` qualified by `ui` and the use is `ui.Button`.
          if (chain_backwards(child, w.text, false, back) && starts_capital(back[0])) {
            const std::size_t n = back.size();
            if (n == 1) w.pending_refs.push_back(PendingRef{back[0], ref_by(w, by), std::nullopt, line_of(child)});
            else w.pending_refs.push_back(PendingRef{back[n - 2], ref_by(w, by), back[n - 1], line_of(child)});
            std::string name(back[n - 1]);
            // Counts down from n - 2 to 0, and does not run at all for a single segment.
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
      // Binds a field only for `this.x = value`, a chain of exactly two; `this.a.b = value` has
      // three and is just walked.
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
        // An annotation that gives a type wins over the initializer. Destructuring patterns bind
        // nothing here, but their parts are still walked.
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

}  // namespace cv::arch::javascript
