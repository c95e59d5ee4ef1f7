// The JavaScript and TypeScript analyser: one file's text to its `Facts`
// (types, additions, imports and exports, uses, bindings, calls, reaches,
// arities, loose code, through records, path literals and functions). The
// language follows the extension alone. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/facts/facts.h"

namespace cv::arch::javascript {

Facts read(std::string_view path, std::string_view text);

// The dotted name an identifier, member access or qualified type spells, as
// its segments; none for anything else (calls, subscripts, a bare `this`).
std::optional<std::vector<std::string>> name_chain(TSNode node, std::string_view text, bool accept_this);
// Whether the name's first "."-segment is a TypeScript global type name.
bool is_builtin_type(std::string_view name);
// A capital first letter and, past one letter, some small letter: Foo, X.
bool is_type_name(std::string_view name);
// The file name cut before its first ".": the name of an anonymous class.
std::string default_name(std::string_view path);

}  // namespace cv::arch::javascript
