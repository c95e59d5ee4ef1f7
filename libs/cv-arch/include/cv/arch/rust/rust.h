// The Rust analyser: the facts of one Rust file from its syntax tree (structs,
// enums, unions and traits, impl blocks as additions, use trees, derives,
// test modules, type uses, bindings, member calls, arities, functions), and
// the Rust rules on paths: module folders, use resolution and test files.
// Pure; keeps no state between files, so any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::code {
class RepoView;
}

namespace cv::arch::rust {

// The `read` slot of the Rust entry. Never fails: a text without a tree
// gives empty facts. The path places test modules and module folders.
Facts read(std::string_view path, std::string_view text);

// The folder in which a file's child modules live: the file's folder for
// main.rs, lib.rs, mod.rs and a crate-named root, else the path without
// ".rs" (src/store.rs -> src/store).
std::string module_path(std::string_view path);

// The `resolve` slot: at most one file, the first that exists of the
// module files a use spec ("crate.store.Entry", "super.util", "dep.x")
// may name.
std::vector<std::string> resolve_use(std::string_view from, std::string_view spec, const code::RepoView& view);

// The `is_test` slot: files under a "tests", "benches" or "examples" folder.
bool is_test(std::string_view path);

}  // namespace cv::arch::rust
