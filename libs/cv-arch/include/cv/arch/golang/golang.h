// The Go analyser: the facts of one Go file from its syntax tree (types,
// methods as additions to their receivers, imports and the names reached
// through them, type uses, bindings, member uses, arities, functions), and
// the Go test-file rule. Pure; keeps no state between files, so any thread
// may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::code {
class RepoView;
}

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

// The `resolve` slot: the non-test Go files of the imported package's folder,
// found through the state's Go modules, else by the longest suffix of the
// import path under the root and the module folders above the importer,
// else by package name; none for the standard library.
std::vector<std::string> resolve_import(std::string_view from, std::string_view spec, const code::RepoView& view);

// The `is_test` slot: "_test.go" files and anything under a "testdata" folder.
bool is_test(std::string_view path);

}  // namespace cv::arch::golang
