// Functions and their parameters: the names they bind, parameter properties,
// and the visits of their defaults and bodies.
#include "walk.h"

namespace cv::arch::javascript {

std::vector<Param> parameters(TSNode node, std::string_view text) {
  syntax::SmallList<TSNode> candidates;
  if (auto ps = fld(node, F::parameters)) candidates = syntax::named_kids(*ps);
  if (auto p = fld(node, F::parameter)) candidates.push_back(*p);
  std::vector<Param> out;
  for (TSNode c : candidates) {
    std::optional<TSNode> name = is(c, K::identifier) ? std::optional<TSNode>(c) : fld(c, F::pattern);
    if (!name || !is(*name, K::identifier)) continue;
    Param p{str(*name, text), std::nullopt};
    if (auto t = fld(c, F::type))
      if (auto q = first_of_kind(*t, K::type_query))
        if (ts_node_named_child_count(*q) > 0) p.target = dotted(ts_node_named_child(*q, 0), text);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {
// The names of the parameters that `parameters` gives, without their types.
// A parameter named by a capitalised identifier (itself, or its pattern).
void add_capital_parameter(TSNode c, std::optional<TSNode> pattern, std::string_view text, Locals& locals) {
  std::optional<TSNode> name = is(c, K::identifier) ? std::optional<TSNode>(c) : pattern;
  if (!name || !is(*name, K::identifier)) return;
  std::string n = str(*name, text);
  if (starts_capital(n)) locals.insert(std::move(n));
}

// A parameter that is also a property (`readonly`, `override` or an access
// modifier before it), and its access modifier: one pass over its children.
// With the parameter's pattern and type: the first children under those
// fields.
struct ParameterMarks {
  bool property = false;
  std::optional<TSNode> access;
  std::optional<TSNode> pattern;
  std::optional<TSNode> type;
};

ParameterMarks parameter_marks(const Kinds& kinds, TSNode p) {
  ParameterMarks m;
  syntax::Walker c(p);
  if (c.first_child()) {
    do {
      const TSNode n = c.node();
      const K k = kinds.of(n).kind;
      if (k == K::readonly || k == K::override_modifier || k == K::accessibility_modifier) m.property = true;
      if (!m.access && k == K::accessibility_modifier && ts_node_is_named(n)) m.access = n;
      const TSFieldId field = c.field_id();
      if (!m.pattern && kinds.under(field, F::pattern)) m.pattern = n;
      if (!m.type && kinds.under(field, F::type)) m.type = n;
    } while (c.next_sibling());
  }
  return m;
}
}  // namespace
std::vector<Member> read_function(Walk& w, TSNode node, const By& by, const Locals& outer, std::uint64_t* arity) {
  const Kinds& k = *w.kinds;
  // The fields read below, from the one pass over the children.
  const auto children = fields(node);
  std::optional<TSNode> type_parameters, parameters, parameter;
  for (const auto& [field, child] : children) {
    if (!type_parameters && k.under(field, F::type_parameters)) type_parameters = child;
    if (!parameters && k.under(field, F::parameters)) parameters = child;
    if (!parameter && k.under(field, F::parameter)) parameter = child;
  }
  Locals storage;
  std::vector<TSNode> binders;
  if (type_parameters) add_type_parameters(*type_parameters, binders);
  const Locals& bound = with_binders(binders, outer, w.text, storage);
  // Each parameter with its marks, read once for the names and the visits.
  syntax::SmallList<std::pair<TSNode, ParameterMarks>> marked;
  if (parameters)
    syntax::each_named_child(*parameters,
                             [&](TSNode p) { marked.push_back({p, parameter_marks(k, p)}); });
  if (arity)
    for (const auto& [p, marks] : marked)
      if (k.of(p).kind != K::comment && !(marks.pattern && k.of(*marks.pattern).kind == K::this_)) ++*arity;
  // Capitalised parameters are local names too; the set is copied only
  // when there are some.
  Locals capitals;
  for (const auto& [p, marks] : marked) add_capital_parameter(p, marks.pattern, w.text, capitals);
  if (parameter) add_capital_parameter(*parameter, fld(*parameter, F::pattern), w.text, capitals);
  if (!capitals.empty() && &bound != &storage) storage = bound;
  storage.merge(capitals);
  const Locals& locals = storage.empty() ? bound : storage;
  const bool overriding = std::any_of(children.begin(), children.end(),
                                      [&](const auto& c) { return k.of(c.second).kind == K::override_modifier; });
  const How binding_how = (w.function_depth > 0 || overriding) ? How::code : How::signature;
  ++w.function_depth;
  std::vector<Member> members;
  for (auto& [field, child] : children) {
    if (k.under(field, F::type) || k.under(field, F::return_type) || k.under(field, F::type_parameters)) {
      visit_expr_counted(w, child, by, locals, How::signature, node);
    } else if (k.under(field, F::parameters)) {
      members.clear();
      syntax::SmallList<std::pair<TSNode, ParameterMarks>> others;
      const bool first = ts_node_eq(child, *parameters);
      if (!first)
        for (TSNode p : syntax::named_kids(child)) others.push_back({p, parameter_marks(k, p)});
      for (const auto& [p, marks] : first ? marked : others) {
        const bool property = marks.property;
        visit_expr_counted(w, p, by, locals, property ? How::field : How::signature, child);
        const auto& pattern = marks.pattern;
        if (pattern && is(*pattern, K::identifier))
          if (const auto& t = marks.type)
            if (auto type = annotated_type(*t, locals, w.text))
              add_binding(w, str(*pattern, w.text), *type, by, line_of(p),
                          property ? How::field : binding_how);
        if (property && pattern) {
          Visibility v = Visibility::public_;
          if (marks.access) {
            const std::string_view t = syntax::text(*marks.access, w.text);
            if (t == "protected") v = Visibility::internal;
            if (t == "private") v = Visibility::private_;
          }
          members.push_back(Member{str(*pattern, w.text), MemberKind::field, v, line_of(p), false});
        }
      }
    } else {
      visit_expr_counted(w, child, by, locals, How::code, node);
    }
  }
  --w.function_depth;
  return members;
}

}  // namespace cv::arch::javascript
