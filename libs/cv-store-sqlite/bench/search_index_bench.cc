// A two-term full-text query over the 1,000,000-event store: the newest 50
// matches with their snippets.
#include <benchmark/benchmark.h>

#include "bench_dataset.h"
#include "cv/store/store.h"

namespace cv::store::bench {
namespace {

void BM_SearchTwoTerms(benchmark::State& state) {
  const std::string path = dataset_path();
  auto conn = Connection::open(path);
  auto opened = Store::open(std::move(conn).value());
  if (!opened.ok()) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  Store store = std::move(opened).value();
  // The same vocabulary as the data set: words of two frequency ranks.
  TextMaker text(7);
  const std::vector<std::string> terms = {text.word(static_cast<std::size_t>(state.range(0))),
                                          text.word(static_cast<std::size_t>(state.range(1)))};
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = store.search(terms, std::nullopt, 50);
    if (!found.ok()) {
      state.SkipWithError(found.error().text().c_str());
      break;
    }
    hits = found->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(terms[0] + " " + terms[1]);
}
// Common and rarer words (rank 0 is the most frequent).
BENCHMARK(BM_SearchTwoTerms)->Args({20, 200})->Args({300, 1500})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cv::store::bench

BENCHMARK_MAIN();
