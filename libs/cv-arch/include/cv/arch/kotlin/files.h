// The Kotlin rules that work by name rather than by tree: import resolution
// to repository files, the builtin type names kept out of the facts, and
// test files by folder and name. Pure; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch::code {
class RepoView;
}

namespace cv::arch::kotlin {

// The `resolve` slot: a package's sources for a wildcard, else the .kt and
// .java files of the longest prefix of the import, else that prefix's
// package files named after its last part (or all of them).
std::vector<std::string> resolve_import(std::string_view from, std::string_view spec, const code::RepoView& view);

// Whether a type name stays out of uses and bindings: empty, a type
// parameter in scope (also as the first segment), or a Kotlin or platform
// standard type.
bool is_builtin_type(std::string_view name, std::span<const std::string> type_parameters);

// The `is_test` slot: test source sets and folders, XTest / XTests stems.
bool is_test(std::string_view path);

}  // namespace cv::arch::kotlin
