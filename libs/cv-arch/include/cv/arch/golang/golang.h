// The Go analyser: the facts of one Go file from its syntax tree (types,
// methods as additions to their receivers, imports and the names reached
// through them, type uses, bindings, member uses, arities, functions), and
// the Go test-file rule. Pure; keeps no state between files, so any thread
// may call it.
#pragma once

#include <string>
#include <string_view>

#include "cv/arch/facts/facts.h"

namespace cv::arch::golang {

// The `read` slot of the Go entry. Never fails: a text without a tree
// gives empty facts. The path is not consulted.
Facts read(std::string_view path, std::string_view text);

// The name a file uses for a package imported without an alias
// ("x/foo/v2" -> "foo", "x/yaml.v3" -> "yaml", "x/client-go" -> "client").
std::string package_name(std::string_view import_path);

// A signature's type text without white space or package qualifiers, with
// "interface{}" read as "any": what arities of two files compare.
std::string type_text(std::string_view written);

// The `is_test` slot: "_test.go" files and anything under a "testdata" folder.
bool is_test(std::string_view path);

}  // namespace cv::arch::golang
