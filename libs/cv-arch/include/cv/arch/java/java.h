// The Java analyser: the facts of one Java file from its syntax tree (type
// declarations with supertypes and members, imports, type uses with their
// roles, calls on locals and fields, bindings with scoped keys, arities,
// functions), and the Java rules on paths: test files and source roots
// (shared by Kotlin). Pure; keeps no state between files, so any thread may
// call it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::code {
class RepoView;
}

namespace cv::arch::java {

// The `read` slot of the Java entry. Never fails: a text without a tree
// gives empty facts. The path is not consulted.
Facts read(std::string_view path, std::string_view text);

// An assignment of a local (its scoped key, "name@start") to a field.
struct FieldAlias {
  std::string local;
  SharedText by;
  std::string field;
};

// Appends the calls the aliases imply: a call on the field, by the same
// owner, is also a call on the local. Calls made here are not matched again.
void expand_aliases(std::vector<Call>& calls, const std::vector<FieldAlias>& aliases);

// The `resolve` slot: the .java files an import names ("a.b.C", "a.b.*", or
// a static import's type), the nearest to the importing file.
std::vector<std::string> resolve_import(std::string_view from, std::string_view spec, const code::RepoView& view);
// The .java files a dotted class name may live in: a/b/C.java, then for
// nested types the file of each capitalised enclosing name.
std::vector<std::string> resolve_class(std::string_view name, const code::RepoView& view);

// The `is_test` slot: test source sets (src/test..., src/...Test) and test
// file names (TestX, XTest, XTests, XIT).
bool is_test(std::string_view path);

// Whether the text holds a lowercase letter (any script's).
bool has_lower(std::string_view s);

// The `source_root` slot of Java and Kotlin: the length of the path's part
// above its source tree ("app/" of app/src/main/java/...), by source set or
// else by the package of its types; none when neither tells.
std::optional<std::size_t> source_root(std::string_view path, const Facts& facts);

}  // namespace cv::arch::java
