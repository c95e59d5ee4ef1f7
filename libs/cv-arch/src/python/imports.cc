// What is read before the walk: the imports with the names they bind, and
// the module's type variables.
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

namespace {

struct Entry {
  std::string name;
  std::optional<std::string> alias;
};

std::vector<Entry> import_names(TSNode stmt, std::string_view text) {
  std::vector<Entry> out;
  for (TSNode n : named_field_children(stmt, fields().name)) {
    const auto [target, a] = fields_of(n, std::array{fields().name, fields().alias});
    Entry e{syntax::without_whitespace(syntax::text(target ? *target : n, text)), std::nullopt};
    if (a) e.alias = str(*a, text);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> module_of(TSNode stmt, std::string_view text) {
  auto m = syntax::field(stmt, fields().module_name);
  if (!m) return std::nullopt;
  return syntax::without_whitespace(syntax::text(*m, text));
}

std::string joined(const std::string& module, const std::string& name) {
  return module.ends_with('.') ? module + name : module + "." + name;
}

}  // namespace

void read_import(Walk& w, TSNode stmt) {
  const std::uint64_t line = line_of(stmt);
  const auto module = module_of(stmt, w.text);
  auto entries = import_names(stmt, w.text);
  if (named_child_of(stmt, K::wildcard_import)) entries.push_back(Entry{"*", std::nullopt});
  for (Entry& e : entries) {
    if (!module) {
      w.facts.imports.push_back(Import{e.name, line, {}, true});
    } else {
      std::string alias = e.alias.value_or(e.name);
      w.facts.imports.push_back(Import{joined(*module, e.name), line, {Named{e.name, std::move(alias)}}, true});
    }
  }
}

const syntax::KindSet& import_kinds() {
  static constexpr std::string_view kImports[] = {"import_statement", "import_from_statement"};
  static const syntax::KindSet kinds(syntax::grammar(syntax::Grammar::python), kImports);
  return kinds;
}

// The import statements of a tree without errors, in order: they stand
// only among the statements of the module and of blocks, so the walk goes
// into nothing else, and each holds the word "import", so it goes into no
// statement whose text does not.
std::vector<TSNode> import_statements(TSNode root, std::string_view text) {
  static constexpr std::string_view kHolders[] = {
      "module",        "block",         "if_statement",        "elif_clause",          "else_clause",
      "for_statement", "while_statement", "try_statement",     "except_clause",        "except_group_clause",
      "finally_clause", "with_statement", "function_definition", "class_definition",   "decorated_definition",
      "match_statement", "case_clause"};
  static const syntax::KindSet holders(syntax::grammar(syntax::Grammar::python), kHolders);
  const syntax::KindSet& imports = import_kinds();
  struct Found {
    std::vector<std::uint32_t> words;  // where "import" starts, in order
    std::vector<TSNode> nodes;
  } found;
  constexpr std::string_view kWord = "import";
  for (auto at = syntax::find_text(text, kWord); at != std::string_view::npos;
       at = syntax::find_text(text, kWord, at + kWord.size()))
    found.words.push_back(static_cast<std::uint32_t>(at));
  if (found.words.empty()) return {};
  syntax::walk(root, found, [&](Found& f, TSNode n) {
    const auto word = std::lower_bound(f.words.begin(), f.words.end(), ts_node_start_byte(n));
    if (word == f.words.end() || *word >= ts_node_end_byte(n)) return false;
    if (imports.contains(n)) {
      f.nodes.push_back(n);
      return false;
    }
    return holders.contains(n);
  });
  return std::move(found.nodes);
}

// `imports`: every import statement of the file, in order.
void import_maps(const std::vector<TSNode>& imports, Walk& w) {
  for (TSNode stmt : imports) {
    const auto module = module_of(stmt, w.text);
    for (Entry& e : import_names(stmt, w.text)) {
      const std::string key = e.alias.value_or(e.name);
      w.imported[key] = module ? joined(*module, e.name) : e.name;
      if (e.alias) w.aliases[*e.alias] = e.name;
    }
  }
}

void type_var_pass(TSNode root, std::string_view text, std::set<std::string>& type_vars) {
  // The callee's last name stands in the text as written: without either
  // word no statement makes a type variable.
  if (syntax::find_text(text, "TypeVar") == std::string_view::npos &&
      syntax::find_text(text, "ParamSpec") == std::string_view::npos)
    return;
  for (TSNode stmt : syntax::named_kids(root))
    for (TSNode a : syntax::named_kids(stmt)) {
      if (!is(a, K::assignment)) continue;
      auto left = syntax::field(a, fields().left);
      auto right = syntax::field(a, fields().right);
      if (!left || !right) continue;
      std::string callee;
      if (auto f = syntax::field(*right, fields().function))
        if (auto d = dotted_name(*f, text)) callee = *d;
      const std::string_view last = last_segment(callee);
      if (is(*right, K::call) && (last == "TypeVar" || last == "ParamSpec" || last == "TypeVarTuple") &&
          is(*left, K::identifier))
        type_vars.insert(str(*left, text));
    }
}

}  // namespace cv::arch::python
