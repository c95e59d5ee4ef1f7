// What lies inside one module: its types and files with code outside types,
// the other modules they use or are used by, and the uses between them, in
// the shape of a module view whose marks follow the module's own code.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/code/model.h"
#include "cv/arch/view/view.h"

namespace cv::arch::inside {

struct InsideGraph {
  Graph graph;
  std::map<std::string, view::NodeInfo> infos;
  std::map<std::string, std::uint64_t> node_digests;
  std::map<std::pair<std::string, std::string>, UseKind> edge_kinds;
  // (owner, short name) -> (sum of the functions' digests, first line).
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>> member_digests;
};

InsideGraph graph_of(const std::vector<Module>& modules, const Code& code, std::string_view module);
Module node(const Module& module, std::string id, std::string name, std::string_view path, bool test);
std::vector<view::InsideMember> members_of(const std::vector<Member>& members);
// The findings with a node of the view, their modules made of those nodes
// and of the modules of their other nodes that are nodes of the view.
std::vector<judge::Finding> findings_of(const std::vector<judge::Finding>& findings,
                                        const std::set<std::string>& nodes, const Code& before, const Code& after);
std::set<std::string> unchanged_nodes(const view::ArchitectureView& v);
view::ArchitectureView of_module(std::string_view module, const Graph& before_graph, const Graph& after_graph,
                                 const Code& before, const Code& after, const std::vector<judge::Finding>& findings);

}  // namespace cv::arch::inside
