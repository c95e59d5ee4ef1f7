// The C# analyser: the facts of one C# file from its syntax tree (usings,
// namespaces, classes, structs, records, interfaces, enums and delegates
// with their supertypes and members, arities, bindings under local keys,
// type uses with their roles, member calls and value escapes, functions),
// and the C# rules on paths: using resolution and test files. Pure; the only
// shared state is the grammar's field-id table, built once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::code {
class RepoView;
}

namespace cv::arch::csharp {

// The `read` slot of the C# entry. Never fails: a text without a tree gives
// empty facts. The path is not consulted.
Facts read(std::string_view path, std::string_view text);

// The text with every preprocessor conditional that splits a declaration or
// an expression (a branch that is not whole declarations or statements, or
// that holds a switch's case labels)
// read as its first branch: its directive lines and later branches blanked,
// line feeds kept. None when there is no such conditional or the
// directives do not pair up. `read` parses it when the text's own tree has
// errors.
std::optional<std::string> blank_split_conditionals(std::string_view text);

// The `resolve` slot: the files of the namespace a using directive names,
// or, one level up, the file named after its last part.
std::vector<std::string> resolve_using(std::string_view from, std::string_view spec, const code::RepoView& view);

// The `is_test` slot: XTests.cs / XTest.cs / XSpecs.cs files and files under
// "...Tests", "....Test" or "....Specs" folders.
bool is_test(std::string_view path);

}  // namespace cv::arch::csharp
