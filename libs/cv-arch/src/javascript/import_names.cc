/*
 * Reads names out of import and export nodes: one function pairs a specifier's name with its
 * alias, the other lists the nodes an export names.
 */
#include "cv/arch/javascript/import_names.h"

#include <array>

#include "cv/arch/syntax/syntax.h"

namespace cv::arch::javascript {

std::optional<std::pair<std::string, std::string>> specifier_names(TSNode node, std::string_view source) {
  const auto name = syntax::field(node, "name");
  if (!name) return std::nullopt;
  std::string text(syntax::text(*name, source));
  const auto alias = syntax::field(node, "alias");
  // `a as b` gives (a, b) and plain `a` gives (a, a). The copy has to be made before `text` is
  // moved.
  std::string alias_text = alias ? std::string(syntax::text(*alias, source)) : text;
  return std::make_pair(std::move(text), std::move(alias_text));
}

// Any other kind gives an empty list.
std::vector<TSNode> exported_name_nodes(TSNode node) {
  const std::string_view kind = ts_node_type(node);
  if (kind == "identifier") return {node};
  if (kind != "export_clause") return {};
  static constexpr std::array<std::string_view, 1> kSpecifier = {"export_specifier"};
  std::vector<TSNode> out;
  for (const auto spec : syntax::named_children_of_kinds(node, kSpecifier)) {
    if (const auto name = syntax::field(spec, "name")) out.push_back(*name);
  }
  return out;
}

}  // namespace cv::arch::javascript
