#include <gtest/gtest.h>

#include "cv/arch/metrics/crap_scores.h"

namespace cv::arch::crap {
namespace {

FunctionEntry entry(std::string name, std::uint64_t start, std::uint64_t end, std::uint32_t complexity,
                    std::optional<std::string> owner) {
  return FunctionEntry{FunctionFact{std::move(name), start, end, complexity, 0}, std::move(owner)};
}

// Module m: b.rs with Parser.parse (complexity 4, uncovered) and Lexer.parse
// (3, half covered), a.rs with an anonymous function; a test file and a file
// outside every module are measured too.
struct State {
  Code code;
  coverage::Coverage coverage;
  State() {
    code.module_of_file = {{"a.rs", "m"}, {"b.rs", "m"}, {"t.rs", "m"}};
    code.test_files = {"t.rs"};
    code.functions["b.rs"] = {entry("Parser.parse", 1, 9, 4, "type:b.rs#Parser"), entry("Lexer.parse", 20, 20, 3, std::nullopt)};
    code.functions["a.rs"] = {entry("(anonymous)", 5, 4, 1, "file:a.rs")};
    code.functions["t.rs"] = {entry("check", 1, 2, 9, std::nullopt)};
    code.functions["x.rs"] = {entry("loose", 1, 2, 9, std::nullopt)};
    coverage.functions["b.rs"] = {{1, 0.0}, {20, 0.5}};
    coverage.lines["a.rs"] = {{4, 1}};
    coverage.lines["t.rs"] = {{1, 0}};
    coverage.lines["x.rs"] = {{1, 0}};
  }
};

TEST(CrapScores, FunctionsOfMeasuredModuleFilesInPathOrder) {
  const State s;
  const auto fns = changed_functions(s.code, s.coverage, {"b.rs"}, CrapLimit{true, 10, 0});
  ASSERT_EQ(fns.size(), 3u);
  EXPECT_EQ(fns[0].file, "a.rs");
  EXPECT_EQ(fns[1].name, "Parser.parse");
  EXPECT_DOUBLE_EQ(fns[1].crap, 20.0);
  EXPECT_TRUE(fns[1].over);
  EXPECT_TRUE(fns[1].stale);
  EXPECT_DOUBLE_EQ(fns[2].crap, 9 * 0.125 + 3);
  EXPECT_FALSE(fns[2].over);
  EXPECT_FALSE(fns[0].stale);
  EXPECT_TRUE(changed_functions(s.code, coverage::Coverage{}, {}, CrapLimit{}).empty());
}

TEST(CrapScores, SummariesPerModuleAndNode) {
  const State s;
  const CrapScores all = scores(s.code, s.coverage, {"b.rs"}, CrapLimit{true, 4.5, 0});
  EXPECT_EQ(all.functions, 3u);
  EXPECT_EQ(all.over, 1u);
  // Lexer.parse has no node: it counts in the module only.
  EXPECT_EQ(all.nodes.size(), 2u);
  const CrapScore& m = all.modules.at("m");
  EXPECT_EQ(m.functions, 3u);
  EXPECT_EQ(m.high, 1u);  // Lexer.parse scores 4.125, the anonymous one 2
  EXPECT_EQ(m.worst_name, "Parser.parse");
  EXPECT_EQ(m.worst_line, 1u);
  EXPECT_TRUE(m.stale);
  // Weighted by lines: 1 (a span ending before it starts), 9 and 1.
  EXPECT_DOUBLE_EQ(m.coverage, (1 * 0.0 + 9 * 0.0 + 1 * 0.5) / 11);
  EXPECT_EQ(m.members, (std::map<std::string, double>{{"parse", 20.0}}));
  EXPECT_EQ(to_json(all).dump(),
            R"j({"nodes":{"file:a.rs":{"worst":2.0,"worstName":"(anonymous)","worstFile":"a.rs","worstLine":5,)j"
            R"j("functions":1,"high":0,"over":0,"coverage":0.0,"stale":false,"members":{}},"type:b.rs#Parser":)j"
            R"j({"worst":20.0,"worstName":"Parser.parse","worstFile":"b.rs","worstLine":1,"functions":1,"high":1,)j"
            R"j("over":1,"coverage":0.0,"stale":true,"members":{"parse":20.0}}},"modules":{"m":{"worst":20.0,)j"
            R"j("worstName":"Parser.parse","worstFile":"b.rs","worstLine":1,"functions":3,"high":1,"over":1,)j"
            R"j("coverage":0.045454545454545456,"stale":true,"members":{"parse":20.0}}},"functions":3,"over":1})j");
  const CrapScores none = scores(s.code, coverage::Coverage{}, {}, CrapLimit{});
  EXPECT_EQ(to_json(none).dump(), R"({"nodes":{},"modules":{},"functions":0,"over":0})");
}

TEST(CrapScores, TheLastOfEqualWorstWinsAndAnEmptyGroupIsAnError) {
  CrapFunction a{{"A.f", 1, 1, 1.0, 7.0, 1}, "a.rs", "m", std::nullopt, false, false};
  CrapFunction b = a;
  b.name = "B.g";
  const CrapScore s = score({&a, &b}, 8.0);
  EXPECT_EQ(s.worst_name, "B.g");
  EXPECT_EQ(s.high, 0u);
  EXPECT_THROW(score({}, 8.0), std::logic_error);
}

}  // namespace
}  // namespace cv::arch::crap
