// The read of one Python file: the passes before the walk, the walk, and
// the names it resolves through the imports.
#include "cv/arch/python/read.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"
#include "walk.h"

namespace cv::arch::python {
namespace {

void through_pass(Walk& w) {
  Facts& f = w.facts;
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> named;
  std::unordered_map<std::string, std::size_t> bare;
  for (std::size_t i = 0; i < f.imports.size(); ++i) {
    for (const Named& n : f.imports[i].names)
      if (n.name != "*") named.try_emplace(n.alias, i, n.name);
    if (f.imports[i].names.empty()) bare.try_emplace(f.imports[i].spec, i);
  }
  std::set<std::tuple<SharedText, std::size_t, std::string>> seen;
  // A name longer than every key can match none, and a long chain's many
  // long names are not copied for the look-up.
  std::size_t longest = 0;
  for (const auto& [k, v] : w.aliases) longest = std::max(longest, k.size());
  for (const auto& [k, v] : named) longest = std::max(longest, k.size());
  for (const auto& [k, v] : bare) longest = std::max(longest, k.size());
  // Most references are bare names that no import names: no hash for them.
  std::size_t longest_named = 0;
  for (const auto& [k, v] : named) longest_named = std::max(longest_named, k.size());
  for (const PendingRef& r : w.pending) {
    std::optional<std::pair<std::size_t, std::string>> cand;
    if (!r.on) {
      if (r.name.size() > longest_named) continue;
      if (auto it = named.find(r.name); it != named.end()) cand = it->second;
    } else if (r.on->size() <= longest) {
      const std::string on(*r.on);
      auto a = w.aliases.find(on);
      const std::string spec = a != w.aliases.end() ? a->second : on;
      if (auto it = bare.find(spec); it != bare.end()) cand.emplace(it->second, r.name);
      else if (auto jt = named.find(on); jt != named.end()) cand.emplace(jt->second.first, r.name);
    }
    if (!cand || !seen.emplace(r.by, cand->first, cand->second).second) continue;
    f.through.push_back(Through{r.by, cand->first, cand->second, r.line});
  }
}

}  // namespace

bool private_module(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (stem.ends_with(".py")) stem.remove_suffix(3);
  if (stem.empty() || stem[0] != '_') return false;
  const bool dunder = stem.size() >= 5 && stem.starts_with("__") && stem.ends_with("__");
  return !dunder;
}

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
  std::set<std::string> type_vars;
  type_var_pass(root, text, type_vars);
  Walk w{.text = text, .facts = facts};
  const functions::FunctionSpec& spec = functions::python_spec();
  std::vector<TSNode> imports;
  // A tree without errors has its function facts gathered by the walk below
  // and its imports only among statements. Elsewhere the functions' own walk
  // meets every import statement (it goes into no string, comment or type,
  // where none can stand), in order.
  const bool whole = ts_node_has_error(root);
  std::optional<functions::Fold> fold;
  if (whole) {
    facts.functions = functions::read(root, text, spec, import_kinds(), imports);
  } else {
    imports = import_statements(root, text);
    w.fold = &fold.emplace(ts_node_language(root), text, spec);
  }
  import_maps(imports, w);
  visit_statement(w, root, type_vars);
  // A walk cut short by the depth limit missed some of them.
  if (!whole) facts.functions = w.depth.refused == 0 ? fold->finish() : functions::read(root, text, spec);
  through_pass(w);
  if (private_module(path))
    for (TypeFact& t : facts.types)
      if (t.visibility == Visibility::public_) t.visibility = Visibility::hidden;
  return facts;
}

}  // namespace cv::arch::python
