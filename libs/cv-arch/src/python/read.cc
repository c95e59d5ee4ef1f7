#include "cv/arch/python/read.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::python {
namespace {

using Map = std::map<std::string, std::string>;

struct PendingRef {
  std::string name;
  std::optional<std::string> by;
  std::optional<std::string> on;
  std::uint64_t line = 0;
};

struct Walk {
  std::vector<PendingRef> pending;
  std::string_view text;
  Facts& facts;
  std::set<std::string> enum_classes;
  Map aliases;
  Map imported;
  std::set<std::string> type_vars;
};

std::string_view kind(TSNode n) { return ts_node_type(n); }
bool is(TSNode n, std::string_view k) { return kind(n) == k; }
std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
std::string str(TSNode n, std::string_view text) { return std::string(syntax::text(n, text)); }
std::string_view last_segment(std::string_view s) {
  const std::size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

// The dotted text of an identifier or a chain of attributes; none else.
std::optional<std::string> dotted_name(TSNode n, std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    if (is(n, "identifier")) {
      parts.push_back(str(n, text));
      break;
    }
    if (!is(n, "attribute")) return std::nullopt;
    auto attr = syntax::field(n, "attribute");
    auto obj = syntax::field(n, "object");
    if (!attr || !obj) return std::nullopt;
    parts.push_back(str(*attr, text));
    n = *obj;
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

struct Entry {
  std::string name;
  std::optional<std::string> alias;
};

std::vector<Entry> import_names(TSNode stmt, std::string_view text) {
  std::vector<Entry> out;
  for (TSNode n : syntax::field_children(stmt, "name")) {
    if (!ts_node_is_named(n)) continue;
    auto target = syntax::field(n, "name");
    Entry e{syntax::without_whitespace(syntax::text(target ? *target : n, text)), std::nullopt};
    if (auto a = syntax::field(n, "alias")) e.alias = str(*a, text);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> module_of(TSNode stmt, std::string_view text) {
  auto m = syntax::field(stmt, "module_name");
  if (!m) return std::nullopt;
  return syntax::without_whitespace(syntax::text(*m, text));
}

std::string joined(const std::string& module, const std::string& name) {
  return module.ends_with('.') ? module + name : module + "." + name;
}

void read_import(Walk& w, TSNode stmt) {
  const std::uint64_t line = line_of(stmt);
  const auto module = module_of(stmt, w.text);
  auto entries = import_names(stmt, w.text);
  for (TSNode c : syntax::named_children(stmt))
    if (is(c, "wildcard_import")) {
      entries.push_back(Entry{"*", std::nullopt});
      break;
    }
  for (Entry& e : entries) {
    if (!module) {
      w.facts.imports.push_back(Import{e.name, line, {}, true});
    } else {
      std::string alias = e.alias.value_or(e.name);
      w.facts.imports.push_back(Import{joined(*module, e.name), line, {Named{e.name, std::move(alias)}}, true});
    }
  }
}

void import_maps(TSNode root, Walk& w) {
  static constexpr std::string_view kKinds[] = {"import_statement", "import_from_statement"};
  std::vector<TSNode> found;
  syntax::CollectKinds ctx{kKinds, found, {}, root};
  syntax::walk(root, ctx, syntax::collect_kinds);
  for (TSNode stmt : found) {
    const auto module = module_of(stmt, w.text);
    for (Entry& e : import_names(stmt, w.text)) {
      const std::string key = e.alias.value_or(e.name);
      w.imported[key] = module ? joined(*module, e.name) : e.name;
      if (e.alias) w.aliases[*e.alias] = e.name;
    }
  }
}

void type_var_pass(TSNode root, Walk& w) {
  for (TSNode stmt : syntax::named_children(root))
    for (TSNode a : syntax::named_children(stmt)) {
      if (!is(a, "assignment")) continue;
      auto left = syntax::field(a, "left");
      auto right = syntax::field(a, "right");
      if (!left || !right) continue;
      std::string callee;
      if (auto f = syntax::field(*right, "function"))
        if (auto d = dotted_name(*f, w.text)) callee = *d;
      const std::string_view last = last_segment(callee);
      if (is(*right, "call") && (last == "TypeVar" || last == "ParamSpec" || last == "TypeVarTuple") &&
          is(*left, "identifier"))
        w.type_vars.insert(str(*left, w.text));
    }
}

void read_class(Walk& w, TSNode node, const std::string& scope);

// Code: references that may reach imported names, imports and classes in
// it. An explicit stack, so deep expressions cost no thread stack.
void visit_expression(Walk& w, TSNode start, const std::optional<std::string>& by) {
  std::vector<TSNode> stack{start};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "import_statement" || k == "import_from_statement") {
      read_import(w, n);
      continue;
    }
    if (k == "class_definition") {
      read_class(w, n, "");
      continue;
    }
    if (k == "string" || k == "comment") continue;
    if (k == "identifier") {
      w.pending.push_back(PendingRef{str(n, w.text), by, std::nullopt, line_of(n)});
      continue;
    }
    if (k == "attribute") {
      auto obj = syntax::field(n, "object");
      auto attr = syntax::field(n, "attribute");
      if (obj && attr && is(*obj, "identifier")) {
        w.pending.push_back(PendingRef{str(*attr, w.text), by, str(*obj, w.text), line_of(n)});
        w.pending.push_back(PendingRef{str(*obj, w.text), by, std::nullopt, line_of(*obj)});
        continue;
      }
      if (obj) stack.push_back(*obj);
      continue;
    }
    const std::uint32_t count = ts_node_named_child_count(n);
    for (std::uint32_t i = count; i-- > 0;) stack.push_back(ts_node_named_child(n, i));
  }
}

void read_class(Walk& w, TSNode node, const std::string& scope) {
  TypeFact t;
  if (auto n = syntax::field(node, "name")) t.name = str(*n, w.text);
  const std::string qualified = scope.empty() ? t.name : scope + "." + t.name;
  t.scope = scope;
  t.span = syntax::span(node);
  std::vector<std::string_view> flags;
  const auto supers = syntax::field(node, "superclasses");
  if (supers) {
    for (TSNode c : syntax::named_children(*supers)) {
      if (is(c, "keyword_argument")) {
        auto name = syntax::field(c, "name");
        auto value = syntax::field(c, "value");
        if (name && value && syntax::text(*name, w.text) == "metaclass")
          if (auto d = dotted_name(*value, w.text); d && last_segment(*d) == "ABCMeta") flags.push_back("abstract");
        continue;
      }
      std::optional<TSNode> base = is(c, "subscript") ? syntax::field(c, "value") : std::optional<TSNode>(c);
      if (!base) continue;
      auto d = dotted_name(*base, w.text);
      if (!d) continue;
      const std::string_view last = last_segment(*d);
      const std::string expanded = expand_first_segment(*d, w.imported);
      if (last == "ABC") flags.push_back("abstract");
      else if (expanded == "typing.Protocol" || expanded == "typing_extensions.Protocol") flags.push_back("protocol");
      else if (last == "Enum" || last == "IntEnum" || last == "StrEnum" || last == "Flag" || last == "IntFlag")
        flags.push_back("enum");
      else if (w.enum_classes.count(*d)) flags.push_back("enum");
      if (last != "Generic" && last != "object")
        t.supers.push_back(Super{expand_first_segment(*d, w.aliases), line_of(c), std::nullopt});
    }
  }
  auto has = [&](std::string_view f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
  t.kind = TypeKind::class_;
  t.word = Word::of_static("class");
  if (supers && has("protocol")) {
    t.kind = TypeKind::interface;
    t.word = Word::of_static("protocol");
    t.abstract_ = true;
  } else if (supers) {
    if (has("enum")) {
      w.enum_classes.insert(qualified);
      t.kind = TypeKind::enum_;
    }
    t.abstract_ = has("abstract");
  }
  t.visibility = !t.name.empty() && t.name[0] == '_' ? Visibility::hidden : Visibility::public_;
  w.facts.types.push_back(std::move(t));
  // Nested classes follow their class; other code is read for references.
  if (auto body = syntax::field(node, "body"))
    for (TSNode c : syntax::named_children(*body)) {
      TSNode def = c;
      if (is(c, "decorated_definition"))
        if (auto d = syntax::field(c, "definition")) def = *d;
      if (is(def, "class_definition")) read_class(w, def, qualified);
      else visit_expression(w, c, qualified);
    }
}

void visit_statement(Walk& w, TSNode node);

void visit_compound(Walk& w, TSNode node) {
  for (TSNode c : syntax::named_children(node)) {
    const std::string_view k = kind(c);
    if (k == "block") visit_statement(w, c);
    else if (k == "elif_clause" || k == "else_clause" || k == "except_clause" || k == "finally_clause" ||
             k == "except_group_clause")
      visit_compound(w, c);
    else visit_expression(w, c, std::nullopt);
  }
}

void visit_statement(Walk& w, TSNode node) {
  for (TSNode c : syntax::named_children(node)) {
    const std::string_view k = kind(c);
    if (k == "import_statement" || k == "import_from_statement") {
      read_import(w, c);
    } else if (k == "class_definition" || k == "function_definition" || k == "decorated_definition") {
      std::vector<TSNode> decorators;
      for (TSNode d : syntax::named_children(c))
        if (is(d, "decorator")) decorators.push_back(d);
      TSNode def = syntax::field(c, "definition").value_or(c);
      if (is(def, "class_definition")) {
        for (TSNode d : decorators) visit_expression(w, d, std::nullopt);
        read_class(w, def, "");
        continue;
      }
      w.facts.loose = true;
      if (auto name = syntax::field(def, "name")) w.facts.loose_names.push_back(str(*name, w.text));
      for (TSNode d : decorators) visit_expression(w, d, std::nullopt);
      if (!ts_node_eq(def, c) || is(def, "function_definition")) visit_expression(w, def, std::nullopt);
    } else if (k == "if_statement" || k == "try_statement" || k == "with_statement") {
      std::string_view cond;
      if (auto f = syntax::field(c, "condition")) cond = syntax::text(*f, w.text);
      if (cond.find("__name__") != std::string_view::npos && cond.find("__main__") != std::string_view::npos) {
        w.facts.loose = true;
        continue;
      }
      if (k == "with_statement") w.facts.loose = true;
      visit_compound(w, c);
    } else if (k == "expression_statement") {
      for (TSNode e : syntax::named_children(c)) {
        const std::string_view ek = kind(e);
        if (ek != "assignment" && ek != "augmented_assignment" && ek != "string" && ek != "concatenated_string")
          w.facts.loose = true;
      }
      for (TSNode e : syntax::named_children(c))
        if (is(e, "assignment"))
          if (auto left = syntax::field(e, "left"); left && is(*left, "identifier"))
            w.facts.loose_names.push_back(str(*left, w.text));
      visit_expression(w, c, std::nullopt);
    } else if (k == "ERROR" || k == "comment" || k == "pass_statement" || k == "type_alias_statement" ||
               k == "future_import_statement") {
      if (k != "future_import_statement") visit_expression(w, c, std::nullopt);
    } else {
      w.facts.loose = true;
      visit_expression(w, c, std::nullopt);
    }
  }
}

void through_pass(Walk& w) {
  Facts& f = w.facts;
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> named;
  std::unordered_map<std::string, std::size_t> bare;
  for (std::size_t i = 0; i < f.imports.size(); ++i) {
    for (const Named& n : f.imports[i].names)
      if (n.name != "*") named.try_emplace(n.alias, i, n.name);
    if (f.imports[i].names.empty()) bare.try_emplace(f.imports[i].spec, i);
  }
  std::set<std::tuple<std::optional<std::string>, std::size_t, std::string>> seen;
  for (const PendingRef& r : w.pending) {
    std::optional<std::pair<std::size_t, std::string>> cand;
    if (!r.on) {
      if (auto it = named.find(r.name); it != named.end()) cand = it->second;
    } else {
      auto a = w.aliases.find(*r.on);
      const std::string spec = a != w.aliases.end() ? a->second : *r.on;
      if (auto it = bare.find(spec); it != bare.end()) cand.emplace(it->second, r.name);
      else if (auto jt = named.find(*r.on); jt != named.end()) cand.emplace(jt->second.first, r.name);
    }
    if (!cand || !seen.emplace(r.by, cand->first, cand->second).second) continue;
    f.through.push_back(Through{SharedText::of(r.by), cand->first, cand->second, r.line});
  }
}

bool private_module(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (stem.ends_with(".py")) stem.remove_suffix(3);
  if (stem.empty() || stem[0] != '_') return false;
  const bool dunder = stem.size() >= 5 && stem.starts_with("__") && stem.ends_with("__");
  return !dunder;
}

}  // namespace

std::string expand_first_segment(std::string_view name, const Map& map) {
  const std::size_t dot = name.find('.');
  const std::string head(name.substr(0, dot));
  auto it = map.find(head);
  if (it == map.end()) return std::string(name);
  return dot == std::string_view::npos ? it->second : it->second + std::string(name.substr(dot));
}

Facts read(std::string_view path, std::string_view text) {
  Facts facts;
  syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::python), text);
  if (!tree) return facts;
  const TSNode root = ts_tree_root_node(tree.get());
  Walk w{.text = text, .facts = facts};
  type_var_pass(root, w);
  import_maps(root, w);
  visit_statement(w, root);
  through_pass(w);
  facts.functions = functions::read(root, text, functions::python_spec());
  if (private_module(path))
    for (TypeFact& t : facts.types)
      if (t.visibility == Visibility::public_) t.visibility = Visibility::hidden;
  return facts;
}

}  // namespace cv::arch::python
