// Statements, imports and exports: namespaces, declarators, import and
// export clauses, and the expression statements that declare.
#include "cv/arch/javascript/import_names.h"
#include "walk.h"

namespace cv::arch::javascript {

namespace {
void note_capitalised(Walk& w, std::optional<TSNode> n) {
  if (!n || !is(*n, K::identifier)) return;
  std::string t = str(*n, w.text);
  if (starts_capital(t)) w.value_names.insert(std::move(t));
}

void note_loose_name(Walk& w, std::optional<TSNode> n, const Scope& scope) {
  if (n && is(*n, K::identifier) && scope.path.empty()) w.facts.loose_names.push_back(str(*n, w.text));
}

void visit_loose(Walk& w, TSNode node, TSNode parent) {
  w.facts.loose = true;
  visit_expression(w, node, std::nullopt, {}, How::code, parent);
}

// Follows member accesses and awaits down to their head, which must be a call of import or
// require: `require("x").y` steps from the member expression to its object and matches, while
// `require("x")()` does not, since the function called there is itself a call.
bool is_module_load(TSNode node, std::string_view text) {
  TSNode n = node;
  while (is(n, K::member_expression) || is(n, K::await_expression)) {
    if (auto o = fld(n, F::object)) n = *o;
    else if (ts_node_named_child_count(n) > 0) n = ts_node_named_child(n, 0);
    else return false;
  }
  if (!is(n, K::call_expression)) return false;
  auto f = fld(n, F::function);
  return f && (is(*f, K::import_) || syntax::text(*f, text) == "require");
}

std::optional<Named> specifier_named(TSNode n, std::string_view text) {
  auto names = specifier_names(n, text);
  if (!names) return std::nullopt;
  return Named{std::move(names->first), std::move(names->second)};
}

void read_import(Walk& w, TSNode node) {
  std::optional<TSNode> source = fld(node, F::source);
  if (!source)
    if (auto req = first_of_kind(node, K::import_require_clause)) source = fld(*req, F::source);
  if (!source) return;
  std::vector<Named> names;
  auto clause = first_of_kind(node, K::import_clause);
  auto export_clause = first_of_kind(node, K::export_clause);
  if (clause) {
    auto children = syntax::named_kids(*clause);
    // Names are listed only when the clause is nothing but braces. `import d, { a } from "x"` has
    // an identifier beside them, so its import record carries no names.
    if (std::all_of(children.begin(), children.end(), [](TSNode c) { return is(c, K::named_imports); }))
      for (TSNode ni : children)
        for (TSNode s : syntax::named_kids(ni))
          if (is(s, K::import_specifier))
            if (auto nm = specifier_named(s, w.text)) names.push_back(std::move(*nm));
  } else if (export_clause) {
    for (TSNode s : syntax::named_kids(*export_clause))
      if (is(s, K::export_specifier))
        if (auto nm = specifier_named(s, w.text)) names.push_back(std::move(*nm));
  } else if (is(node, K::export_statement) && has_child_token(node, K::star)) {
    if (!first_of_kind(node, K::namespace_export)) names.push_back(Named{"*", "*"});
  }
  auto spec = string_content(*source, w.text);
  if (!spec) return;
  // The position the record gets at the push below. The namespace and default entries store it, so
  // no other import may be pushed in between, and the return on an unreadable source has to come
  // before them.
  const std::size_t index = w.facts.imports.size();
  if (clause) {
    if (auto ns = first_of_kind(*clause, K::namespace_import))
      if (auto id = first_of_kind(*ns, K::identifier)) w.namespace_imports.emplace_back(str(*id, w.text), index);
    if (auto id = first_of_kind(*clause, K::identifier)) w.default_imports.emplace_back(str(*id, w.text), index);
  }
  w.facts.imports.push_back(Import{*spec, line_of(*source), std::move(names), is(node, K::export_statement)});
}

void read_namespace(Walk& w, TSNode node, const Scope& scope, bool exported) {
  auto name = fld(node, F::name);
  auto body = fld(node, F::body);
  // Without a body the null node excludes nothing, so each named child goes to the function facts;
  // with one, the body is held back for the walk.
  rest_children(w, node, body.value_or(TSNode{}));
  if (!name || !body) {
    if (body) rest(w, *body);
    return;
  }
  Scope inner;
  if (is(*name, K::string)) {
    // A quoted name opens no namespace: the path stays that of the enclosing scope, and the
    // contents count as reachable and implicitly exported. They augment a module unless the file
    // itself declares modules.
    inner = Scope{scope.path, true, true, true, !w.declares_modules};
  } else {
    const std::string n = str(*name, w.text);
    // `namespace a.b` inside "n" gets the path "n.a.b", but only "a" joins the namespace names.
    w.namespace_names.insert(std::string(first_segment(n)));
    inner.path = scope.path.empty() ? n : scope.path + "." + n;
    inner.reachable = scope.reachable && (exported || scope.implicit_export);
    inner.implicit_export = scope.ambient;
    inner.ambient = scope.ambient;
    inner.augmenting = scope.augmenting;
  }
  // The walk's current namespace must be put back after the body, or the siblings that follow
  // would be read under this one.
  std::string saved = std::exchange(w.namespace_, inner.path);
  walk_children(w, *body, inner);
  w.namespace_ = std::move(saved);
}

void read_declarators(Walk& w, TSNode node, const Scope& scope, bool exported) {
  for (TSNode d : syntax::named_kids(node)) {
    if (!is(d, K::variable_declarator)) {
      rest(w, d);
      continue;
    }
    const auto [value, name] = flds(d, F::value, F::name);
    // `const A = class {}` is read as a class named by its variable. The declarator is entered
    // before the class, and both handles stay alive until read_class returns.
    if (value && is(*value, K::class_)) {
      const auto declarator = enter(w, d, node);
      rest_children(w, d, *value);
      const auto entered = enter(w, *value, d);
      read_class(w, *value, name ? std::optional<std::string>(str(*name, w.text)) : std::nullopt, scope,
                 exported, {});
      continue;
    }
    const bool load = value && is_module_load(*value, w.text);
    if (!load) {
      note_capitalised(w, name);
      note_loose_name(w, name, scope);
    }
    if (value) {
      // A plain value such as `const n = 1` sets no mark here; a function, or the result of a
      // call, `new` or `await` that loads no module, makes the file loose.
      const K k = kind_of(*value);
      if (k == K::function_ || k == K::function_expression || k == K::arrow_function || k == K::generator_function)
        w.facts.loose = true;
      else if ((k == K::call_expression || k == K::new_expression || k == K::await_expression) && !load)
        w.facts.loose = true;
    }
    visit_expr_counted(w, d, std::nullopt, {}, How::code, node);
  }
}

// The node is entered; what it does not go into is handed on.
void read_export(Walk& w, TSNode node, const Scope& scope) {
  if (auto decl = fld(node, F::declaration)) {
    const K k = kind_of(*decl);
    if (has_child_token(node, K::default_) && scope.path.empty() && k != K::class_ && k != K::class_declaration &&
        k != K::abstract_class_declaration)
      w.facts.loose_names.push_back("default");
    rest_children(w, node, *decl);
    deeper(w, [&] { visit(w, *decl, node, scope, true); });
    return;
  }
  if (auto value = fld(node, F::value)) {
    rest_children(w, node, *value);
    // `export default Foo` names something declared or imported elsewhere, so only the name is
    // recorded and the file is not marked loose.
    if (is(*value, K::identifier)) {
      w.exported_names.insert(str(*value, w.text));
    } else if (is(*value, K::class_)) {
      const auto entered = enter(w, *value, node);
      read_class(w, *value, std::nullopt, scope, true, {});
    } else {
      if (scope.path.empty()) w.facts.loose_names.push_back("default");
      w.facts.loose = true;
      visit_expr_counted(w, *value, std::nullopt, {}, How::code, node);
    }
    return;
  }
  // export = class Name { ... }: the class is what the module gives, named as
  // written (a default export's name when it has none).
  if (auto cls = first_of_kind(node, K::class_)) {
    rest_children(w, node, *cls);
    const auto entered = enter(w, *cls, node);
    read_class(w, *cls, std::nullopt, scope, true, {});
    return;
  }
  rest_children(w, node);
  // Export statements with a source went to read_import, so this clause lists names visible in
  // this file: `export { a as b }` keeps the pair of name and alias.
  if (auto clause = first_of_kind(node, K::export_clause))
    for (TSNode s : syntax::named_kids(*clause))
      if (is(s, K::export_specifier))
        if (auto nm = specifier_named(s, w.text)) w.reexports.emplace_back(nm->name, nm->alias);
  for (TSNode c : syntax::named_kids(node))
    for (TSNode n : exported_name_nodes(c)) w.exported_names.insert(str(n, w.text));
}

// Tries the forms in order: a namespace the grammar wraps in an expression statement, an
// assignment to `exports` or `module.exports`, a bare string such as "use strict", and last any
// other expression, which makes the file loose.
void read_expression_statement(Walk& w, TSNode node, TSNode parent, const Scope& scope) {
  if (auto ns = first_of_kind(node, K::internal_module)) {
    const auto statement = enter(w, node, parent);
    rest_children(w, node, *ns);
    const auto entered = enter(w, *ns, node);
    read_namespace(w, *ns, scope, false);
    return;
  }
  if (auto assign = first_of_kind(node, K::assignment_expression)) {
    auto left = fld(*assign, F::left);
    auto right = fld(*assign, F::right);
    std::optional<std::vector<std::string>> chain;
    if (left) chain = name_chain(*left, w.text, false);
    if (chain && right &&
        ((*chain)[0] == "exports" || (chain->size() >= 2 && (*chain)[0] == "module" && (*chain)[1] == "exports"))) {
      const auto statement = enter(w, node, parent);
      rest_children(w, node, *assign);
      const auto assignment = enter(w, *assign, node);
      rest_children(w, *assign, *right);
      std::optional<std::string> export_name;
      if (chain->back() != "exports") export_name = chain->back();
      const K k = kind_of(*right);
      // `{ A, B }` exports each name it lists. One entry of another form, as in `{ A, b: 1 }`,
      // sends the whole object down the last branch as loose code; an empty object stays shorthand
      // and adds nothing.
      bool shorthand = k == K::object;
      if (shorthand)
        for (TSNode c : syntax::named_kids(*right))
          if (!is(c, K::shorthand_property_identifier)) shorthand = false;
      if (k == K::identifier) {
        w.exported_names.insert(str(*right, w.text));
        rest(w, *right);
      } else if (shorthand) {
        for (TSNode c : syntax::named_kids(*right)) w.exported_names.insert(str(c, w.text));
        rest(w, *right);
      } else if (k == K::class_) {
        std::optional<std::string> name = export_name;
        // The class's own name wins over the property: `exports.A = class B {}` is read as "B".
        if (auto n = fld(*right, F::name)) name = str(*n, w.text);
        const auto entered = enter(w, *right, *assign);
        read_class(w, *right, name, scope, true, {});
      } else {
        w.facts.loose = true;
        visit_expr_counted(w, *right, std::nullopt, {}, How::code, *assign);
      }
      return;
    }
  }
  if (first_of_kind(node, K::string)) {
    rest(w, node);
    return;
  }
  w.facts.loose = true;
  visit_expr_counted(w, node, std::nullopt, {}, How::code, parent);
}
}  // namespace
void visit_statement(Walk& w, TSNode node, TSNode parent, const Scope& scope, bool exported) {
  // w.kinds is null in a fresh Walk and must be set before the first statement is visited.
  const K k = w.kinds->of(node).kind;
  // Function names are noted first, and the node then still falls through to visit_loose below.
  if (k == K::function_declaration || k == K::generator_function_declaration || k == K::function_signature) {
    const auto name = fld(node, F::name);
    note_capitalised(w, name);
    note_loose_name(w, name, scope);
  }
  if (k == K::module || k == K::internal_module) {
    const auto entered = enter(w, node, parent);
    read_namespace(w, node, scope, exported);
  } else if (k == K::import_statement || (k == K::export_statement && fld(node, F::source))) {
    // Exports with a source land here, ahead of the plain export branch, since they are recorded
    // as imports. Nothing is entered, so the whole node is handed to the function facts.
    read_import(w, node);
    rest(w, node);
  } else if (k == K::export_statement) {
    const auto entered = enter(w, node, parent);
    read_export(w, node, scope);
  } else if (k == K::ambient_declaration) {
    const auto entered = enter(w, node, parent);
    Scope amb = scope;
    // Ambience passes down: in `declare namespace N { class A {} }`, read_namespace turns this
    // flag into implicit export of what N holds.
    amb.ambient = true;
    for (TSNode c : syntax::named_kids(node)) {
      // A block here, as in `declare global { ... }`, drops the enclosing path and is walked as
      // reachable, implicitly exported and augmenting.
      if (is(c, K::statement_block)) walk_children(w, c, Scope{"", true, true, true, true});
      else deeper(w, [&] { visit(w, c, node, amb, exported); });
    }
  } else if (k == K::lexical_declaration || k == K::variable_declaration) {
    const auto entered = enter(w, node, parent);
    read_declarators(w, node, scope, exported);
  } else if (k == K::expression_statement) {
    read_expression_statement(w, node, parent, scope);
  } else {
    visit_loose(w, node, parent);
  }
}

}  // namespace cv::arch::javascript
