// The expression walk: values and their types, bindings, attribute
// reaches, calls and their arguments, assignments and `self` fields.
#include <algorithm>
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

void visit_children(Walk& w, TSNode n, const PyScope& scope, How how) {
  // A leaf (a number, a name, a keyword) has nothing to visit: no cursor.
  if (ts_node_named_child_count(n) == 0) return;
  // No child list per node.
  syntax::each_named_child(n, [&](TSNode c) { visit_expression(w, c, scope, how); });
}

// Every child under each of the fields, a field's children before the next
// field's, read in one pass over the children.
void visit_fields(Walk& w, TSNode n, const PyScope& scope, How how, std::initializer_list<TSFieldId> ids) {
  if (ids.size() == 1) {
    // One field: its children are visited as the pass meets them.
    const TSFieldId id = *ids.begin();
    // Id 0 means "no field" in tree-sitter, so a field id of 0 must not match the children that
    // have none.
    syntax::each_child_with_field(n, [&](TSNode kid, TSFieldId f) {
      if (f == id && id != 0) visit_expression(w, kid, scope, how);
    });
    return;
  }
  // The children are gathered first because visits follow the order of `ids`, not of the source. A
  // caller asking for superclasses, then type parameters, gets the superclasses first although
  // they are written second.
  syntax::SmallList<std::pair<TSFieldId, TSNode>> kids;
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      const TSFieldId f = c.field_id();
      if (f != 0 && std::find(ids.begin(), ids.end(), f) != ids.end()) kids.push_back({f, c.node()});
    } while (c.next_sibling());
  }
  for (TSFieldId id : ids)
    for (const auto& [f, kid] : kids)
      if (f == id) visit_expression(w, kid, scope, how);
}

