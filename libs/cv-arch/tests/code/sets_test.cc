/*
 * Checks the small set and ordering helpers on hand-made input: which modules a module can reach,
 * which language names a list of paths yields, and how members are sorted and filtered. `graph_of`
 * builds the graphs for the reach test, and the other tests pass their values straight in.
 */
#include "cv/arch/code/sets.h"

#include <gtest/gtest.h>

namespace cv::arch {
namespace {

// Modules get an id and nothing else. The edges name modules by id, so an edge should use ids from
// the first list.
Graph graph_of(std::vector<std::string> ids, std::vector<Edge> edges) {
  Graph g;
  for (auto& id : ids) {
    Module m;
    m.id = id;
    g.modules.push_back(m);
  }
  g.edges = std::move(edges);
  return g;
}

using Reach = std::set<std::string>;

// A module belongs to its own reach, so `c`, with no outgoing edge, maps to itself and not to an
// empty set.
TEST(ModuleReach, FollowsEdgesThroughOtherModulesAndCycles) {
  auto chain = resolve::module_reach(graph_of({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}));
  EXPECT_EQ(chain.at("a"), (Reach{"a", "b", "c"}));
  EXPECT_EQ(chain.at("b"), (Reach{"b", "c"}));
  EXPECT_EQ(chain.at("c"), (Reach{"c"}));
  // The walk has to stop at modules it has already seen, or `a` and `b` would send it round
  // forever.
  auto cycle = resolve::module_reach(graph_of({"a", "b", "x"}, {{"a", "b"}, {"b", "a"}}));
  EXPECT_EQ(cycle.at("a"), (Reach{"a", "b"}));
  EXPECT_EQ(cycle.at("b"), (Reach{"a", "b"}));
  EXPECT_EQ(cycle.at("x"), (Reach{"x"}));
  EXPECT_TRUE(resolve::module_reach(Graph{}).empty());
}

TEST(LanguageSets, FamiliesAndNamesInByteOrder) {
  using Set = std::set<std::string>;
  // Three extensions fall into one family, while `language_names_of` below keeps JavaScript and
  // TypeScript apart.
  EXPECT_EQ(code::families_of({"a.c", "b.cpp", "c.h"}), (Set{"C and C++"}));
  EXPECT_EQ(code::language_names_of({"x.ts", "y.js"}), (Set{"JavaScript", "TypeScript"}));
  EXPECT_EQ(code::language_names_of({"x.ts", "z.kt"}), (Set{"Kotlin", "TypeScript"}));
  EXPECT_TRUE(code::families_of({"README", "x.md"}).empty());
  EXPECT_TRUE(code::families_of({}).empty());
}

TEST(MemberOrder, KindThenNameFirstOfEachKept) {
  std::vector<Member> m = {{"b", MemberKind::field, Visibility::public_, 1, false},
                           {"a", MemberKind::function, Visibility::public_, 2, false},
                           {"x", MemberKind::method, Visibility::public_, 3, false},
                           {"x", MemberKind::field, Visibility::public_, 4, false},
                           {"x", MemberKind::method, Visibility::private_, 5, false}};
  code::sort_members(m);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].line, 3u);  // the method x gathered first
  EXPECT_EQ(m[1].name, "b");
  EXPECT_EQ(m[2].name, "x");
  EXPECT_EQ(m[3].name, "a");
}

TEST(MemberOrder, AbstractMethodNames) {
  const std::vector<Member> members = {{"run", MemberKind::method, Visibility::public_, 1, true},
                                       {"stop", MemberKind::method, Visibility::public_, 2, false},
                                       {"size", MemberKind::field, Visibility::public_, 3, true},
                                       {"make", MemberKind::function, Visibility::public_, 4, true}};
  // Both conditions must hold: `stop` is not abstract, and `size` and `make` are marked abstract
  // but are not methods.
  EXPECT_EQ(code::abstract_method_names(members), (std::set<std::string>{"run"}));
}

}  // namespace
}  // namespace cv::arch
