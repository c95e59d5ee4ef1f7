/*
 * Measures a module graph: the edges entering and leaving a module, the groups of modules that
 * form cycles, and how high a module sits above what it depends on. adjacency() turns ids into
 * indices into graph.modules and strongly_connected() groups those indices; cycles() and levels()
 * translate the groups back to ids. levels() relies on the order in which strongly_connected()
 * emits components, targets first. An edge that names an unknown module raises logic_error.
 */
#include "cv/arch/metrics/modules.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace cv::arch::metrics {

// Instability is outgoing edges over edges in both directions: ce 3 and ca 1 give 0.75. Parallel
// edges count one by one, and a self edge raises both counts.
std::map<std::string, Metrics> coupling(const Graph& graph) {
  std::map<std::string, Metrics> out;
  for (const Module& m : graph.modules) out.emplace(m.id, Metrics{});
  for (const Edge& e : graph.edges) {
    const auto from = out.find(e.from);
    const auto to = out.find(e.to);
    if (from == out.end() || to == out.end()) throw std::logic_error("edges join modules");
    ++from->second.ce;
    ++to->second.ca;
  }
  for (auto& [id, m] : out) {
    const std::uint64_t sum = m.ca + m.ce;
    // Without edges this would divide 0 by 0, so such a module gets 0.0.
    m.instability = sum == 0 ? 0.0 : static_cast<double>(m.ce) / static_cast<double>(sum);
  }
  return out;
}

std::vector<std::vector<std::size_t>> adjacency(const Graph& graph) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < graph.modules.size(); ++i) index.emplace(graph.modules[i].id, i);
  std::vector<std::vector<std::size_t>> out(graph.modules.size());
  for (const Edge& e : graph.edges) {
    const auto from = index.find(e.from);
    const auto to = index.find(e.to);
    if (from == index.end() || to == index.end()) throw std::logic_error("edges join modules");
    out[from->second].push_back(to->second);
  }
  return out;
}

// Tarjan's algorithm with an explicit work list, so a long chain cannot exhaust the call stack. A
// work entry holds a vertex and the position of its next edge.
std::vector<std::vector<std::size_t>> strongly_connected(const Graph& graph) {
  const auto adj = adjacency(graph);
  const std::size_t n = adj.size();
  std::vector<std::optional<std::size_t>> visit(n);
  std::vector<std::size_t> low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> work;
  std::vector<std::vector<std::size_t>> out;
  std::size_t counter = 0;
  const auto enter = [&](std::size_t v) {
    visit[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = true;
    work.emplace_back(v, 0);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (visit[i]) continue;
    enter(i);
    while (!work.empty()) {
      auto& [v, p] = work.back();
      if (p < adj[v].size()) {
        // The position advances before enter(), whose push to work may reallocate and leave v and
        // p dangling; neither is touched after that call.
        const std::size_t w = adj[v][p++];
        if (!visit[w]) enter(w);
        else if (on_stack[w]) low[v] = std::min(low[v], *visit[w]);
        continue;
      }
      const std::size_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      // A vertex that reaches nothing older than itself closes a component: itself and what lies
      // above it on the stack.
      if (low[done] != *visit[done]) continue;
      std::vector<std::size_t> component;
      for (;;) {
        const std::size_t x = stack.back();
        stack.pop_back();
        on_stack[x] = false;
        component.push_back(x);
        if (x == done) break;
      }
      out.push_back(std::move(component));
    }
  }
  return out;
}

std::vector<std::vector<std::string>> cycles(const Graph& graph) {
  std::vector<std::vector<std::string>> out;
  for (const auto& component : strongly_connected(graph)) {
    // A component of one is no cycle here, even if the module has an edge to itself.
    if (component.size() < 2) continue;
    std::vector<std::string> ids;
    for (std::size_t i : component) ids.push_back(graph.modules[i].id);
    std::sort(ids.begin(), ids.end());
    out.push_back(std::move(ids));
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

std::unordered_map<std::string, std::uint64_t> levels(const Graph& graph) {
  const auto adj = adjacency(graph);
  const auto components = strongly_connected(graph);
  std::vector<std::size_t> component_of(adj.size());
  for (std::size_t c = 0; c < components.size(); ++c)
    for (std::size_t m : components[c]) component_of[m] = c;
  std::vector<std::uint64_t> level(components.size(), 0);
  for (std::size_t c = 0; c < components.size(); ++c) {
    std::optional<std::uint64_t> highest;
    for (std::size_t m : components[c])
      for (std::size_t t : adj[m]) {
        const std::size_t tc = component_of[t];
        // Target components have smaller indices, so level[tc] is already final. For a -> b -> c
        // the levels are c 0, b 1 and a 2.
        if (tc != c) highest = std::max(highest.value_or(0), level[tc]);
      }
    level[c] = highest ? *highest + 1 : 0;
  }
  std::unordered_map<std::string, std::uint64_t> out;
  for (std::size_t i = 0; i < adj.size(); ++i) out.emplace(graph.modules[i].id, level[component_of[i]]);
  return out;
}

}  // namespace cv::arch::metrics
