// Module metrics of one module graph: the coupling of every module, the
// strongly connected components with the cycles they make, and the level
// of every module (how many layers of dependencies lie below it). Pure
// functions of a `Graph`; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/arch/readers/graph.h"

namespace cv::arch::metrics {

struct Metrics {
  std::uint64_t ca = 0;  // edges ending at the module
  std::uint64_t ce = 0;  // edges starting at it
  double instability = 0.0;
  bool operator==(const Metrics&) const = default;
};

// One entry per module, by id. Throws std::logic_error("edges join modules")
// for an edge whose end is no module (a broken graph).
std::map<std::string, Metrics> coupling(const Graph& graph);
// Per module index, the indexes it depends on, one per edge in edge order.
std::vector<std::vector<std::size_t>> adjacency(const Graph& graph);
// Tarjan's components without recursion, dependencies first; members in the
// order they leave the search stack.
std::vector<std::vector<std::size_t>> strongly_connected(const Graph& graph);
// Components of more than one module, each as sorted ids, the list sorted.
std::vector<std::vector<std::string>> cycles(const Graph& graph);
// Module id -> level: 0 without dependencies outside its own cycle, else 1
// above the highest component it depends on.
std::unordered_map<std::string, std::uint64_t> levels(const Graph& graph);

}  // namespace cv::arch::metrics
