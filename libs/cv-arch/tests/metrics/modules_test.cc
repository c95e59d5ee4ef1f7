#include "cv/arch/metrics/modules.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cv::arch::metrics {
namespace {

using Ids = std::vector<std::string>;

// A graph of these module ids and edges, kept as given (self edges too).
Graph graph(const Ids& ids, std::vector<Edge> edges) {
  std::vector<Module> modules;
  for (const std::string& id : ids) {
    Module m;
    m.id = m.name = m.dir = id;
    modules.push_back(m);
  }
  Graph g = Graph::make(std::move(modules), {});
  g.edges = std::move(edges);
  return g;
}

TEST(ModuleMetrics, CouplingOfAChainAndASelfEdge) {
  const auto c = coupling(graph({"a", "b", "c", "s"}, {{"a", "b"}, {"b", "c"}, {"s", "s"}}));
  EXPECT_EQ(c.at("a"), (Metrics{0, 1, 1.0}));
  EXPECT_EQ(c.at("b"), (Metrics{1, 1, 0.5}));
  EXPECT_EQ(c.at("c"), (Metrics{1, 0, 0.0}));
  EXPECT_EQ(c.at("s"), (Metrics{1, 1, 0.5}));
  EXPECT_EQ(coupling(graph({"x"}, {})).at("x"), (Metrics{0, 0, 0.0}));
  EXPECT_THROW(coupling(graph({"a"}, {{"a", "gone"}})), std::logic_error);
  EXPECT_TRUE(coupling(Graph{}).empty());
}

TEST(ModuleMetrics, LevelsAndCycles) {
  struct Case {
    const char* what;
    Graph g;
    std::map<std::string, std::uint64_t> levels;
    std::vector<Ids> cycles;
  };
  const Case cases[] = {
      {"no edges", graph({"a", "b"}, {}), {{"a", 0}, {"b", 0}}, {}},
      {"chain", graph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}), {{"a", 2}, {"b", 1}, {"c", 0}}, {}},
      {"pair", graph({"a", "b"}, {{"a", "b"}, {"b", "a"}}), {{"a", 0}, {"b", 0}}, {{"a", "b"}}},
      {"cycle above c",
       graph({"a", "b", "c", "d"}, {{"a", "b"}, {"b", "a"}, {"b", "c"}, {"d", "a"}}),
       {{"a", 1}, {"b", 1}, {"c", 0}, {"d", 2}},
       {{"a", "b"}}},
      {"self edge", graph({"s", "t"}, {{"s", "s"}, {"s", "t"}}), {{"s", 1}, {"t", 0}}, {}},
      {"three cycles",
       graph({"a", "b", "c", "m", "n", "z"},
             {{"m", "n"}, {"n", "m"}, {"z", "a"}, {"a", "z"}, {"c", "a"}, {"a", "b"}, {"b", "c"}}),
       {{"a", 0}, {"b", 0}, {"c", 0}, {"m", 0}, {"n", 0}, {"z", 0}},
       {{"a", "b", "c", "z"}, {"m", "n"}}},
      {"bytes order", graph({"B", "a"}, {{"a", "B"}, {"B", "a"}}), {{"B", 0}, {"a", 0}}, {{"B", "a"}}},
  };
  for (const Case& c : cases) {
    const auto l = levels(c.g);
    const std::map<std::string, std::uint64_t> sorted(l.begin(), l.end());
    EXPECT_EQ(sorted, c.levels) << c.what;
    EXPECT_EQ(cycles(c.g), c.cycles) << c.what;
  }
  // Separate cycles sort as lists.
  const Graph three = graph({"a", "b", "c", "m", "n", "z", "y"},
                            {{"m", "n"}, {"n", "m"}, {"z", "y"}, {"y", "z"}, {"c", "a"}, {"a", "b"}, {"b", "c"}});
  EXPECT_EQ(cycles(three), (std::vector<Ids>{{"a", "b", "c"}, {"m", "n"}, {"y", "z"}}));
}

TEST(ModuleMetrics, ComponentsComeDependenciesFirstAndDeepChainsNeedNoRecursion) {
  const auto comps = strongly_connected(graph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}));
  EXPECT_EQ(comps, (std::vector<std::vector<std::size_t>>{{2}, {1}, {0}}));
  Ids ids;
  std::vector<Edge> edges;
  for (int i = 0; i < 100000; ++i) ids.push_back("m" + std::to_string(100000 + i));
  for (int i = 0; i + 1 < 100000; ++i) edges.push_back({ids[i], ids[i + 1]});
  const auto l = levels(graph(ids, edges));
  EXPECT_EQ(l.at(ids.front()), 99999u);
  EXPECT_EQ(l.at(ids.back()), 0u);
}

}  // namespace
}  // namespace cv::arch::metrics
