// Functions and class bodies: signatures, compound statements, methods
// with their abstract and protocol stubs, and the members of a class body.
#include <algorithm>
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

DefParts def_parts(TSNode def) {
  const auto [name, parameters, body, type_parameters] =
      fields_of(def, std::array{fields().name, fields().parameters, fields().body, fields().type_parameters});
  return DefParts{name, parameters, body, type_parameters};
}

// For functions nested in other code. The enclosing receiver stays in force, so a closure's
// `self.x` still counts as the method's.
void read_signature(Walk& w, TSNode def, const PyScope& scope, How signature, How binding) {
  read_signature(w, def, def_parts(def), scope, signature, binding, std::nullopt);
}

// Reads a function in two scopes: parameters and return type with the outer names, then the body
// with the parameter names bound as well. `params` may be handed in when the caller has collected
// them already.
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
  // Done before any parameter name is bound, so in `Loader: Loader` the annotation still counts as
  // a type.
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
    // The receiver gets no type, even when annotated.
    if (inner.receiver && p.name == *inner.receiver) type.reset();
    if (auto resolved = bind_name(w, p.name, type, inner, binding, p.line))
      frame.insert_or_assign(std::move(p.name), std::move(*resolved));
  }
  // Nothing has been pushed yet, so leaving here keeps w.scopes balanced.
  if (!parts.body) return;
  // value_type searches the last frame alone, so the parameters' types are seen in this body but
  // not in functions nested in it. Each push needs its pop, or later code would look names up in a
  // finished function.
  w.scopes.push_back(std::move(frame));
  visit_expression(w, *parts.body, PyScope{bound, inner.owner, inner.receiver}, How::code);
  w.scopes.pop_back();
}

// Blocks go to `visitor`, clauses such as `else` and `except` are entered in turn, and what
// remains, such as an `if` condition, is visited as code. The caller thus decides what the
// statements of a block mean.
void visit_compound(Walk& w, TSNode node, const PyScope& scope, const BlockVisitor& visitor) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  const auto entered = enter(w, node);
  const K own = kind(node);
  // The children of an except clause that are not blocks name the exceptions caught, so they are
  // read as type tests.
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

namespace {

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
  // A quick text search with its range checked first, since substr throws when it starts past the
  // end. A hit proves nothing yet, as the name may stand in a string; the statements below decide.
  if (from <= to && to <= text.size() && syntax::find_text(text.substr(from, to - from), "NotImplementedError") == std::string_view::npos)
    return false;
  const std::vector<TSNode> stmts = without_comments(body);
  if (stmts.empty() || !is(stmts.back(), K::raise_statement)) return false;
  const auto raised = first_named(stmts.back());
  if (!raised) return false;
  // `raise NotImplementedError("x")` raises a call, whose function field holds the name. The bare
  // form has no such field and is the name itself.
  const TSNode what = syntax::field(*raised, fields().function).value_or(*raised);
  const auto d = dotted_name(what, text);
  if (!d || last_segment(*d) != "NotImplementedError") return false;
  // Stops before the last statement, the raise. Any earlier statement other than a string means
  // the body does real work, so the method is not abstract.
  for (std::size_t i = 0; i + 1 < stmts.size(); ++i) {
    if (!is(stmts[i], K::expression_statement)) return false;
    for (TSNode e : syntax::named_kids(stmts[i]))
      if (!is(e, K::string)) return false;
  }
  return true;
}

// A protocol stub: only comments, docstrings and ellipses.
bool protocol_stub(TSNode body, std::string_view text) {
  // A body holding `pass` is no stub, since that is not an expression statement.
  for (TSNode c : syntax::named_kids(body)) {
    if (is(c, K::comment)) continue;
    if (!is(c, K::expression_statement)) return false;
    for (TSNode e : syntax::named_kids(c))
      if (!is(e, K::string) && !is(e, K::ellipsis) && syntax::text(e, text) != "...") return false;
  }
  return true;
}

}  // namespace

void read_class_body(Walk& w, TSNode block, const PyScope& scope, bool protocol, MemberCollector& collector);

