// Sets the code model derives from the module graph and the language table:
// which modules each module reaches through its declared dependencies, the
// language families and names of a group of paths, and the order of a
// type's members. Pure; safe from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/arch/facts/type_facts.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::resolve {

// Every module's id to the module itself and every module its edges reach,
// directly or through others.
std::unordered_map<std::string, std::set<std::string>> module_reach(const Graph& graph);

}  // namespace cv::arch::resolve

namespace cv::arch::code {

// The `family` (or `name`) labels of the paths' languages, each once, in
// byte order; paths without a language are skipped.
std::set<std::string> families_of(const std::vector<std::string_view>& paths);
std::set<std::string> language_names_of(const std::vector<std::string_view>& paths);

// A type's members by (kind, name), stable, keeping only the first of each
// run of equal kind and name.
void sort_members(std::vector<Member>& members);
// The names of the abstract methods among the members (never a field or a
// function), each once, in byte order.
std::set<std::string> abstract_method_names(const std::vector<Member>& members);

}  // namespace cv::arch::code
