#include "cv/arch/syntax/parse_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::syntax {
namespace {

struct Sample {
  Grammar grammar;
  std::string text;
};

std::vector<Sample> samples() {
  std::string big;
  // Past the first block of a window, so that later blocks are taken and
  // given back.
  for (int i = 0; i < 2500; ++i) big += "def f" + std::to_string(i) + "(a, b):\n    return [a + b for _ in (1, 2)]\n";
  return {
      {Grammar::c, "int f(int a) { return a + 1; }\nstruct s { int x; };\n"},
      {Grammar::cpp, "template <class T> T g(T t) { return t; }\nclass A { int m(; };\n"},
      {Grammar::python, "class A:\n    def m(self):\n        return 1\n"},
      {Grammar::rust, "fn main() { let x = vec![1, 2]; }\n"},
      {Grammar::go, "package p\nfunc F() int { return 1 }\n"},
      {Grammar::python, big},
  };
}

std::string shape(TSTree* tree) {
  char* s = ts_node_string(ts_tree_root_node(tree));
  std::string out(s);
  std::free(s);
  return out;
}

std::vector<std::string> shapes_outside(const std::vector<Sample>& all) {
  std::vector<std::string> out;
  for (const Sample& s : all) {
    Tree t = parse(grammar(s.grammar), s.text);
    out.push_back(t ? shape(t.get()) : "");
  }
  return out;
}

TEST(ParseWindow, TreesInWindowsAreTheTreesOutsideThem) {
  const auto all = samples();
  const auto expected = shapes_outside(all);
  Tree before = parse(grammar(Grammar::c), all[0].text);
  // Window after window on one thread, each reusing the blocks the last
  // gave back, with a tree made outside any window dropped inside one and
  // a nested window adding nothing.
  for (int round = 0; round < 3; ++round) {
    const ParseWindow window;
    if (round == 1) before.reset();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const ParseWindow nested;
      Tree t = parse(grammar(all[i].grammar), all[i].text);
      ASSERT_TRUE(t);
      EXPECT_EQ(shape(t.get()), expected[i]) << "round " << round << ", sample " << i;
    }
  }
  // The thread's own parser still serves outside windows.
  EXPECT_EQ(shapes_outside(all), expected);
}

TEST(ParseWindow, ThreadsKeepWindowsOfTheirOwn) {
  const auto all = samples();
  const auto expected = shapes_outside(all);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < all.size(); ++i) {
          const ParseWindow window;
          Tree tree = parse(grammar(all[(i + t) % all.size()].grammar), all[(i + t) % all.size()].text);
          if (!tree || shape(tree.get()) != expected[(i + t) % all.size()]) ++wrong[t];
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace cv::arch::syntax