namespace {

// Reads a function, a class or a decorated form of either from a class body. The method goes into
// `collector`, followed by the fields its body assigns on the receiver; the arity, calls and
// bindings go straight into w.facts.
void read_method(Walk& w, TSNode node, const PyScope& scope, bool protocol, MemberCollector& collector) {
  const std::vector<TSNode> decorators = decorators_of(node);
  // The decorators hang on the outer node and the definition is its field. An undecorated node has
  // no such field and stands for itself.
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
  // Matches the last segment, so `abc.abstractmethod` and `abstractproperty` both count.
  const bool by_decorator = any_last([](std::string_view l) { return l.size() >= 8 && l.starts_with("abstract"); });
  const auto& body = parts.body;
  const bool by_body = !by_decorator && body && abstract_by_body(*body, w.text);
  // A stub marks its method abstract but not the collector: read_class already makes each protocol
  // abstract. `__init__` is never taken for a stub.
  const bool stub = protocol && name != "__init__" && body && protocol_stub(*body, w.text);
  if (by_decorator || by_body) collector.abstract_ = true;
  collector.members.push_back(new_member(name, MemberKind::method, line_of(def), by_decorator || by_body || stub));
  const std::size_t calls = w.facts.calls.size();
  for (TSNode d : decorators) visit_expression(w, d, scope, How::code);
  const bool accessor = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    const std::string_view l = last_segment(n);
    return n.find('.') != std::string::npos && (l == "setter" || l == "getter" || l == "deleter");
  });
  // Drops the calls that visiting the decorators added, so `@name.setter` does not count as
  // calling `setter` on `name`. It must come before the body is read, or the body's own calls
  // would go too.
  if (accessor) w.facts.calls.resize(calls);
  std::vector<PyParameter> params = collect_parameter_names(parts.parameters, w.text);
  std::optional<std::string> receiver;
  // The first parameter is the receiver whatever it is called, so `cls` counts as well as `self`.
  // A static method has none.
  if (!any_last([](std::string_view l) { return l == "staticmethod"; }) && !params.empty() &&
      is_identifier(params.front().name))
    receiver = params.front().name;
  // The receiver is not counted: `def f(self, a, b)` has arity 3 - 1 = 2. This must precede the
  // call below, which moves `params` away.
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
  // While the body is visited, w.self_fields points at the local list, so it must be put back
  // before this method returns.
  const SelfFields saved = std::exchange(w.self_fields, exact ? SelfFields{&found_fields, *receiver, false} : SelfFields{});
  const std::size_t refused = w.depth.refused;
  {
    const auto entered = enter(w, def);
    read_signature(w, def, parts, PyScope{scope.type_params, scope.owner, receiver}, How::signature, binding,
                   std::move(params));
  }
  w.self_fields = saved;
  // A changed `refused` count shows that the depth limit cut the visit short. The partial list is
  // cleared first, as the new walk finds those fields again.
  if (gather && (!exact || w.depth.refused != refused)) {
    found_fields.clear();
    static constexpr std::string_view kAssignment[] = {"assignment"};
    // The same kinds at which visit_expression sets the field gathering aside, so both ways leave
    // out assignments in nested definitions.
    static constexpr std::string_view kBounds[] = {"function_definition", "class_definition", "lambda"};
    std::vector<TSNode> found;
    syntax::CollectKinds ctx{kAssignment, found, kBounds, *body};
    syntax::walk(*body, ctx, syntax::collect_kinds);
    for (TSNode a : found) self_field_targets(w, a, *receiver, found_fields);
  }
  for (Member& m : found_fields) collector.members.push_back(std::move(m));
}

}  // namespace

// Sorts the statements of a class body into members and plain code. It calls itself for the blocks
// of `if` and `try`, so a method defined under a condition is still a member; other compound
// statements, such as loops, are visited as code and declare none.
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
      // An assignment here declares a class attribute; any other expression, such as a docstring,
      // is simply visited.
      each_named(c, [&](TSNode e) {
        if (is(e, K::assignment)) read_class_attribute(w, e, scope, collector);
        else visit_expression(w, e, scope, How::code);
      });
    } else {
      visit_expression(w, c, scope, How::code);
    }
  });
}

}  // namespace cv::arch::python
