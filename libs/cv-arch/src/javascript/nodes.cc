// The node helpers the walkers share: name chains, children of a kind, type
// parameters in scope, doc comments, and the records' owners.
#include "walk.h"

namespace cv::arch::javascript {

// The segments of a dotted name or member chain from its last one back to
// its head, as views of the text: false when the node is no such chain.
bool chain_backwards(TSNode node, std::string_view text, bool accept_this, syntax::SmallList<std::string_view>& out) {
  TSNode n = node;
  const Kinds& kinds = kinds_of(ts_node_language(node));
  for (;;) {
    const K k = kinds.of(n).kind;
    const bool given = ts_node_eq(n, node);
    if (k == K::identifier || k == K::type_identifier || k == K::property_identifier) {
      out.push_back(syntax::text(n, text));
      return true;
    }
    if (k == K::this_) {
      if (!accept_this || given) return false;
      out.push_back("this");
      return true;
    }
    if (k == K::non_null_expression) {
      if (given || ts_node_named_child_count(n) == 0) return false;
      n = ts_node_named_child(n, 0);
      continue;
    }
    if (k == K::member_expression || k == K::nested_identifier || k == K::nested_type_identifier) {
      // The first child under each field, from one pass over the children
      // (these kinds hold only named nodes under their fields, so the field
      // of a token need not be asked).
      TSNode property{}, name{}, object{}, module{};
      syntax::each_named_child_with_field(n, [&](TSNode c, TSFieldId id) {
        if (id == 0) return;
        if (ts_node_is_null(property) && kinds.under(id, F::property)) property = c;
        if (ts_node_is_null(name) && kinds.under(id, F::name)) name = c;
        if (ts_node_is_null(object) && kinds.under(id, F::object)) object = c;
        if (ts_node_is_null(module) && kinds.under(id, F::module)) module = c;
      });
      const TSNode prop = ts_node_is_null(property) ? name : property;
      if (ts_node_is_null(prop)) return false;
      out.push_back(syntax::text(prop, text));
      const TSNode next = ts_node_is_null(object) ? module : object;
      if (ts_node_is_null(next)) return false;
      n = next;
      continue;
    }
    return false;
  }
}

// Read in place: these run at most nodes.
std::optional<TSNode> first_of_kind(TSNode n, K k) {
  const Kinds& kinds = kinds_of(ts_node_language(n));
  std::optional<TSNode> found;
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      const TSNode child = c.node();
      if (ts_node_is_named(child) && kinds.of(child).kind == k) {
        found = child;
        break;
      }
    } while (c.next_sibling());
  }
  return found;
}

