// Small lookups the judgement's rules share.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "cv/arch/code/model.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::judge::detail {

// The modules that own a file: every module whose reader listed it, else
// the module that owns it by folder; empty when none.
std::set<std::string_view> owners_of(const Graph& graph, std::string_view path);
// The path of the node: the type's file, else the named thing's.
const std::string* path_of(const Code& code, std::string_view id);
// Whether the node is test code (a type or named thing with its test flag).
bool is_test_node(const Code& code, std::string_view id);
// The display name of a module: the after graph's name, else the before
// graph's, else the id.
std::string name_in(const Graph& before, const Graph& after, std::string_view id);
// A module's name in one graph, else `fallback`.
std::string name_or(const Graph& graph, std::string_view id, std::string_view fallback);
bool is_production(const Graph& graph, std::string_view id);
// The pairs of modules that compile one source file both, each pair both
// ways (GoogleTest's gmock builds gtest's sources into itself; snappy and
// snappy-static build the same sources): one's code is the other's too.
std::set<std::pair<std::string_view, std::string_view>> built_together(const Graph& graph);

}  // namespace cv::arch::judge::detail
