// A C file of `int f(void)` and N unclosed "{" through `code::read_file`,
// against the bare parse of the same text, for N from 10,000 to 400,000 in
// one run: the reader's repairs must grow with the file, not its square.
// The reading's time bound is lifted here, so that what is measured is the
// repairs' own growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include "cv/arch/c/reader.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/syntax/grammars.h"

namespace {

using cv::arch::syntax::Grammar;

constexpr std::int64_t kFrom = 10'000;
constexpr std::int64_t kTo = 400'000;

std::string braces(std::int64_t n) { return "int f(void)" + std::string(static_cast<std::size_t>(n), '{'); }

void BM_BareParse(benchmark::State& state) {
  const std::string text = braces(state.range(0));
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, cv::arch::syntax::grammar(Grammar::c));
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetComplexityN(state.range(0));
}

void BM_ReadFile(benchmark::State& state) {
  const std::string text = braces(state.range(0));
  const cv::arch::c::ReadingBound unbounded(std::chrono::milliseconds(0));
  for (auto _ : state) benchmark::DoNotOptimize(cv::arch::code::read_file("deep.c", text));
  state.SetComplexityN(state.range(0));
}

// Prints each run and, at the end, the reading over the bare parse per N.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.report_big_o && !r.report_rms) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, read] : times_) {
      if (!name.starts_with("BM_ReadFile/")) continue;
      const std::string n = name.substr(std::string("BM_ReadFile/").size());
      const double bare = times_["BM_BareParse/" + n];
      if (bare > 0) std::cout << "N " << n << ": read_file / bare parse: " << read / bare << "\n";
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// N = 10,000, 25,000, 50,000, 100,000, 200,000 and 400,000.
void sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {kFrom, std::int64_t{25'000}, std::int64_t{50'000}, std::int64_t{100'000},
                               std::int64_t{200'000}, kTo})
    b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Complexity();
}

BENCHMARK(BM_BareParse)->Apply(sizes);
BENCHMARK(BM_ReadFile)->Apply(sizes);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