bool has_child_token(TSNode n, K k) {
  const Kinds& kinds = kinds_of(ts_node_language(n));
  bool found = false;
  syntax::Walker c(n);
  if (c.first_child()) {
    do {
      if (kinds.of(c.node()).kind == k) {
        found = true;
        break;
      }
    } while (c.next_sibling());
  }
  return found;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

std::string strip_quotes(std::string_view s) {
  auto q = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!s.empty() && q(s.front())) s.remove_prefix(1);
  while (!s.empty() && q(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool is_builtin_or_local(std::string_view name, const Locals& locals) {
  const std::string_view head = first_segment(name);
  return locals.count(head) > 0 || is_builtin_type(head);
}

std::optional<std::string> dotted(TSNode n, std::string_view text, bool accept_this) {
  auto chain = name_chain(n, text, accept_this);
  if (!chain) return std::nullopt;
  return join(*chain);
}

// The names a declaration binds as type parameters (and infer names), added
// to `locals`: the given set itself when it binds none (no copy), else
// `storage` filled with both.
// The names of a type parameter list, appended to `binders`.
void add_type_parameters(TSNode type_parameters, std::vector<TSNode>& binders) {
  syntax::each_named_child(type_parameters, [&](TSNode c) {
    if (auto nm = fld(c, F::name)) binders.push_back(*nm);
  });
}

const Locals& with_binders(const std::vector<TSNode>& binders, const Locals& locals, std::string_view text,
                           Locals& storage) {
  if (binders.empty()) return locals;
  storage = locals;
  for (TSNode b : binders) storage.insert(str(b, text));
  return storage;
}

const Locals& with_type_binders(TSNode node, const Locals& locals, std::string_view text, Locals& storage) {
  std::vector<TSNode> binders;
  if (auto tp = fld(node, F::type_parameters)) add_type_parameters(*tp, binders);
  if (is(node, K::index_signature))
    if (auto clause = first_of_kind(node, K::mapped_type_clause))
      if (auto nm = fld(*clause, F::name)) binders.push_back(*nm);
  if (is(node, K::conditional_type))
    if (auto right = fld(node, F::right)) {
      std::vector<TSNode> stack{*right};
      while (!stack.empty()) {
        TSNode n = stack.back();
        stack.pop_back();
        if (is(n, K::conditional_type)) continue;
        if (is(n, K::infer_type)) {
          if (auto t = first_of_kind(n, K::type_identifier)) binders.push_back(*t);
          continue;
        }
        for (TSNode c : syntax::named_kids(n)) stack.push_back(c);
      }
    }
  return with_binders(binders, locals, text, storage);
}

Locals read_type(TSNode node, const Locals& locals, std::string_view text) {
  Locals storage;
  return with_type_binders(node, locals, text, storage);
}

// The nodes below `node` (itself included) in pre-order that are not of
// kind `k`, going only into those of kind `k`: in one walk.
std::vector<TSNode> flatten(TSNode node, K k) {
  std::vector<TSNode> out;
  syntax::Walker c(node);
  bool top = true;
  syntax::each_node(c, [&](TSNode n) {
    if (!std::exchange(top, false) && !ts_node_is_named(n)) return false;
    if (is(n, k)) return true;
    out.push_back(n);
    return false;
  });
  return out;
}

std::optional<std::string> string_content(TSNode n, std::string_view text) {
  if (is(n, K::string)) return strip_quotes(syntax::text(n, text));
  if (is(n, K::template_string) && !first_of_kind(n, K::template_substitution))
    return strip_quotes(syntax::text(n, text));
  return std::nullopt;
}

// Whether `prev`, the node before a declaration, is a doc comment marking
// it "@internal".
bool internal_after(TSNode prev, std::string_view text) {
  if (ts_node_is_null(prev) || !is(prev, K::comment)) return false;
  const std::string_view c = syntax::text(prev, text);
  return c.starts_with("/**") && c.find("@internal") != std::string_view::npos;
}

bool is_internal(TSNode node, std::string_view text) {
  TSNode target = node;
  TSNode parent = ts_node_parent(node);
  if (!ts_node_is_null(parent) && is(parent, K::export_statement)) target = parent;
  return internal_after(ts_node_prev_sibling(target), text);
}

std::string qualify(const Scope& scope, std::string_view name) {
  if (scope.augmenting && !scope.path.empty()) return scope.path + "." + std::string(name);
  return std::string(name);
}

// The `by` of a record, sharing the text of the record before when it is
// the same: most records in a row name one owner, and each fresh copy costs
// two allocations (the records' names are shared in the end anyway).
const SharedText& current_by(Walk& w, const By& by) {
  static const SharedText none;
  if (!by) return none;
  if (w.last_by.view() != *by || !w.last_by) w.last_by = SharedText(*by);
  return w.last_by;
}
SharedText shared_by(Walk& w, const By& by) { return current_by(w, by); }

// The same owner as an index into the walk's owners of pending refs.
std::uint32_t ref_by(Walk& w, const By& by) {
  const SharedText& s = current_by(w, by);
  if (!s) return 0;
  if (!w.ref_bys.back().same_copy(s)) w.ref_bys.push_back(s);
  return static_cast<std::uint32_t>(w.ref_bys.size() - 1);
}

void add_use(Walk& w, std::string_view name, const By& by, const Locals& locals, How how, std::uint64_t line) {
  if (name.empty() || is_builtin_or_local(name, locals)) return;
  w.facts.uses.push_back(Use{std::string(name), shared_by(w, by), line, how});
}

void add_reach(Walk& w, std::string_view member, const By& by) {
  w.facts.reached.push_back(Reach{shared_by(w, by), std::string(member)});
}

void add_binding(Walk& w, std::string name, std::string type, const By& by, std::uint64_t line, How how) {
  w.facts.bindings.push_back(Binding{shared_by(w, by), std::move(name), std::move(type), how, line});
}

}  // namespace cv::arch::javascript
