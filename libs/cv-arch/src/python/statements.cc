// The statements: the names `__all__` lists and the visit of each statement
// of the module and its blocks.
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

namespace {

// The strings of `__all__ = [...]`, a tuple, `+=` or a sum of such lists:
// the names the module offers as its own.
void listed_names(Walk& w, TSNode n) {
  // Each operand of a sum is read by itself; one that is a plain name fails the kind test below
  // and adds nothing.
  if (is(n, K::binary_operator)) {
    for (TSNode c : syntax::named_kids(n)) listed_names(w, c);
    return;
  }
  if (!is(n, K::tuple) && !is(n, K::parenthesized_expression) && std::string_view(ts_node_type(n)) != "list") return;
  // Only strings standing directly in the list are taken; other elements are passed over.
  for (TSNode c : syntax::named_kids(n))
    if (is(c, K::string)) {
      if (const auto content = string_content(c)) w.facts.listed.emplace_back(syntax::text(*content, w.text));
    }
}

// Plain and augmented assignments both come here, so `+=` adds to the names already listed. The
// target must be the bare name, not an attribute or a subscript.
void read_listed(Walk& w, TSNode assignment) {
  const auto left = syntax::field(assignment, fields().left);
  const auto right = syntax::field(assignment, fields().right);
  if (left && right && is(*left, K::identifier) && syntax::text(*left, w.text) == "__all__") listed_names(w, *right);
}

}  // namespace

// Starts at the module's root and comes back through visit_compound for nested blocks, so
// statements under a module-level `if` or `try` are treated like those at the top.
void visit_statement(Walk& w, TSNode node, const std::set<std::string>& type_vars) {
  // Past the depth limit the block is skipped; read() then sees the refused count and gathers the
  // function facts by a separate walk.
  const Deeper level(w.depth);
  if (!level.ok) return;
  const PyScope module{type_vars, {}, std::nullopt};
  each_named(node, [&](TSNode c) {
    const K k = kind(c);
    if (k == K::import_statement || k == K::import_from_statement) {
      read_import(w, c);
    } else if (k == K::class_definition || k == K::function_definition || k == K::decorated_definition) {
      const std::vector<TSNode> decorators = decorators_of(c);
      // Only a decorated definition has this field; a bare class or function stands for itself.
      const TSNode def = syntax::field(c, fields().definition).value_or(c);
      if (is(def, K::class_definition)) {
        read_class(w, def, "", type_vars, decorators);
        // Leaves the callback for this child only, and before `loose` is set: a class alone does
        // not make the module loose.
        return;
      }
      w.facts.loose = true;
      const DefParts parts = def_parts(def);
      if (parts.name) w.facts.loose_names.push_back(str(*parts.name, w.text));
      // Decorators are visited before enter, as module code rather than as part of the function.
      for (TSNode d : decorators) visit_expression(w, d, module, How::code);
      const auto entered = enter(w, def);
      read_signature(w, def, parts, module, How::signature, How::signature, std::nullopt);
    } else if (k == K::if_statement || k == K::try_statement || k == K::with_statement) {
      std::string_view cond;
      if (auto f = syntax::field(c, fields().condition)) cond = syntax::text(*f, w.text);
      // Both words are looked for anywhere in the condition, so quote style and operand order do
      // not matter. The statement then goes whole to rest, and its block does not come back to
      // this function from here.
      if (cond.find("__name__") != std::string_view::npos && cond.find("__main__") != std::string_view::npos) {
        w.facts.loose = true;
        rest(w, c);
        return;
      }
      if (k == K::with_statement) w.facts.loose = true;
      visit_compound(w, c, module, [&](Walk& walk, TSNode block) { visit_statement(walk, block, type_vars); });
    } else if (k == K::expression_statement) {
      each_named(c, [&](TSNode e) {
        const K ek = kind(e);
        // Assignments and bare strings, such as a docstring, leave `loose` alone; a call standing
        // as a statement sets it.
        if (ek != K::assignment && ek != K::augmented_assignment && ek != K::string && ek != K::concatenated_string)
          w.facts.loose = true;
        if (ek == K::assignment)
          if (auto left = identifier_child(syntax::field(e, fields().left)))
            w.facts.loose_names.push_back(str(*left, w.text));
        if (ek == K::assignment || ek == K::augmented_assignment) read_listed(w, e);
      });
      // The whole statement is visited as well, whatever was recorded from its parts above.
      visit_expression(w, c, module, How::code);
    } else if (k == K::error || k == K::comment || k == K::pass_statement || k == K::type_alias_statement ||
               k == K::future_import_statement) {
      visit_expression(w, c, module, How::code);
    } else {
      // Whatever has no case above, such as a `for` or `while` loop, marks the module loose.
      w.facts.loose = true;
      visit_expression(w, c, module, How::code);
    }
  });
}

}  // namespace cv::arch::python
