// The names in import and export statements of JavaScript, TypeScript and
// TSX syntax trees, for the JavaScript and TypeScript analyser. Read-only
// over the tree; call on the thread that owns the tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

namespace cv::arch::javascript {

// (name, alias) of one import_specifier or export_specifier: the alias is
// the name when none is written. Nothing without a "name" child.
std::optional<std::pair<std::string, std::string>> specifier_names(TSNode node, std::string_view source);

// The nodes holding the names an export statement's child exports: an
// identifier itself, or the "name" of each export_specifier of an
// export_clause (the alias is not read); nothing for any other kind.
std::vector<TSNode> exported_name_nodes(TSNode node);

}  // namespace cv::arch::javascript