namespace {

// `known`: the node's object and attribute when read already.
std::optional<std::string> value_name(std::string_view text, TSNode n, const std::optional<std::string>& receiver,
                                      const Walk::Parts* known = nullptr) {
  // With receiver `self`, `x` gives `x`, `self.x` gives `x`, and both `self` and `a.b` give
  // nothing.
  if (is(n, K::identifier)) {
    std::string t = str(n, text);
    if (receiver && t == *receiver) return std::nullopt;
    return t;
  }
  if (is(n, K::attribute) && receiver) {
    // `known` is trusted only when it describes this very node; otherwise the parts are read from
    // the tree.
    const auto [obj, attr] = known && ts_node_eq(known->node, n)
                                 ? std::array{known->object, known->attribute}
                                 : fields_of(n, std::array{fields().object, fields().attribute});
    if (obj && attr && is(*obj, K::identifier) && syntax::text(*obj, text) == *receiver) return str(*attr, text);
  }
  return std::nullopt;
}

// Records a value handed on whole as a call of member `*` on its name. With receiver `self`,
// `return a, self.b` gives one for `a` and one for `b`; a value that value_name can't name gives
// none.
void record_value(Walk& w, TSNode n, const PyScope& scope) {
  if (is(n, K::expression_list)) {
    each_named(n, [&](TSNode c) { record_value(w, c, scope); });
    return;
  }
  if (auto name = value_name(w.text, n, scope.receiver))
    w.facts.calls.push_back(Call{scope.owner, std::move(*name), "*"});
}

// The type comes from a capitalised callee, from the far end of a chained assignment, or from what
// the innermost frame holds for a name. Any other value has no type.
std::optional<std::string> value_type(Walk& w, TSNode n) {
  const Deeper level(w.depth);
  if (!level.ok) return std::nullopt;
  if (is(n, K::call)) {
    std::optional<std::string> d;
    // Assignments visit their value before asking for its type, so the call they ask about is
    // often the one call_rule saved last. Comparing nodes keeps another call's name from being
    // used.
    if (w.last_call && ts_node_eq(w.last_call->node, n)) {
      if (!w.last_call->has_callee) return std::nullopt;
      d = w.last_call->name;
    } else {
      const auto f = syntax::field(n, fields().function);
      if (!f) return std::nullopt;
      d = dotted_name(*f, w.text);
    }
    // `pkg.Foo()` has type `pkg.Foo`, while `make()` has none: a capital in the last segment is
    // the sole sign of a constructor.
    if (d && capitalised(last_segment(*d))) return d;
    return std::nullopt;
  }
  if (is(n, K::assignment)) {
    const auto right = syntax::field(n, fields().right);
    return right ? value_type(w, *right) : std::nullopt;
  }
  if (is(n, K::identifier)) {
    if (w.scopes.empty()) return std::nullopt;
    // Names of enclosing functions are not searched, as each function body has a frame of its own.
    const Frame& inner = w.scopes.back();
    const auto it = inner.find(str(n, w.text));
    if (it == inner.end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

}  // namespace

// Returns the resolved type so that the caller can also put it in the frame. A missing type, or
// one that keep_type_name rejects, records nothing.
std::optional<std::string> bind_name(Walk& w, std::string name, const std::optional<std::string>& type,
                                     const PyScope& scope, How how, std::uint64_t line) {
  if (!type) return std::nullopt;
  auto resolved = keep_type_name(w, *type, scope.type_params);
  if (!resolved) return std::nullopt;
  w.facts.bindings.push_back(Binding{scope.owner, std::move(name), *resolved, how, line});
  return resolved;
}

namespace {

// `obj` and `attr`: the attribute's object and name; `obj_parts`: the
// object's own parts when read already.
void reach_attribute(Walk& w, std::optional<TSNode> obj, std::optional<TSNode> attr, const PyScope& scope,
                     const Walk::Parts* obj_parts = nullptr) {
  // For `self.repo.save` this records a call of `save` on `repo` and a reach of `save`. When the
  // object has no usable name, as in `f().x`, the reach alone is recorded.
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
  // For `a.b.c` level 0 is (`a.b`, `c`) and level 1 is (`a`, `b`). At i = 2 the levels are used up
  // and the base `a` is searched for attributes of its own.
  if (i == chain.levels.size()) {
    reach_attributes(w, chain.base, scope);
    return;
  }
  const Deeper level(w.depth);
  if (!level.ok) return;
  const auto [obj, attr] = chain.levels[i];
  // The object of level i is the node whose parts are level i + 1, so value_name needs no second
  // read. The last level's object is the base, which has no such parts.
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
  // Descent stops at the outermost attribute; the loop below recurses into its object. Going on
  // here would find the inner levels a second time.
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

// Tuples and parentheses are opened at any nesting within the depth limit: `(Foo, (bar, pkg.Baz))`
// gives `Foo` and `pkg.Baz`, as `bar` has no capital.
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

}  // namespace

// Names, tuples and parentheses are recorded as type tests. An `as` pattern is opened and its
// children come back here, so `(A, B) as e` still tests `A` and `B`; anything else is ordinary
// code.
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

namespace {

void visit_exception_types(Walk& w, TSNode n, const PyScope& scope) {
  each_named(n, [&](TSNode c) { visit_exception_type(w, c, scope); });
}

void identifier_rule(Walk& w, TSNode n, const PyScope& scope, How how) {
  const std::uint64_t line = line_of(n);
  // The reference has no object name, unlike those that attribute_rule and call_rule record for a
  // member.
  w.pending.push_back(PendingRef{str(n, w.text), scope.owner, std::nullopt, line});
  if (is_type_like(w.pending.back().name)) record_type_use(w, w.pending.back().name, line, scope, how);
}

// Walks an attribute chain from the outside in, one level per visit. The dotted name and the parts
// already read are passed to the next visit through w.named_node, w.node_name and w.next_parts, so
// a long chain is not read afresh at each level.
void attribute_rule(Walk& w, TSNode n, const PyScope& scope, How how) {
  std::optional<TSNode> obj, attr;
  // The parts left by the previous level hold for one node, hence the comparison. They are cleared
  // right after, before the early return, so that they can't linger into an unrelated visit.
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
  // A match with no name stored is an answer too: the object is known to have no dotted name and
  // is not tried again.
  if (w.named_node && ts_node_eq(*w.named_node, *obj)) {
    obj_name = w.node_name;
  } else if (attr) {
    // obj_name is just a view, so the string is moved into w.names, where it outlives this block
    // and can still be viewed by the next level's visit.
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
      // Cuts the last part and its dot. With `a.b.c` as the object's name and `c` as its
      // attribute, 5 - 1 - 1 leaves the first 3 characters, `a.b`.
      if (obj_name) next_name = obj_name->substr(0, obj_name->size() - syntax::text(*inner_attr, w.text).size() - 1);
    }
  }
  // The whole chain's dotted name is its object's and the attribute's.
  const bool named = attr && obj_name;
  if (named) w.pending.push_back(PendingRef{str(*attr, w.text), scope.owner, obj_name, line_of(n)});
  reach_attribute(w, obj, attr, scope, next_parts ? &*next_parts : nullptr);
  // A type-like last part makes the whole chain one type use: `pkg.Foo` is recorded as such and
  // the visit ends. The rest of the chain then adds its attribute reaches, but no references or
  // type uses of its own.
  if (named && is_type_like(last_segment(syntax::text(*attr, w.text)))) {
    std::string whole(*obj_name);
    whole += '.';
    whole += syntax::text(*attr, w.text);
    record_type_use(w, whole, line_of(n), scope, how);
    reach_attributes(w, *obj, scope);
    return;
  }
  // Set last, directly before the visit that consumes them, because that visit compares its own
  // node and object with these.
  w.named_node = next;
  w.node_name = std::move(next_name);
  w.next_parts = next_parts;
  visit_expression(w, *obj, scope, how);
}

void call_arguments(Walk& w, TSNode args, const std::optional<std::string>& name, const PyScope& scope);

// A callee with a dotted name is recorded here and not visited, so its parts don't also pass
// through the identifier and attribute rules. Any other callee, such as the one in `make().run()`,
// is visited as an expression.
void call_rule(Walk& w, TSNode n, const PyScope& scope) {
  std::optional<std::string> name;
  const auto [callee, args] = fields_of(n, std::array{fields().function, fields().arguments});
  if (callee) {
    Chain chain;
    name = dotted_name(*callee, w.text, &chain);
    if (name) {
      std::optional<std::string_view> on;
      std::string_view member = *name;
      // `repo.save` splits into object `repo` and member `save`; a plain `run` has no object and
      // is the member itself.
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
  // Saved after the arguments, since calls nested in them overwrite w.last_call. The name is moved
  // out here, so nothing may use it afterwards.
  w.last_call = Walk::CallName{n, callee.has_value(), std::move(name)};
}

// Each argument is recorded as a value passed on, except for the builtins listed: `save(user)` and
// `save(item=user)` record `user`, `print(user)` does not. The whole callee name is compared, so
// `log.print(user)` counts as an ordinary call.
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
    // Positions start at 0, so 1 is the second argument: in `isinstance(x, (A, B))` the tuple is
    // read as type tests and `x` as code.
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
  // An annotation decides alone. If principal_type finds nothing in it, the value is not tried
  // instead.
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
AssignParts assign_parts(TSNode n) { return fields_of(n, std::array{fields().left, fields().type, fields().right}); }

}  // namespace

// `first`: the parts of `a` when read already.
void self_field_targets(Walk& w, TSNode a, std::string_view receiver, std::vector<Member>& out,
                        const AssignParts* first) {
  // Follows a chain through its right side: `self.x = self.y = v` gives `x`, then `y`, and stops
  // at `v`, which is no assignment.
  for (std::optional<TSNode> at = a; at && is(*at, K::assignment);) {
    const AssignParts parts = first && ts_node_eq(*at, a) ? *first : assign_parts(*at);
    const auto& left = parts[0];
    // Moves on before the check below, so that an assignment without a target can't hold the loop
    // in place.
    at = parts[2];
    if (!left) continue;
    syntax::SmallList<TSNode> targets;
    pattern_targets(*left, targets, w.depth);
    for (TSNode t : targets) {
      if (!is(t, K::attribute)) continue;
      const auto [obj, attr] = fields_of(t, std::array{fields().object, fields().attribute});
      // The object must be the receiver itself: with `self`, `self.a.b = 1` adds no field, because
      // its object is `self.a`.
      if (!obj || !attr || syntax::text(*obj, w.text) != receiver) continue;
      std::string field = str(*attr, w.text);
      if (is_dunder(field)) continue;
      out.push_back(new_member(std::move(field), MemberKind::field, line_of(*attr), false));
    }
  }
}

namespace {

void visit_assignment_parts(Walk& w, TSNode n, const AssignParts& parts, const PyScope& scope, How how);

void visit_assignment(Walk& w, TSNode n, const PyScope& scope, How how) {
  const AssignParts parts = assign_parts(n);
  SelfFields& self = w.self_fields;
  // Fields are gathered when a method's list is set, at the outermost assignment, and not for an
  // augmented one. self_field_targets already follows the chain, so without in_assignment the
  // visit of `self.y = v` inside `self.x = self.y = v` would list `y` twice.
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
  // A plain name being assigned is not visited, so it makes no reference. Other targets are, since
  // `a.b = 1` also reads `a`.
  if (left && !plain) visit_expression(w, *left, scope, how);
  if (annotation) record_annotation(w, *annotation, scope, left && is(*left, K::attribute) ? How::field : how);
  if (right) {
    // `y = x` records `x` as passed on; `self.y = x` does not, as the target is no plain name.
    if (plain) record_value(w, *right, scope);
    // The value is visited before its type is asked for below: this leaves its call in w.last_call
    // and, for `x = y = Foo()`, binds `y` before `x`.
    visit_expression(w, *right, scope, how);
  }
  // `x += 1` ends here: an augmented assignment gives its target no type.
  if (!is(n, K::assignment) || !left) return;
  const auto type = assigned_type(w, annotation, right);
  if (plain) {
    const std::string target = str(*left, w.text);
    auto resolved = bind_name(w, target, type, scope, How::code, line_of(*left));
    // Lets a later `z = x` in the same function take the type of `x` from the frame.
    if (resolved && !w.scopes.empty()) w.scopes.back().insert_or_assign(target, std::move(*resolved));
  } else if (is(*left, K::attribute) && scope.receiver) {
    // `self.repo = Repo()` binds the field `repo`, not a local name, so the frame is left alone.
    const auto [obj, attr] = fields_of(*left, std::array{fields().object, fields().attribute});
    if (obj && attr && syntax::text(*obj, w.text) == *scope.receiver)
      bind_name(w, str(*attr, w.text), type, scope, How::field, line_of(*left));
  }
}

}  // namespace

// Adds the fields that a class-level assignment declares and binds a plain target to its type. A
// chained `a = b = Foo()` comes back here for its right side, so both become fields, each with
// type `Foo`.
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

namespace {

void visit_expression_kind(Walk& w, TSNode n, K k, const PyScope& scope, How how);

}  // namespace

void visit_expression(Walk& w, TSNode n, const PyScope& scope, How how) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  const TSSymbol symbol = ts_node_symbol(n);
  const K k = kind_of(symbol);
  const auto entered = w.fold ? w.fold->enter(n, symbol) : functions::Fold::Entered{};
  // The assignments of nested functions, classes and lambdas make no
  // fields of the method being read.
  if (w.self_fields.out && (k == K::function_definition || k == K::class_definition || k == K::lambda)) {
    // With an empty SelfFields in place, visit_assignment gathers nothing inside the nested
    // definition. The saved copy also restores in_assignment, which is set when a lambda is itself
    // the value being assigned.
    const SelfFields saved = std::exchange(w.self_fields, SelfFields{});
    visit_expression_kind(w, n, k, scope, how);
    w.self_fields = saved;
    return;
  }
  visit_expression_kind(w, n, k, scope, how);
}

namespace {

// Picks the rule for a node by its kind. `how` is passed on where the context matters; calls don't
// take it, because their callee and arguments are read as code or by rules of their own.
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
      // Doing all values first puts their `*` calls ahead of the calls that the visits add.
      for (TSNode c : kids) record_value(w, c, scope);
      for (TSNode c : kids) visit_expression(w, c, scope, how);
      break;
    }
    case K::assignment:
    case K::augmented_assignment: visit_assignment(w, n, scope, how); break;
    // A class pattern names its type as an except clause does. Visited as an expression instead, a
    // dotted name would be skipped by the case further down.
    case K::except_clause:
    case K::except_group_clause:
    case K::class_pattern: visit_exception_types(w, n, scope); break;
    // A function met here is not a class member: its signature and body are read, in a frame of
    // its own, but no member or arity is added.
    case K::function_definition: read_signature(w, n, scope, How::code, How::code); break;
    case K::import_statement:
    case K::import_from_statement: read_import(w, n); break;
    // A class met during the expression walk gets no type fact; its bases and body count as code
    // of the enclosing scope.
    case K::class_definition:
      visit_fields(w, n, scope, how, {fields().superclasses, fields().type_parameters, fields().body});
      break;
    // Parameter and keyword names are not references, so from here down just annotations and
    // values are visited.
    case K::typed_parameter: visit_fields(w, n, scope, how, {fields().type}); break;
    case K::default_parameter:
    case K::keyword_argument: visit_fields(w, n, scope, how, {fields().value}); break;
    case K::typed_default_parameter: visit_fields(w, n, scope, how, {fields().type, fields().value}); break;
    case K::type_alias_statement: visit_fields(w, n, scope, how, {fields().right}); break;
    // Not read, though their default values may hold functions.
    case K::lambda_parameters: rest(w, n); break;
    // Formatted-string parts are not read.
    case K::string:
    // Without this case the default would descend into the parts of a formatted string.
    case K::concatenated_string:
    case K::comment:
    case K::dotted_name: break;
    default: visit_children(w, n, scope, how); break;
  }
}

}  // namespace

}  // namespace cv::arch::python
